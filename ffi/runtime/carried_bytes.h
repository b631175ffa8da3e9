// CarriedBytes: the bytes of a small encoded result carried across threads in a room the two
// threads share (a Handoff's reply room), instead of in the buffer the worker thread built.
// A buffer allocated on one thread and freed on another costs the allocator's bookkeeping
// crossing between the two cores on every call, more than the result's bytes themselves: the
// worker frees its own buffer, and the host rebuilds one from its own allocator.
// Layout of the room: the length (0: not carried), then the bytes.
// Thread-safety: the worker carries, then hands over; the host restores once handed back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "core/result.h"
#include "ffi/runtime/encoded.h"
#include "ffi/runtime/owned_buffer.h"

namespace vuqra::ffi {

template <typename R>
inline constexpr bool kIsEncodedResult = false;
template <typename T>
inline constexpr bool kIsEncodedResult<Result<Encoded<T>>> = true;

class CarriedBytes {
 public:
  explicit CarriedBytes(std::span<std::byte> room) : room_(room) {}

  // Worker side: moves the bytes of a successful result that fits into the room and releases its
  // buffer here; records whether it did.
  template <typename T>
  void carry(Result<Encoded<T>>& result) {
    if (room_.size() < sizeof(uint64_t)) return;
    uint64_t len = 0;
    if (result.ok() && result->bytes().size() <= capacity()) {
      const std::span<const uint8_t> bytes = result->bytes();
      len = bytes.size();
      if (len > 0) std::memcpy(room_.data() + sizeof(uint64_t), bytes.data(), len);
      *result = Encoded<T>(OwnedBuffer());
    }
    std::memcpy(room_.data(), &len, sizeof(len));
  }

  // Host side: puts carried bytes back into a buffer of this thread's allocator.
  template <typename T>
  void restore(Result<Encoded<T>>& result) const {
    if (room_.size() < sizeof(uint64_t) || !result.ok()) return;
    uint64_t len = 0;
    std::memcpy(&len, room_.data(), sizeof(len));
    if (len == 0) return;
    OwnedBuffer bytes = OwnedBuffer::with_capacity(len);
    std::memcpy(bytes.data(), room_.data() + sizeof(uint64_t), len);
    bytes.set_len(len);
    *result = Encoded<T>(std::move(bytes));
  }

 private:
  size_t capacity() const { return room_.size() - sizeof(uint64_t); }

  std::span<std::byte> room_;
};

}  // namespace vuqra::ffi
