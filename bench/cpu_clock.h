// CpuClock: the process's CPU time as a std::chrono clock. Benchmarks take their rates over it,
// not over the wall clock: they share their cores with other work, and time spent descheduled
// would count against whichever side ran then. The process's time includes the on-disk
// engine's background threads. Thread-safety: stateless.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace vuqra::bench {

struct CpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CpuClock>;
  static constexpr bool is_steady = true;
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return time_point(duration(int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec));
  }
};

}  // namespace vuqra::bench
