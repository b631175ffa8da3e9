/*
 * Hands out shared tables of decoded data, one per stored tree and kind, each tied to one version
 * of its tree. The getters differ only in the shelf and the width they pass; acquire then reuses,
 * refuses or replaces a table under mu_. Callers share ownership with the shelf, so erasing an
 * entry only ends the sharing, and the table's bytes return to the budget when its last holder
 * lets go. One clock_ runs over all shelves, which makes last uses comparable when a table must be
 * evicted.
 */
#include "core/relational/ann/shared_graph_caches.h"

#include <algorithm>
#include <cstdint>

namespace vuqra::ann {

SharedGraphCaches& SharedGraphCaches::global() {
  // Tables hold their budget themselves, so any outliving this instance stay sound.
  static SharedGraphCaches caches(kDefaultBudget);
  return caches;
}

std::shared_ptr<NodeSlots> SharedGraphCaches::nodes(std::string_view tree, TreeVersion version,
                                                    uint64_t capacity) {
  return acquire(nodes_, 1, tree, version, capacity);
}

std::shared_ptr<LinkSlots> SharedGraphCaches::links(std::string_view tree, TreeVersion version,
                                                    uint64_t capacity) {
  return acquire(links_, kLinkLanes, tree, version, capacity);
}

std::shared_ptr<SharedVectors> SharedGraphCaches::vectors(std::string_view tree,
                                                          TreeVersion version, uint64_t capacity,
                                                          size_t dim) {
  return acquire(vectors_, dim, tree, version, capacity);
}

std::shared_ptr<SharedLinkRows> SharedGraphCaches::link_rows(std::string_view tree,
                                                             TreeVersion version, uint64_t capacity,
                                                             size_t width) {
  return acquire(link_rows_, width, tree, version, capacity);
}

std::shared_ptr<SharedKeys> SharedGraphCaches::keys(std::string_view tree, TreeVersion version,
                                                    uint64_t capacity, size_t width) {
  return acquire(keys_, width, tree, version, capacity);
}

template <typename Slots>
std::shared_ptr<Slots> SharedGraphCaches::acquire(Shelf<Slots>& shelf, size_t width,
                                                  std::string_view tree, TreeVersion version,
                                                  uint64_t capacity) {
  std::lock_guard lock(mu_);
  auto key = std::make_pair(version.store, std::string(tree));
  auto it = shelf.find(key);
  if (it != shelf.end()) {
    Entry<Slots>& entry = it->second;
    // A reader of an older snapshot goes without a table instead of replacing the newer one: with
    // version 9 kept, a request for 5 gets null. Otherwise readers of two versions would keep
    // throwing out each other's tables.
    if (version.version < entry.version) return nullptr;
    if (version.version == entry.version) {
      entry.last_use = ++clock_;
      return entry.slots;
    }
    // Goes before the new table is made, so that its bytes, if no one else holds it, are free
    // again when make charges the budget.
    shelf.erase(it);
  }
  size_t trees = 0;
  for_each_shelf([&](const auto& s) { trees += s.size(); });
  // Checked before the insertion: with 64 tables kept, one goes and the new one brings the total
  // back to 64.
  if (trees >= kMaxTrees) evict_oldest();
  std::shared_ptr<Slots> slots = Slots::make(budget_, width, capacity);
  if (slots == nullptr) return nullptr;
  shelf.emplace(std::move(key), Entry<Slots>{version.version, slots, ++clock_});
  return slots;
}

void SharedGraphCaches::evict_oldest() {
  uint64_t oldest = UINT64_MAX;
  for_each_shelf([&](const auto& shelf) {
    for (const auto& kv : shelf) oldest = std::min(oldest, kv.second.last_use);
  });
  if (oldest == UINT64_MAX) return;
  // Uses are counted over all shelves, so exactly one table has the oldest.
  for_each_shelf([&](auto& shelf) {
    std::erase_if(shelf, [&](const auto& kv) { return kv.second.last_use == oldest; });
  });
}

void SharedGraphCaches::release_idle() {
  std::lock_guard lock(mu_);
  // Tables are handed out only under mu_, so a count of one cannot grow while it is held.
  for_each_shelf([](auto& shelf) {
    // The one reference left is the shelf's own.
    std::erase_if(shelf, [](const auto& kv) { return kv.second.slots.use_count() == 1; });
  });
}

}  // namespace vuqra::ann
