// SharedGraphCaches: decoded node records and neighbour lists of vector indexes, one table per
// version of each stored tree (as the engine names it), shared by every search that reads that
// version. A commit that writes a tree gives it a new version, so a table never serves a state it
// was not filled from. Memory is bounded by one CacheBudget over all tables. Thread-safety: safe
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/relational/ann/cache_budget.h"
#include "core/relational/ann/level.h"
#include "core/relational/ann/node_codec.h"
#include "core/relational/ann/shared_rows.h"
#include "core/relational/ann/shared_slots.h"
#include "core/storage.h"

namespace vuqra::ann {

struct NodeHeapBytes {
  size_t operator()(const Node& n) const {
    return n.vector.capacity() * sizeof(float) +
           (n.pk.capacity() > kInlinePk ? n.pk.capacity() : 0);
  }
  // What std::string holds without a buffer of its own (libstdc++).
  static constexpr size_t kInlinePk = 15;
};
struct LinksHeapBytes {
  size_t operator()(const std::vector<uint64_t>& ids) const {
    return ids.capacity() * sizeof(uint64_t);
  }
};

// Node records by id (one lane); neighbour lists by (level, id), a lane per level.
using NodeSlots = SharedSlots<Node, NodeHeapBytes>;
using LinkSlots = SharedSlots<std::vector<uint64_t>, LinksHeapBytes>;
inline constexpr size_t kLinkLanes = size_t{kMaxLevel} + 1;

class SharedGraphCaches {
 public:
  // Enough for the decoded graph of a few hundred thousand 128-dimensional vectors.
  static constexpr size_t kDefaultBudget = size_t{256} << 20;
  // Trees with a table at once, over all engines and indexes.
  static constexpr size_t kMaxTrees = 64;

  explicit SharedGraphCaches(size_t budget_bytes)
      : budget_(std::make_shared<CacheBudget>(budget_bytes)) {}
  SharedGraphCaches(const SharedGraphCaches&) = delete;
  SharedGraphCaches& operator=(const SharedGraphCaches&) = delete;

  // The process's instance, with kDefaultBudget.
  static SharedGraphCaches& global();

  // The table of `tree` at `version` for ids below `capacity`: the one kept, or a new one when
  // none is kept or the kept one is of an older version (which then goes). Null for a version
  // older than the kept one, and when the budget cannot hold a new table.
  std::shared_ptr<NodeSlots> nodes(std::string_view tree, TreeVersion version, uint64_t capacity);
  std::shared_ptr<LinkSlots> links(std::string_view tree, TreeVersion version, uint64_t capacity);
  // The flat vectors of the node tree `tree` at `version`, `dim` floats each, alike.
  std::shared_ptr<SharedVectors> vectors(std::string_view tree, TreeVersion version,
                                         uint64_t capacity, size_t dim);
  // The level-0 lists of the link tree `tree` at `version` in rows of `width` items, alike.
  std::shared_ptr<SharedLinkRows> link_rows(std::string_view tree, TreeVersion version,
                                            uint64_t capacity, size_t width);
  // The pk keys of the node tree `tree` at `version` in rows of `width` bytes, alike.
  std::shared_ptr<SharedKeys> keys(std::string_view tree, TreeVersion version, uint64_t capacity,
                                   size_t width);

  // Drops every kept table that no one else holds: called when the budget refused a value, so
  // that tables of indexes no longer searched give their memory to the ones in use.
  void release_idle();

  const CacheBudget& budget() const { return *budget_; }

 private:
  template <typename Slots>
  struct Entry {
    uint64_t version = 0;
    std::shared_ptr<Slots> slots;
    uint64_t last_use = 0;
  };
  template <typename Slots>
  using Shelf = std::map<std::pair<uint64_t, std::string>, Entry<Slots>>;

  // `width`: the lanes of a slot table, the vector length of a vector table.
  template <typename Slots>
  std::shared_ptr<Slots> acquire(Shelf<Slots>& shelf, size_t width, std::string_view tree,
                                 TreeVersion version, uint64_t capacity);
  // Calls fn on every shelf. Needs mu_.
  template <typename Fn>
  void for_each_shelf(Fn&& fn) {
    fn(nodes_);
    fn(links_);
    fn(vectors_);
    fn(link_rows_);
    fn(keys_);
  }
  // Drops the least recently used table of all shelves. Needs mu_.
  void evict_oldest();

  const std::shared_ptr<CacheBudget> budget_;
  std::mutex mu_;
  Shelf<NodeSlots> nodes_;           // Guarded by mu_.
  Shelf<LinkSlots> links_;           // Guarded by mu_.
  Shelf<SharedVectors> vectors_;     // Guarded by mu_.
  Shelf<SharedLinkRows> link_rows_;  // Guarded by mu_.
  Shelf<SharedKeys> keys_;           // Guarded by mu_.
  uint64_t clock_ = 0;               // Guarded by mu_.
};

}  // namespace vuqra::ann
