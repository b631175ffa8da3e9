// CacheBudget: the bytes that decoded graph caches may hold together. A cache charges what it
// keeps before keeping it and gives it back when it is destroyed, so the limit bounds the memory
// of every cache alive, registered or not. Thread-safety: safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>

namespace vuqra::ann {

class CacheBudget {
 public:
  explicit CacheBudget(size_t limit) : limit_(limit) {}
  CacheBudget(const CacheBudget&) = delete;
  CacheBudget& operator=(const CacheBudget&) = delete;

  // Takes `bytes` when they fit under the limit; false (nothing taken) when they do not.
  [[nodiscard]] bool charge(size_t bytes) {
    size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
  }
  void release(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  size_t used() const { return used_.load(std::memory_order_relaxed); }
  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

}  // namespace vuqra::ann
