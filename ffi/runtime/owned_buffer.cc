/*
 * Implements the ownership of a buffer's storage: taking it from the allocator or the host,
 * resizing it, and giving it up. An object without storage has a null pointer and zero len and
 * capacity, and moves and release put the source back into that state so that one owner at most
 * frees the storage. A buffer that breaks a layout rule is kept only as a fault text.
 */
#include "ffi/runtime/owned_buffer.h"

#include <stdexcept>
#include <utility>

#include "ffi/runtime/buffer_storage.h"

namespace vuqra::ffi {
namespace {

constexpr std::string_view kNullData = "buffer data is null but its capacity or len is not 0";
constexpr std::string_view kLenAboveCapacity = "buffer len is larger than its capacity";
constexpr std::string_view kCapacityTooLarge = "buffer capacity is above the signed 64-bit maximum";

}  // namespace

// The first broken rule is the one reported: null data with len 3 and capacity 0 gives the null
// text, not the len one. Null data with both at 0 is sound.
std::optional<std::string_view> buffer_fault(const ByteBuffer& buf) {
  if (buf.data == nullptr && (buf.capacity != 0 || buf.len != 0)) return kNullData;
  if (buf.len > buf.capacity) return kLenAboveCapacity;
  if (buf.capacity > kMaxBufferCapacity) return kCapacityTooLarge;
  return std::nullopt;
}

OwnedBuffer::OwnedBuffer(OwnedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      len_(std::exchange(other.len_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      fault_(std::exchange(other.fault_, std::nullopt)) {}

OwnedBuffer& OwnedBuffer::operator=(OwnedBuffer&& other) noexcept {
  // Without this check a self-move would free the storage it is meant to keep.
  if (this != &other) {
    free_storage();
    data_ = std::exchange(other.data_, nullptr);
    len_ = std::exchange(other.len_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    fault_ = std::exchange(other.fault_, std::nullopt);
  }
  return *this;
}

OwnedBuffer::~OwnedBuffer() { free_storage(); }

void OwnedBuffer::free_storage() noexcept {
  free_buffer(data_, capacity_);
  data_ = nullptr;
  len_ = 0;
  capacity_ = 0;
}

OwnedBuffer OwnedBuffer::with_capacity(size_t capacity) {
  OwnedBuffer out;
  // A capacity of 0 allocates nothing and leaves data() null.
  if (capacity > 0) {
    out.capacity_ = capacity;
    out.data_ = allocate_buffer(out.capacity_);
  }
  return out;
}

OwnedBuffer OwnedBuffer::adopt(const ByteBuffer& buf) noexcept {
  OwnedBuffer out;
  if (auto fault = buffer_fault(buf)) {
    // Only the fault is recorded; the pointer is not, so the destructor cannot free it.
    out.fault_ = fault;
    return out;
  }
  if (buf.capacity == 0) return out;  // owns no storage, whatever the pointer says
  out.data_ = buf.data;
  out.len_ = static_cast<size_t>(buf.len);
  out.capacity_ = static_cast<size_t>(buf.capacity);
  return out;
}

void OwnedBuffer::throw_len_beyond_capacity() {
  throw std::logic_error("buffer len set beyond its capacity");
}

void OwnedBuffer::grow_to(size_t capacity) {
  // Never shrinks: asking for 10 bytes with a capacity of 16 changes nothing.
  if (capacity <= capacity_) return;
  if (capacity > kMaxBufferCapacity) throw std::length_error("capacity overflow");
  data_ = resize_buffer(data_, len_, capacity_, capacity);
}

void OwnedBuffer::shrink_to_fit() {
  if (len_ == capacity_) return;
  // With no bytes in use the storage is freed outright, leaving null data.
  if (len_ == 0) {
    free_storage();
    return;
  }
  data_ = resize_buffer(data_, len_, capacity_, len_);
}

ByteBuffer OwnedBuffer::release() noexcept {
  // Copied out before the fields are cleared; the destructor then finds nothing to free.
  ByteBuffer out{capacity_, len_, data_};
  data_ = nullptr;
  len_ = 0;
  capacity_ = 0;
  return out;
}

}  // namespace vuqra::ffi
