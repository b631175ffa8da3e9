/*
 * Finds or makes each store's slot, stamping its use, and evicts over budget once get() has built
 * a flat form.
 */
#include "core/graph/flat_adjacency_cache.h"

#include "core/budget_eviction.h"

namespace vuqra::graph {

FlatAdjacencyCache& FlatAdjacencyCache::global() {
  static FlatAdjacencyCache cache(kDefaultBudget);
  return cache;
}

std::shared_ptr<FlatAdjacencyCache::Slot> FlatAdjacencyCache::slot_of(uint64_t store) {
  std::lock_guard lock(mu_);
  std::shared_ptr<Slot>& slot = slots_[store];
  if (slot == nullptr) slot = std::make_shared<Slot>();
  slot->last_use.store(++clock_, std::memory_order_relaxed);
  return slot;
}

void FlatAdjacencyCache::kept(Slot& slot, size_t bytes) {
  slot.bytes.store(bytes, std::memory_order_relaxed);
  // get() still holds the slot's mutex here, so code running under mu_ must not wait for a slot's
  // mutex.
  std::lock_guard lock(mu_);
  evict_over_budget(slots_, slot, budget_, kMaxStores);
}

}  // namespace vuqra::graph
