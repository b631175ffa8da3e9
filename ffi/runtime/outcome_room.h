// OutcomeRoom: where an operation's outcome crosses from a worker thread back to the host, in a
// room the two threads share (a Handoff's reply room, or the host's stack).
// An encoded result small enough crosses as its bytes alone, copied into the room: a buffer
// allocated on one thread and freed on the other costs the allocator's bookkeeping crossing
// between the two cores on every call, more than the bytes themselves. The worker frees its own
// buffer, and the host rebuilds one from its own allocator. Any other outcome is built in the
// room as it is, at the room's end, so that the carried bytes start on the word's own line.
// Layout for an encoded result: a mark (0: the outcome is built at the end; n + 1: n bytes
// follow), the bytes, and the outcome's place at the end.
// Thread-safety: the worker puts, then hands over; the host takes once handed back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "core/result.h"
#include "ffi/runtime/encoded.h"
#include "ffi/runtime/owned_buffer.h"

namespace vuqra::ffi {

// Whether R is a Result<Encoded<T>>, and its Encoded<T>.
template <typename R>
struct EncodedResult {
  static constexpr bool kIs = false;
};
template <typename T>
struct EncodedResult<Result<Encoded<T>>> {
  static constexpr bool kIs = true;
  using Value = Encoded<T>;
};

inline constexpr size_t kOutcomeRoomAlign = 16;  // a room's own alignment

// The smallest room that takes an R.
template <typename R>
constexpr size_t least_outcome_room() {
  return (EncodedResult<R>::kIs ? kOutcomeRoomAlign : 0) + sizeof(R);
}

template <typename R, size_t N>
class OutcomeRoom {
 public:
  // Whether R has a place in a room of N bytes.
  static constexpr bool fits() {
    return alignof(R) <= kOutcomeRoomAlign && N >= least_outcome_room<R>();
  }

  explicit OutcomeRoom(std::span<std::byte, N> room) : room_(room.data()) { static_assert(fits()); }

  // Worker side, once: the operation's outcome.
  void put(R&& outcome) {
    if constexpr (kCarries) {
      uint64_t mark = 0;
      if (outcome.ok() && outcome->bytes().size() <= kCarried) {
        const std::span<const uint8_t> bytes = outcome->bytes();
        if (!bytes.empty()) std::memcpy(room_ + kMark, bytes.data(), bytes.size());
        mark = bytes.size() + 1;
      }
      std::memcpy(room_, &mark, sizeof(mark));
      if (mark != 0) return;  // the buffer is released here, with the outcome
    }
    std::construct_at(reinterpret_cast<R*>(room_ + kPlace), std::move(outcome));
  }

  // Host side, once the worker has put it: the outcome, leaving the room empty.
  R take() {
    if constexpr (kCarries) {
      uint64_t mark = 0;
      std::memcpy(&mark, room_, sizeof(mark));
      if (mark != 0) {
        const size_t len = mark - 1;
        OwnedBuffer bytes = OwnedBuffer::with_capacity(len);
        if (len > 0) std::memcpy(bytes.data(), room_ + kMark, len);
        bytes.set_len(len);
        return R(typename EncodedResult<R>::Value(std::move(bytes)));
      }
    }
    // Destroyed in the room even when moving it out throws.
    struct DestroyOnExit {
      R* outcome;
      ~DestroyOnExit() { std::destroy_at(outcome); }
    } placed{std::launder(reinterpret_cast<R*>(room_ + kPlace))};
    return std::move(*placed.outcome);
  }

 private:
  static constexpr bool kCarries = EncodedResult<R>::kIs;
  static constexpr size_t kMark = kCarries ? sizeof(uint64_t) : 0;
  // The outcome's place: the room's end for an encoded result, else its start.
  static constexpr size_t kPlace =
      kCarries && fits() ? (N - sizeof(R)) / kOutcomeRoomAlign * kOutcomeRoomAlign : 0;
  static constexpr size_t kCarried = kPlace - kMark;  // the most bytes carried (fits: kPlace >= 16)

  std::byte* room_;
};

}  // namespace vuqra::ffi
