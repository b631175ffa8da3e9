// Handoff: commands passed one at a time from a host thread to a worker thread, and word back once
// the worker is done with each. A command stays owned by the host, which keeps it alive until the
// worker is done with it or gone, so a command crosses without an allocation and its outcome is
// written straight into it. Each direction is one word that only one side writes; the waiting side
// polls it briefly (spin_wait.h), then sleeps on it, so a hand-off that is answered within
// microseconds costs no wake-up.
// Either side may end it: the host closes (the worker's take then gives nullptr), the worker
// leaves (a waiting or later post learns it).
// Thread-safety: one host thread at a time posts, awaits and closes; one worker thread takes,
// finishes and leaves.
#pragma once

#include <atomic>
#include <cstdint>

#include "ffi/runtime/spin_wait.h"

namespace vuqra::ffi {

template <typename Command>
class Handoff {
 public:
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
    return count(seen) == posted_;
  }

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

  // Each direction on a cache line of its own, with the state of the side that writes it.
  alignas(64) std::atomic<uint32_t> requests_{0};  // commands posted, mod 2^31; kEnded: closed
  Command* command_ = nullptr;  // the command posted last, written before requests_ counts it
  uint32_t posted_ = 0;         // the host's count of posts
  bool closed_ = false;         // the host's
  alignas(64) std::atomic<uint32_t> replies_{0};  // commands finished, mod 2^31; kEnded: left
  uint32_t taken_ = 0;                            // the worker's count of commands taken
  uint32_t finished_ = 0;                         // the worker's count of commands finished
};

}  // namespace vuqra::ffi
