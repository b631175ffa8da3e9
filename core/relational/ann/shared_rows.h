// SharedRows: fixed-width rows decoded from one version of a stored tree, side by side in one
// flat array, each at the place its id gives, for ids below a capacity fixed at construction: the
// vectors of a node tree (a row is a vector) and the level-0 lists of a link tree (a row is the
// length, then the ids). A search reaches a neighbour's vector or list with one indexed load
// instead of going through a decoded record, and the results of a search find their pk keys at
// places known from the ids alone (the keys of a node tree: a row is the length, then the bytes);
// the slot tables stay the authority (an id absent
// here is read from there). A row is written once, by the first reader that decodes it, and never
// changes after; readers find it with one atomic load and no lock. The whole array is charged to
// a CacheBudget up front; pages are touched only as rows arrive. Thread-safety: safe from any
// thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "core/huge_page_array.h"
#include "core/relational/ann/cache_budget.h"

namespace vuqra::ann {

template <typename T>
class SharedRows {
 public:
  // A table of `capacity` rows of `width` items, or nullptr when it does not fit the budget with
  // as much again to spare: the rows mirror decoded records the slot tables keep under the same
  // budget, and a table that crowded those out would cost more than it saves.
  static std::shared_ptr<SharedRows> make(std::shared_ptr<CacheBudget> budget, size_t width,
                                          uint64_t capacity) {
    constexpr size_t kPerId = 1;  // the flag
    if (width == 0 || capacity == 0 || width > SIZE_MAX / 4 / sizeof(T) ||
        capacity > SIZE_MAX / 2 / (width * sizeof(T) + kPerId)) {
      return nullptr;
    }
    const size_t bytes = static_cast<size_t>(capacity) * (width * sizeof(T) + kPerId);
    if (budget->limit() - std::min(budget->used(), budget->limit()) < 2 * bytes) return nullptr;
    if (!budget->charge(bytes)) return nullptr;
    return std::make_shared<SharedRows>(Key{}, std::move(budget), width, capacity, bytes);
  }

  // Use make: construction goes with a charge to the budget.
  struct Key {};
  SharedRows(Key, std::shared_ptr<CacheBudget> budget, size_t width, uint64_t capacity,
             size_t charged)
      : budget_(std::move(budget)),
        width_(width),
        capacity_(capacity),
        items_(make_huge_page_array<T>(static_cast<size_t>(capacity) * width)),
        held_(std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(capacity))),
        charged_(charged) {}
  SharedRows(const SharedRows&) = delete;
  SharedRows& operator=(const SharedRows&) = delete;
  ~SharedRows() { budget_->release(charged_); }

  size_t width() const { return width_; }

  // Where the row of id lies if it is held, for a prefetch; nullptr out of range.
  const T* place(uint64_t id) const {
    return id < capacity_ ? items_.get() + static_cast<size_t>(id) * width_ : nullptr;
  }
  // The row of id, or nullptr when none is held.
  const T* find(uint64_t id) const {
    if (id >= capacity_ || held_[static_cast<size_t>(id)].load(std::memory_order_acquire) == 0) {
      return nullptr;
    }
    return place(id);
  }
  // Holds the row of id (`row`, then zeros up to the width) unless one is held already or `row`
  // is wider.
  void publish(uint64_t id, std::span<const T> row) {
    if (id >= capacity_ || row.size() > width_) return;
    std::lock_guard lock(mu_);
    std::atomic<uint8_t>& held = held_[static_cast<size_t>(id)];
    if (held.load(std::memory_order_relaxed) != 0) return;
    T* place = items_.get() + static_cast<size_t>(id) * width_;
    std::fill(std::copy(row.begin(), row.end(), place), place + width_, T{});
    held.store(1, std::memory_order_release);
  }

 private:
  const std::shared_ptr<CacheBudget> budget_;
  const size_t width_;
  const uint64_t capacity_;
  const HugePageArray<T> items_;  // written under mu_, once per id, before its flag
  const std::unique_ptr<std::atomic<uint8_t>[]> held_;
  std::mutex mu_;
  const size_t charged_;
};

// The vectors of a node tree; a row is one vector.
using SharedVectors = SharedRows<float>;
// The level-0 lists of a link tree; a row is the list's length, then its ids.
using SharedLinkRows = SharedRows<uint64_t>;
// The pk keys of a node tree; a row is the key's length, then its bytes.
using SharedKeys = SharedRows<char>;

}  // namespace vuqra::ann
