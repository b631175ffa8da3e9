#include "core/relational/search/length_table_cache.h"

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
    if ((total <= budget_ && slots_.size() <= kMaxTrees) || oldest == slots_.end()) return;
    slots_.erase(oldest);  // a search holding its table keeps it alive until it is done
  }
}

}  // namespace vuqra::fulltext
