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

template <typename Slots>
std::shared_ptr<Slots> SharedGraphCaches::acquire(Shelf<Slots>& shelf, size_t width,
                                                  std::string_view tree, TreeVersion version,
                                                  uint64_t capacity) {
  std::lock_guard lock(mu_);
  auto key = std::make_pair(version.store, std::string(tree));
  auto it = shelf.find(key);
  if (it != shelf.end()) {
    Entry<Slots>& entry = it->second;
    if (version.version < entry.version) return nullptr;
    if (version.version == entry.version) {
      entry.last_use = ++clock_;
      return entry.slots;
    }
    shelf.erase(it);
  }
  if (nodes_.size() + links_.size() + vectors_.size() + link_rows_.size() >= kMaxTrees) {
    evict_oldest();
  }
  std::shared_ptr<Slots> slots = Slots::make(budget_, width, capacity);
  if (slots == nullptr) return nullptr;
  shelf.emplace(std::move(key), Entry<Slots>{version.version, slots, ++clock_});
  return slots;
}

void SharedGraphCaches::evict_oldest() {
  auto oldest_in = [](auto& shelf) {
    auto best = shelf.end();
    for (auto it = shelf.begin(); it != shelf.end(); ++it) {
      if (best == shelf.end() || it->second.last_use < best->second.last_use) best = it;
    }
    return best;
  };
  auto n = oldest_in(nodes_);
  auto l = oldest_in(links_);
  auto v = oldest_in(vectors_);
  auto r = oldest_in(link_rows_);
  const auto use = [](const auto& it, const auto& shelf) {
    return it == shelf.end() ? UINT64_MAX : it->second.last_use;
  };
  const uint64_t oldest =
      std::min({use(n, nodes_), use(l, links_), use(v, vectors_), use(r, link_rows_)});
  if (oldest == UINT64_MAX) return;
  if (use(n, nodes_) == oldest) {
    nodes_.erase(n);
  } else if (use(l, links_) == oldest) {
    links_.erase(l);
  } else if (use(v, vectors_) == oldest) {
    vectors_.erase(v);
  } else {
    link_rows_.erase(r);
  }
}

void SharedGraphCaches::release_idle() {
  std::lock_guard lock(mu_);
  // Tables are handed out only under mu_, so a count of one cannot grow while it is held.
  std::erase_if(nodes_, [](const auto& kv) { return kv.second.slots.use_count() == 1; });
  std::erase_if(links_, [](const auto& kv) { return kv.second.slots.use_count() == 1; });
  std::erase_if(vectors_, [](const auto& kv) { return kv.second.slots.use_count() == 1; });
  std::erase_if(link_rows_, [](const auto& kv) { return kv.second.slots.use_count() == 1; });
}

}  // namespace vuqra::ann
