// AllocationWatch: what the calling thread allocates through operator new while a watch lives,
// and a limit past which its allocations fail with std::bad_alloc, as in a process out of memory.
// Backed by the replacement of the global operator new and delete in allocation_watch.cc, so
// only for test binaries that link that file.
// Thread-safety: a watch sees only the thread that made it; one watch per thread at a time.
#pragma once

#include <cstddef>
#include <limits>

namespace vuqra::testing {

class AllocationWatch {
 public:
  // The `n`-th allocation from the watch's start (0 the first) fails, and only that one: memory
  // that runs out for a moment, at each point of an operation in turn.
  struct FailOnce {
    size_t n;
  };

  // Allocations that would bring the bytes this thread allocated since now (less those it freed)
  // above `limit_bytes` fail; 0 refuses every allocation.
  explicit AllocationWatch(size_t limit_bytes = std::numeric_limits<size_t>::max());
  explicit AllocationWatch(FailOnce fail);
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;
  ~AllocationWatch();

  // Allocations asked for so far, the refused ones included.
  size_t allocations() const;
  // The most bytes that were allocated and not yet freed at one time, counted from the watch's
  // start.
  size_t peak_bytes() const;
};

}  // namespace vuqra::testing
