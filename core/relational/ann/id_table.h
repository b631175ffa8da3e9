// IdTable: a map keyed by node id for the graph code's per-operation caches and visited set.
// Ids are handed out from 0 upward, so every id a sound graph names lies below the index's next
// id: those can live in a flat array indexed by id (one load, no hashing, no probing). The array
// is grown only once the table has taken at least 1/kWorkPerSlot as many insertions as the array
// would have slots, so a table that lives for one short search never pays for an array the size
// of the index; until then, and for any id at or above the limit (a damaged list may name one),
// entries live in a FlatTable. Clearing is O(1): a slot belongs to the table only when its
// generation is the table's; a narrower generation type `Gen` makes a slot smaller (a visited set,
// whose values are empty, then costs two bytes an id and stays in a nearer cache) at the price of
// more frequent O(capacity) clears when the generation wraps. Values are moved when the table
// grows, so callers keep pointers only into what a value owns. Thread-safety: a single-owner
// object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/relational/ann/flat_table.h"

namespace vuqra::ann {

template <typename V, typename Gen = uint32_t>
class IdTable {
  static_assert(std::is_unsigned_v<Gen>);

 public:
  // Ids below `limit` may go to the flat array from now on; the limit only grows.
  void allow_dense_below(uint64_t limit) { dense_limit_ = std::max(dense_limit_, limit); }

  // The value under id, or nullptr. Valid until the next insertion.
  V* find(uint64_t id) {
    if (id < dense_.size()) {
      Slot& s = dense_[static_cast<size_t>(id)];
      return s.gen == gen_ ? &s.value : nullptr;
    }
    return sparse_.size() == 0 ? nullptr : sparse_.find(id);
  }

  // The slot of id, default-constructed first when absent, and whether it was absent. The
  // pointer is valid until the next insertion.
  std::pair<V*, bool> insert(uint64_t id) {
    ++inserts_;
    if (id >= dense_.size() && id < dense_limit_ && inserts_ * kWorkPerSlot > id) grow_to(id);
    if (id < dense_.size()) {
      Slot& s = dense_[static_cast<size_t>(id)];
      if (s.gen == gen_) return {&s.value, false};
      s.gen = gen_;
      s.value = V();
      ++dense_size_;
      return {&s.value, true};
    }
    return sparse_.insert(id);
  }

  // Forgets every entry in O(1); capacity and stale values stay until reused.
  void clear() {
    dense_size_ = 0;
    sparse_.clear();
    if (++gen_ != 0) return;
    // The generation wrapped: mark every slot free again, the only O(capacity) clear.
    for (Slot& s : dense_) s.gen = 0;
    gen_ = 1;
  }

  size_t size() const { return dense_size_ + sparse_.size(); }
  // Starts fetching the slot of id when it lies in the flat array.
  void prefetch(uint64_t id) const {
    if (id < dense_.size()) __builtin_prefetch(&dense_[static_cast<size_t>(id)]);
  }
  // Whether id lies in the flat array: an entry there is one indexed load away.
  bool is_dense(uint64_t id) const { return id < dense_.size(); }

 private:
  struct Slot {
    [[no_unique_address]] V value{};
    Gen gen = 0;  // the slot is in the table when this equals gen_
  };
  static constexpr uint64_t kMinSlots = 64;
  static constexpr uint64_t kWorkPerSlot = 8;

  // Grows the array to cover `id` (doubling, so that ids handed out one by one cost amortised
  // O(1)) and moves the entries of the fallback it now covers into it.
  void grow_to(uint64_t id) {
    const uint64_t wanted = std::max<uint64_t>({id + 1, uint64_t{dense_.size()} * 2, kMinSlots});
    dense_.resize(static_cast<size_t>(std::min(wanted, dense_limit_)));
    if (sparse_.size() == 0) return;
    FlatTable<uint64_t, V, IdHash> rest;
    sparse_.for_each([&](uint64_t key, V& value) {
      if (key < dense_.size()) {
        Slot& s = dense_[static_cast<size_t>(key)];
        s.gen = gen_;
        s.value = std::move(value);
        ++dense_size_;
      } else {
        *rest.insert(key).first = std::move(value);
      }
    });
    sparse_ = std::move(rest);
  }

  std::vector<Slot> dense_;
  uint64_t dense_limit_ = 0;
  uint64_t inserts_ = 0;
  Gen gen_ = 1;
  size_t dense_size_ = 0;
  FlatTable<uint64_t, V, IdHash> sparse_;
};

}  // namespace vuqra::ann
