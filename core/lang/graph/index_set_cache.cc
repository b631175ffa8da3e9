/*
 * Keeps the sets in a short list that is scanned under one mutex: lookups compare the whole
 * TreeVersion, while keeping a set looks for an entry of the same store to replace.
 */
#include "core/lang/graph/index_set_cache.h"

#include <algorithm>

namespace vuqra::lang::graph {

IndexSetCache& IndexSetCache::global() {
  static IndexSetCache cache;
  return cache;
}

std::shared_ptr<const IndexSet> IndexSetCache::find(const TreeVersion& version) const {
  std::lock_guard lock(mu_);
  for (const auto& [kept_version, set] : kept_) {
    if (kept_version == version) return set;
  }
  return nullptr;
}

void IndexSetCache::keep(const TreeVersion& version, std::shared_ptr<const IndexSet> set) {
  std::lock_guard lock(mu_);
  const auto same_store = std::find_if(kept_.begin(), kept_.end(), [&](const auto& entry) {
    return entry.first.store == version.store;
  });
  if (same_store != kept_.end()) {
    // A reader of an older snapshot does not displace the newer set.
    if (same_store->first.version > version.version) return;
    kept_.erase(same_store);
  } else if (kept_.size() >= kMaxStores) {
    // Lookups do not reorder the list, so the front is the set kept longest ago, even if it is
    // still read often.
    kept_.erase(kept_.begin());
  }
  kept_.emplace_back(version, std::move(set));
}

}  // namespace vuqra::lang::graph
