/*
 * Hands out one slot per store and tree, and evicts others once a table has been stored. The map
 * lock is released before get takes the slot's lock, so a build does not block lookups of other
 * trees.
 */
#include "core/relational/search/length_table_cache.h"

#include "core/budget_eviction.h"

namespace vuqra::fulltext {

LengthTableCache& LengthTableCache::global() {
  static LengthTableCache cache(kDefaultBudget);
  return cache;
}

std::shared_ptr<LengthTableCache::Slot> LengthTableCache::slot_of(uint64_t store,
                                                                  std::string_view tree) {
  std::lock_guard lock(mu_);
  std::shared_ptr<Slot>& slot = slots_[std::make_pair(store, std::string(tree))];
  if (slot == nullptr) slot = std::make_shared<Slot>();
  slot->last_use.store(++clock_, std::memory_order_relaxed);
  return slot;
}

void LengthTableCache::kept(Slot& slot, size_t bytes) {
  slot.bytes.store(bytes, std::memory_order_relaxed);
  // Taken while get still holds the slot's own lock, so the order is slot first, then map.
  std::lock_guard lock(mu_);
  evict_over_budget(slots_, slot, budget_, kMaxTrees);
}

}  // namespace vuqra::fulltext
