// Test helper: counts this process's threads by name, as /proc shows them.
// Thread-safety: reads /proc only; safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace vuqra::ffi {

// The number of this process's threads whose name is `name`.
inline int threads_named(std::string_view name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// The same once the threads that were joined have left /proc: the kernel lists a thread for a
// moment after a join has returned.
inline int threads_named_settled(std::string_view name) {
  constexpr int kAttempts = 10000;
  int count = threads_named(name);
  for (int i = 0; i < kAttempts && count > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = threads_named(name);
  }
  return count;
}

}  // namespace vuqra::ffi
