// SharedSlots: values decoded from one version of a stored tree, keyed by (lane, id) for ids
// below a capacity fixed at construction. A slot is filled once, by the first reader that
// decodes it, and never changes after, so readers find a value with two atomic loads and no
// lock; filling takes a lock. Every byte kept is charged to a CacheBudget first; what does not
// fit is not kept. Thread-safety: safe from any thread; a kept value lives as long as the object.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/relational/ann/cache_budget.h"

namespace vuqra::ann {

// `HeapBytes()(value)` gives the bytes a T holds outside itself (its buffers).
template <typename T, typename HeapBytes>
class SharedSlots {
 public:
  static constexpr size_t kPageSlots = 512;
  // Allocator and owner bookkeeping of one kept value, beyond the value's own bytes.
  static constexpr size_t kEntryOverhead = 32;

  // A table of `lanes` x `capacity` slots, or nullptr when its page directory does not fit the
  // budget.
  static std::shared_ptr<SharedSlots> make(std::shared_ptr<CacheBudget> budget, size_t lanes,
                                           uint64_t capacity) {
    const uint64_t pages = capacity / kPageSlots + (capacity % kPageSlots != 0 ? 1 : 0);
    constexpr size_t kEntryBytes = sizeof(std::atomic<Page*>);
    if (lanes == 0 || pages > SIZE_MAX / kEntryBytes / lanes) return nullptr;
    const auto pages_per_lane = static_cast<size_t>(pages);
    const size_t directory_bytes = lanes * pages_per_lane * kEntryBytes;
    if (!budget->charge(directory_bytes)) return nullptr;
    return std::make_shared<SharedSlots>(Key{}, std::move(budget), lanes, capacity, pages_per_lane,
                                         directory_bytes);
  }

  // Use make: construction goes with a charge to the budget.
  struct Key {};
  SharedSlots(Key, std::shared_ptr<CacheBudget> budget, size_t lanes, uint64_t capacity,
              size_t pages_per_lane, size_t directory_bytes)
      : budget_(std::move(budget)),
        lanes_(lanes),
        capacity_(capacity),
        pages_per_lane_(pages_per_lane),
        directory_(std::make_unique<std::atomic<Page*>[]>(lanes * pages_per_lane)),
        charged_(directory_bytes) {}

  SharedSlots(const SharedSlots&) = delete;
  SharedSlots& operator=(const SharedSlots&) = delete;
  ~SharedSlots() { budget_->release(charged_); }

  // The kept value: nullopt when none is kept, nullptr when the id is kept as absent.
  std::optional<const T*> find(size_t lane, uint64_t id) const {
    if (lane >= lanes_ || id >= capacity_) return std::nullopt;
    const Page* page = directory_[slot_of_page(lane, id)].load(std::memory_order_acquire);
    if (page == nullptr) return std::nullopt;
    const T* value = page->slots[id % kPageSlots].load(std::memory_order_acquire);
    if (value == nullptr) return std::nullopt;
    return value == &absent_ ? nullptr : value;
  }

  // Keeps `value` (nullopt: absent) under (lane, id) unless a value is kept there already, and
  // gives what is kept there then; nullopt when nothing can be kept (out of range, over budget).
  // `value` is moved from only when it is kept.
  std::optional<const T*> publish(size_t lane, uint64_t id, std::optional<T>& value) {
    if (lane >= lanes_ || id >= capacity_) return std::nullopt;
    std::lock_guard lock(mu_);
    std::atomic<Page*>& page_slot = directory_[slot_of_page(lane, id)];
    Page* page = page_slot.load(std::memory_order_relaxed);
    if (page != nullptr) {
      if (std::optional<const T*> kept = find(lane, id)) return kept;
    }
    const size_t value_bytes = value ? sizeof(T) + HeapBytes()(*value) + kEntryOverhead : 0;
    const size_t page_bytes = page == nullptr ? sizeof(Page) + kEntryOverhead : 0;
    if (!budget_->charge(value_bytes + page_bytes)) return std::nullopt;
    charged_ += value_bytes + page_bytes;
    if (page == nullptr) {
      page = pages_.emplace_back(std::make_unique<Page>()).get();
      page_slot.store(page, std::memory_order_release);
    }
    const T* kept = &absent_;
    if (value) kept = values_.emplace_back(std::make_unique<const T>(std::move(*value))).get();
    page->slots[id % kPageSlots].store(kept, std::memory_order_release);
    return kept == &absent_ ? nullptr : kept;
  }

 private:
  struct Page {
    std::array<std::atomic<const T*>, kPageSlots> slots{};
  };

  size_t slot_of_page(size_t lane, uint64_t id) const {
    return lane * pages_per_lane_ + static_cast<size_t>(id / kPageSlots);
  }

  const std::shared_ptr<CacheBudget> budget_;
  const size_t lanes_;
  const uint64_t capacity_;
  const size_t pages_per_lane_;
  // Page pointers, lane by lane; a null entry has no page yet. Written under mu_.
  const std::unique_ptr<std::atomic<Page*>[]> directory_;
  // Stands for "kept as absent" in a slot.
  const T absent_{};

  std::mutex mu_;
  std::vector<std::unique_ptr<Page>> pages_;      // Guarded by mu_.
  std::vector<std::unique_ptr<const T>> values_;  // Guarded by mu_.
  size_t charged_;                                // Guarded by mu_ (and read at destruction).
};

}  // namespace vuqra::ann
