// OwnedBuffer: RAII ownership of a ByteBuffer's storage while the library holds it (an argument
// taken over from the host, or a result being built). Storage always comes from this library's
// allocator (buffer_storage.h), so a buffer handed out here can only come back here.
// Thread-safety: a value type; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ffi/generated/vuqra_ffi.h"

namespace vuqra::ffi {

// The largest capacity a buffer may have (the signed 64-bit maximum).
inline constexpr uint64_t kMaxBufferCapacity = 9223372036854775807ULL;

class OwnedBuffer {
 public:
  OwnedBuffer() = default;
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  OwnedBuffer(OwnedBuffer&& other) noexcept;
  OwnedBuffer& operator=(OwnedBuffer&& other) noexcept;
  ~OwnedBuffer();

  // A new buffer with room for `capacity` bytes and len 0 (storage not initialised).
  static OwnedBuffer with_capacity(size_t capacity);
  // Takes over a buffer from the host. A buffer that breaks the layout rules (see `fault`) is
  // not owned (its storage is never released, since it is not ours to release) and reads empty.
  static OwnedBuffer adopt(const ByteBuffer& buf) noexcept;

  // Why the adopted buffer cannot be used; nullopt for a sound one.
  std::optional<std::string_view> fault() const { return fault_; }

  std::span<const uint8_t> bytes() const { return {data_, len_}; }
  uint8_t* data() { return data_; }
  size_t len() const { return len_; }
  size_t capacity() const { return capacity_; }
  // `len` must not exceed the capacity; bytes up to it must have been written. Inline: every
  // value a writer appends sets it.
  void set_len(size_t len) {
    if (len > capacity_) throw_len_beyond_capacity();
    len_ = len;
  }
  // Grows the storage to at least `capacity` bytes, keeping the bytes in use.
  void grow_to(size_t capacity);
  // Gives back the room beyond len (a capacity of exactly len bytes, none when it is 0; a large
  // buffer's mapping keeps the rest of its last huge page, see buffer_storage.h).
  void shrink_to_fit();

  // Hands the buffer over (to the host, as a result); this object is left empty.
  ByteBuffer release() noexcept;

 private:
  void free_storage() noexcept;
  [[noreturn]] static void throw_len_beyond_capacity();

  uint8_t* data_ = nullptr;
  size_t len_ = 0;
  size_t capacity_ = 0;
  std::optional<std::string_view> fault_;
};

// nullopt when `buf` has a layout the library could have handed out, else the rule it breaks.
std::optional<std::string_view> buffer_fault(const ByteBuffer& buf);

}  // namespace vuqra::ffi
