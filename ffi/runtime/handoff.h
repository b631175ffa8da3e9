// Handoff: commands passed one at a time from a host thread to a worker thread, and word back once
// the worker is done with each. A command stays owned by the host, which keeps it alive until the
// worker is done with it or gone, so a command crosses without an allocation. Each direction is
// one word that only one side writes; the waiting side polls it briefly (spin_wait.h), then
// sleeps on it, so a hand-off that is answered within microseconds costs no wake-up.
// Beside each word lies room for what crosses with it: a command built in the request room and an
// outcome built in the reply room start on the word's own cache line, and the side that sees the
// word asks for the room's other lines all at once. Between two cores each line costs a few
// hundred nanoseconds to cross, more than a small operation itself, so the lines that cross one
// after another are what a hand-off costs.
// Either side may end it: the host closes (the worker's take then gives nullptr), the worker
// leaves (a waiting or later post learns it).
// Thread-safety: one host thread at a time posts, awaits and closes; one worker thread takes,
// finishes and leaves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "ffi/runtime/spin_wait.h"

namespace vuqra::ffi {

template <typename Command>
class Handoff {
 public:
  static constexpr size_t kLine = 64;
  // The request room fills its word's line and three more: a command and its small arguments. The
  // reply room fills its word's line and fifteen more: an outcome and a small result's bytes.
  // Only the lines written cross.
  static constexpr size_t kRequestRoom = 4 * kLine - 16;
  static constexpr size_t kReplyRoom = 16 * kLine - 16;
  static constexpr size_t kRoomAlign = 16;

  // ---- the host's side ----

  // Hands `command` to the worker; false after close or once the worker has left, and then it
  // never sees it. The command must stay alive until await_done returns.
  bool post(Command* command) {
    if (closed_ || ended(replies_.load(std::memory_order_acquire))) return false;
    command_ = command;
    posted_ = (posted_ + 1) & kCount;
    publish(requests_, posted_);
    return true;
  }

  // Waits until the worker is done with the command posted last (true), or has left without
  // finishing it (false). Either way the worker touches it no more.
  bool await_done() {
    const uint32_t seen =
        wait_for(replies_, [&](uint32_t word) { return count(word) == posted_ || ended(word); });
    fetch_all(reply_room_);
    return count(seen) == posted_;
  }

  // Room for the command itself, on the cache lines of the request word. The host may build in it
  // only while the worker holds no command (before a post, or once await_done has returned).
  std::span<std::byte, kRequestRoom> request_room() { return request_room_; }

  // Room for the outcome, on the cache lines of the reply word. The worker builds in it between
  // take and finish; the host reads it once await_done has returned true.
  std::span<std::byte, kReplyRoom> reply_room() { return reply_room_; }

  // No command follows. Allocates nothing.
  void close() noexcept {
    closed_ = true;
    publish(requests_, posted_ | kEnded);
  }

  // ---- the worker's side ----

  // The next posted command, waiting for one; nullptr once the host has closed and every command
  // it posted has been taken.
  Command* take() {
    const uint32_t seen =
        wait_for(requests_, [&](uint32_t word) { return count(word) != taken_ || ended(word); });
    if (count(seen) == taken_) return nullptr;
    taken_ = count(seen);
    fetch_all(request_room_);
    return command_;
  }

  // The command taken last is done: its outcome is in place.
  void finish() {
    finished_ = taken_;
    publish(replies_, finished_);
  }

  // The worker takes no more commands and touches none. Allocates nothing.
  void leave() noexcept { publish(replies_, finished_ | kEnded); }

 private:
  static constexpr uint32_t kEnded = uint32_t{1} << 31;  // closed, or left
  static constexpr uint32_t kCount = kEnded - 1;         // commands posted, or finished

  static uint32_t count(uint32_t word) { return word & kCount; }
  static bool ended(uint32_t word) { return (word & kEnded) != 0; }

  // Stores `value` into a word only this side writes and wakes the other side if it sleeps on it.
  // The exchange is a full barrier, so the other side either sees the value before it sleeps or
  // is seen asleep here.
  static void publish(std::atomic<uint32_t>& word, uint32_t value) noexcept {
    word.exchange(value, std::memory_order_seq_cst);
    word.notify_one();
  }

  // Asks for every line of a room at once: the lines the other side wrote then cross together,
  // not one after another as the command or outcome in them is read. Lines it did not write are
  // still here, and cost nothing.
  template <size_t N>
  static void fetch_all(const std::byte (&room)[N]) {
    for (size_t at = 0; at < N; at += kLine) __builtin_prefetch(room + at);
  }

  // The first value of `word` that satisfies `ready`: polled briefly, then slept on.
  template <typename Ready>
  static uint32_t wait_for(const std::atomic<uint32_t>& word, Ready ready) {
    uint32_t seen = word.load(std::memory_order_acquire);
    static_cast<void>(spin_until([&] {
      seen = word.load(std::memory_order_acquire);
      return ready(seen);
    }));
    while (!ready(seen)) {
      word.wait(seen, std::memory_order_acquire);
      seen = word.load(std::memory_order_acquire);
    }
    return seen;
  }

  // Each direction on cache lines of its own, the room right after its word, so that a small
  // command or outcome shares the word's line. Each side's own state on a line of its own, which
  // never crosses.
  alignas(kLine) std::atomic<uint32_t> requests_{0};  // commands posted, mod 2^31; kEnded: closed
  Command* command_ = nullptr;  // the command posted last, written before requests_ counts it
  alignas(kRoomAlign) std::byte request_room_[kRequestRoom];
  alignas(kLine) std::atomic<uint32_t> replies_{0};  // commands finished, mod 2^31; kEnded: left
  alignas(kRoomAlign) std::byte reply_room_[kReplyRoom];
  alignas(kLine) uint32_t posted_ = 0;  // the host's count of posts
  bool closed_ = false;                 // the host's
  alignas(kLine) uint32_t taken_ = 0;   // the worker's count of commands taken
  uint32_t finished_ = 0;               // the worker's count of commands finished
};
static_assert(sizeof(Handoff<int>) == 22 * Handoff<int>::kLine);

// A T built in a room (or any storage fit for it) and destroyed with this holder.
template <typename T>
class BuiltIn {
 public:
  template <size_t N, typename... Args>
  explicit BuiltIn(std::span<std::byte, N> room, Args&&... args)
      : object_(std::construct_at(reinterpret_cast<T*>(room.data()), std::forward<Args>(args)...)) {
    static_assert(sizeof(T) <= N);
  }
  BuiltIn(const BuiltIn&) = delete;
  BuiltIn& operator=(const BuiltIn&) = delete;
  ~BuiltIn() { std::destroy_at(object_); }

  T& operator*() { return *object_; }

 private:
  T* object_;
};

}  // namespace vuqra::ffi
