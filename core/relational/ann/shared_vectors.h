// SharedVectors: the vectors of one version of a node tree side by side in one flat array, each
// at the place its id gives, for ids below a capacity fixed at construction. A search reaches a
// neighbour's vector with one indexed load instead of going through its record; the records stay
// in the node table, which remains the authority (an id absent here is read from there). A
// vector is written once, by the first reader that decodes it, and never changes after; readers
// find it with one atomic load and no lock. The whole array is charged to a CacheBudget up
// front; pages are touched only as vectors arrive. Thread-safety: safe from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "core/relational/ann/cache_budget.h"

namespace vuqra::ann {

class SharedVectors {
 public:
  // A table of `capacity` vectors of `dim` floats, or nullptr when it does not fit the budget.
  static std::shared_ptr<SharedVectors> make(std::shared_ptr<CacheBudget> budget, size_t dim,
                                             uint64_t capacity) {
    constexpr size_t kPerId = 1;  // the flag
    if (dim == 0 || capacity == 0 || capacity > SIZE_MAX / (dim * sizeof(float) + kPerId)) {
      return nullptr;
    }
    const size_t bytes = static_cast<size_t>(capacity) * (dim * sizeof(float) + kPerId);
    if (!budget->charge(bytes)) return nullptr;
    return std::make_shared<SharedVectors>(Key{}, std::move(budget), dim, capacity, bytes);
  }

  // Use make: construction goes with a charge to the budget.
  struct Key {};
  SharedVectors(Key, std::shared_ptr<CacheBudget> budget, size_t dim, uint64_t capacity,
                size_t charged)
      : budget_(std::move(budget)),
        dim_(dim),
        capacity_(capacity),
        floats_(std::make_unique_for_overwrite<float[]>(static_cast<size_t>(capacity) * dim)),
        held_(std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(capacity))),
        charged_(charged) {}
  SharedVectors(const SharedVectors&) = delete;
  SharedVectors& operator=(const SharedVectors&) = delete;
  ~SharedVectors() { budget_->release(charged_); }

  size_t dim() const { return dim_; }

  // Where the vector of id lies if it is held, for a prefetch; nullptr out of range.
  const float* place(uint64_t id) const {
    return id < capacity_ ? floats_.get() + static_cast<size_t>(id) * dim_ : nullptr;
  }
  // The vector of id, or nullptr when none is held.
  const float* find(uint64_t id) const {
    if (id >= capacity_ || held_[static_cast<size_t>(id)].load(std::memory_order_acquire) == 0) {
      return nullptr;
    }
    return place(id);
  }
  // Holds the vector of id unless one is held already or it is of another length.
  void publish(uint64_t id, std::span<const float> vector) {
    if (id >= capacity_ || vector.size() != dim_) return;
    std::lock_guard lock(mu_);
    std::atomic<uint8_t>& held = held_[static_cast<size_t>(id)];
    if (held.load(std::memory_order_relaxed) != 0) return;
    std::copy(vector.begin(), vector.end(), floats_.get() + static_cast<size_t>(id) * dim_);
    held.store(1, std::memory_order_release);
  }

 private:
  const std::shared_ptr<CacheBudget> budget_;
  const size_t dim_;
  const uint64_t capacity_;
  const std::unique_ptr<float[]> floats_;  // written under mu_, once per id, before its flag
  const std::unique_ptr<std::atomic<uint8_t>[]> held_;
  std::mutex mu_;
  const size_t charged_;
};

}  // namespace vuqra::ann
