#include "core/graph/flat_adjacency_cache.h"

#include <vector>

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
  std::lock_guard lock(mu_);
  for (;;) {
    size_t total = 0;
    auto oldest = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      total += it->second->bytes.load(std::memory_order_relaxed);
      if (it->second.get() == &slot) continue;
      if (oldest == slots_.end() || it->second->last_use.load(std::memory_order_relaxed) <
                                        oldest->second->last_use.load(std::memory_order_relaxed)) {
        oldest = it;
      }
    }
    if ((total <= budget_ && slots_.size() <= kMaxStores) || oldest == slots_.end()) return;
    slots_.erase(oldest);  // a reader holding it keeps its flat form alive until it is done
  }
}

}  // namespace vuqra::graph
