// FlatAdjacencyCache: the flat adjacency of each storage engine instance for the newest versions
// of its graph trees that a read has asked for, built once per version and shared by every reader
// of that version. A reader whose trees have another version never sees it: it gets a fresh one,
// or none (a snapshot older than the kept one, a graph over budget, a key that does not split),
// and then reads storage. Thread-safety: safe from any thread; a build runs under its store's
// lock, so concurrent readers of one version wait for one build.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/graph/flat_adjacency.h"
#include "core/graph/model.h"
#include "core/storage.h"

namespace vuqra::graph {

// The versions of the trees a flat adjacency is built from.
struct FlatKey {
  TreeVersion nodes;
  TreeVersion out;
  TreeVersion in;
  std::optional<TreeVersion> labels;  // the label index, when it has entries
  friend bool operator==(const FlatKey&, const FlatKey&) = default;
};

class FlatAdjacencyCache {
 public:
  // Flat forms kept at once over every engine instance, in bytes of their arrays; a graph whose
  // flat form alone would pass it is never flattened.
  static constexpr size_t kDefaultBudget = size_t{1} << 30;
  static constexpr size_t kMaxStores = 8;

  explicit FlatAdjacencyCache(size_t budget_bytes) : budget_(budget_bytes) {}
  FlatAdjacencyCache(const FlatAdjacencyCache&) = delete;
  FlatAdjacencyCache& operator=(const FlatAdjacencyCache&) = delete;

  static FlatAdjacencyCache& global();

  size_t budget() const { return budget_; }

  // The flat form for `key`: the one kept, or what `build() -> std::unique_ptr<FlatAdjacency>`
  // makes (kept even when null, so a graph that cannot be flattened is not read again for the
  // same versions). Null for a key older than the one kept, and for the first read of a key:
  // a version is flattened when a second read asks for it, so a workload that changes the
  // graph between single queries keeps reading storage instead of copying the whole graph
  // after every commit.
  template <typename Build>
  std::shared_ptr<const FlatAdjacency> get(const FlatKey& key, Build&& build) {
    const std::shared_ptr<Slot> slot = slot_of(key.nodes.store);
    std::lock_guard lock(slot->mu);
    if (slot->key == key) return slot->flat;
    if (slot->key && older(key, *slot->key)) return nullptr;
    if (slot->asked != key) {
      slot->asked = key;
      return nullptr;
    }
    std::shared_ptr<const FlatAdjacency> flat(build());
    slot->key = key;
    slot->flat = flat;
    kept(*slot, flat == nullptr ? 0 : flat->bytes());
    return flat;
  }

 private:
  struct Slot {
    std::mutex mu;
    std::optional<FlatKey> key;                 // Guarded by mu.
    std::optional<FlatKey> asked;               // the last key read once, not built; guarded by mu
    std::shared_ptr<const FlatAdjacency> flat;  // Guarded by mu.
    std::atomic<size_t> bytes{0};
    std::atomic<uint64_t> last_use{0};
  };

  // Every version of `a` at most that of `b`: a snapshot taken before the kept one.
  static bool older(const FlatKey& a, const FlatKey& b) {
    return a.nodes.version <= b.nodes.version && a.out.version <= b.out.version &&
           a.in.version <= b.in.version &&
           (!a.labels || !b.labels || a.labels->version <= b.labels->version);
  }
  std::shared_ptr<Slot> slot_of(uint64_t store);
  // Records the slot's new size and drops the least recently used other slots while the total
  // passes the budget or too many stores are kept.
  void kept(Slot& slot, size_t bytes);

  const size_t budget_;
  std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<Slot>> slots_;  // Guarded by mu_.
  uint64_t clock_ = 0;                               // Guarded by mu_.
};

// The flat adjacency for what `tx` reads, or null when the engine names no versions, the reader
// has pending writes to the graph's trees, or none can be had (see FlatAdjacencyCache::get).
template <StorageReadTx Tx>
std::shared_ptr<const FlatAdjacency> flat_adjacency_for(Tx& tx) {
  if constexpr (StorageTreeVersions<Tx>) {
    const std::optional<TreeVersion> nodes = tx.tree_version(kNodesTree);
    const std::optional<TreeVersion> out = tx.tree_version(kAdjOutTree);
    const std::optional<TreeVersion> in = tx.tree_version(kAdjInTree);
    if (!nodes || !out || !in) return nullptr;
    const std::optional<TreeVersion> labels = tx.tree_version(kNodeLabelsTree);
    FlatAdjacencyCache& cache = FlatAdjacencyCache::global();
    return cache.get(FlatKey{*nodes, *out, *in, labels},
                     [&] { return build_flat_adjacency(tx, cache.budget(), labels.has_value()); });
  } else {
    return nullptr;
  }
}

}  // namespace vuqra::graph
