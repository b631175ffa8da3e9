// A brief active wait for another thread before sleeping. A hand-off to a thread that answers
// within microseconds (a transaction's worker and its caller) costs far less when the waiting side
// polls than when it sleeps: a sleep and the wake-up that ends it cost a futex call on each side
// and, when the sleeper's core has dropped into an idle state, tens of microseconds. The poll is
// bounded in time, so a side that nobody answers goes to sleep soon and uses no CPU after, and it
// backs off: pause instructions between polls at first, then yields, which let a thread waiting
// for this core run. A process allowed one CPU only yields: spinning there would only hold off
// the very thread being waited for.
// Thread-safety: stateless, but for the CPU count read once per process.
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vuqra::ffi {

// How long a wait polls before it sleeps: longer than a call's round trip through the host
// wrapper, so that a host calling a transaction in a loop never finds its worker asleep, and
// short enough that the CPU a wait burns for nothing stays far below what a wake-up costs.
inline constexpr std::chrono::microseconds kSpinBudget{50};
// The first part of the budget, polled between pause instructions; yields fill the rest. Short,
// because the thread being waited for may share this core (a woken thread is often placed beside
// its waker): the pauses then only delay it, and a yield lets it run.
inline constexpr std::chrono::microseconds kPauseBudget{4};
// Polls between two readings of the clock while pausing, one pause instruction apart, so that an
// answer is seen within a few nanoseconds of its arrival.
inline constexpr unsigned kPollsPerClockReading = 8;

// Tells the core that this is a spin loop: it stops speculating ahead and leaves the shared core's
// resources to its sibling thread.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Whether this process may run on more than one CPU (its affinity when it started waiting for the
// first time; a refusal to say counts as several).
inline bool several_cpus() {
  static const bool several = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) != 0 || CPU_COUNT(&set) > 1;
  }();
  return several;
}

// Polls `ready()` for at most kSpinBudget; true as soon as it holds, false when the budget ran out
// first (the caller then sleeps until it holds).
template <typename Ready>
bool spin_until(Ready&& ready) {
  if (ready()) return true;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + kSpinBudget;
  const Clock::time_point pause_deadline = several_cpus() ? start + kPauseBudget : start;
  while (true) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    if (now < pause_deadline) {
      // Reading the clock costs more than a poll: several polls between two readings.
      for (unsigned i = 0; i < kPollsPerClockReading; ++i) {
        cpu_relax();
        if (ready()) return true;
      }
    } else {
      std::this_thread::yield();
      if (ready()) return true;
    }
  }
}

}  // namespace vuqra::ffi
