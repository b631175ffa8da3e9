#include "tests/memory/allocation_watch.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vuqra::testing {
namespace {

// The calling thread's watch. Plain values only: operator new must not allocate to reach them.
struct WatchState {
  bool active = false;
  size_t limit = 0;
  size_t fail_at = SIZE_MAX;  // the one allocation that fails, counted from 0
  size_t allocations = 0;
  int64_t live = 0;  // may go below zero when memory from before the watch is freed
  int64_t peak = 0;
};
thread_local constinit WatchState watch_state;

void* allocate(size_t size) {
  WatchState& w = watch_state;
  if (w.active) {
    if (w.allocations++ == w.fail_at) throw std::bad_alloc();
    if (w.live + static_cast<int64_t>(size) > static_cast<int64_t>(w.limit)) {
      throw std::bad_alloc();
    }
  }
  void* p = std::malloc(std::max<size_t>(size, 1));
  if (p == nullptr) throw std::bad_alloc();
  if (w.active) {
    w.live += static_cast<int64_t>(malloc_usable_size(p));
    w.peak = std::max(w.peak, w.live);
  }
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  WatchState& w = watch_state;
  if (w.active) w.live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

AllocationWatch::AllocationWatch(size_t limit_bytes) {
  watch_state = WatchState{true, std::min<size_t>(limit_bytes, INT64_MAX), SIZE_MAX, 0, 0, 0};
}

AllocationWatch::AllocationWatch(FailOnce fail) {
  watch_state = WatchState{true, INT64_MAX, fail.n, 0, 0, 0};
}

AllocationWatch::~AllocationWatch() { watch_state.active = false; }

size_t AllocationWatch::allocations() const { return watch_state.allocations; }

size_t AllocationWatch::peak_bytes() const { return static_cast<size_t>(watch_state.peak); }

}  // namespace vuqra::testing

// The replaceable global allocation functions. The nothrow forms are replaced too: a sanitizer's
// runtime defines its own, whose memory this file's operator delete must not be handed.
void* operator new(size_t size) { return vuqra::testing::allocate(size); }
void* operator new[](size_t size) { return vuqra::testing::allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return vuqra::testing::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return vuqra::testing::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { vuqra::testing::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { vuqra::testing::release(p); }
void operator delete(void* p) noexcept { vuqra::testing::release(p); }
void operator delete[](void* p) noexcept { vuqra::testing::release(p); }
void operator delete(void* p, size_t) noexcept { vuqra::testing::release(p); }
void operator delete[](void* p, size_t) noexcept { vuqra::testing::release(p); }
