/*
 * Creates, copies, frees and enlarges the buffers exchanged with the host. Each body runs inside
 * frame() and yields either its result or an Unexpected text. OwnedBuffer holds the storage in
 * between: adopt() takes over the host's buffer and release() hands one out, so a successful path
 * must end in release() unless the buffer is to be freed.
 */
#include "ffi/runtime/byte_buffer.h"

#include <algorithm>
#include <cstring>

#include "ffi/runtime/frame.h"

namespace vuqra::ffi {
namespace {

constexpr std::string_view kCapacityOverflow = "capacity overflow";

}  // namespace

ByteBuffer buffer_alloc(uint64_t size, CallStatus* status) noexcept {
  return frame<ByteBuffer>(status, kNoHandle, [&]() -> CallOutcome<ByteBuffer> {
    if (size > kMaxBufferCapacity) return Unexpected{std::string(kCapacityOverflow)};
    OwnedBuffer out = OwnedBuffer::with_capacity(size);
    if (size > 0) std::memset(out.data(), 0, size);
    out.set_len(size);
    return out.release();
  });
}

ByteBuffer buffer_from_bytes(ByteView bytes, CallStatus* status) noexcept {
  return frame<ByteBuffer>(status, kNoHandle, [&]() -> CallOutcome<ByteBuffer> {
    if (bytes.len < 0) return Unexpected{"bytes length negative or overflowed"};
    if (bytes.data == nullptr && bytes.len != 0) {
      return Unexpected{"bytes data is null but its length is not 0"};
    }
    // The sign check above keeps this cast from turning a negative length into a huge size.
    const auto len = static_cast<size_t>(bytes.len);
    OwnedBuffer out = OwnedBuffer::with_capacity(len);
    // An empty view may have null data, which memcpy must not be given.
    if (len > 0) std::memcpy(out.data(), bytes.data, len);
    out.set_len(len);
    return out.release();
  });
}

void buffer_free(ByteBuffer buf, CallStatus* status) noexcept {
  frame<void>(status, kNoHandle, [&]() -> CallOutcome<void> {
    OwnedBuffer owned = OwnedBuffer::adopt(buf);  // released at the end of this scope
    if (auto fault = owned.fault()) return Unexpected{std::string(*fault)};
    return Unit{};
  });
}

ByteBuffer buffer_reserve(ByteBuffer buf, uint64_t additional, CallStatus* status) noexcept {
  return frame<ByteBuffer>(status, kNoHandle, [&]() -> CallOutcome<ByteBuffer> {
    OwnedBuffer owned = OwnedBuffer::adopt(buf);
    if (auto fault = owned.fault()) return Unexpected{std::string(*fault)};
    const uint64_t spare = owned.capacity() - owned.len();
    // Enough room already: the buffer goes back without being resized.
    if (spare >= additional) return owned.release();
    // Compared by subtraction because len + additional could wrap around and slip under the limit.
    if (additional > kMaxBufferCapacity - owned.len()) {
      return Unexpected{std::string(kCapacityOverflow)};
    }
    // With capacity 100, len 90 and additional 20, spare is 10 and needed is 110, so the buffer
    // grows to 200; additional 500 needs 590 and gets exactly that.
    const uint64_t needed = owned.len() + additional;
    // Grow at least geometrically, so that repeated small reserves stay linear overall.
    owned.grow_to(std::max(needed, std::min(owned.capacity() * 2, kMaxBufferCapacity)));
    return owned.release();
  });
}

}  // namespace vuqra::ffi
