// The property indexes a graph query's plan may use, kept per committed state: the registry is
// read once per version of the meta tree and shared by every query reading that version, instead
// of being scanned before each query's first match. A reader that names no version (pending
// writes to the meta tree, an engine without versions) reads the registry itself.
// Thread-safety: safe from any thread; a kept set is immutable and shared.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/graph/codec.h"
#include "core/graph/registry.h"
#include "core/lang/graph/plan.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::graph {

class IndexSetCache {
 public:
  // Stores whose newest set is kept at once; one more drops the least recently kept.
  static constexpr size_t kMaxStores = 8;

  static IndexSetCache& global();

  // The set kept for exactly `version`, or null.
  std::shared_ptr<const IndexSet> find(const TreeVersion& version) const;
  // Keeps `set` as its store's set, in place of the one kept for an older version.
  void keep(const TreeVersion& version, std::shared_ptr<const IndexSet> set);

 private:
  mutable std::mutex mu_;
  // Per store, its newest set; the most recently kept last. Guarded by mu_.
  std::vector<std::pair<TreeVersion, std::shared_ptr<const IndexSet>>> kept_;
};

// The (label, property) pairs with a property index in the state `tx` reads.
template <StorageReadTx Tx>
Result<std::shared_ptr<const IndexSet>> property_index_set(Tx& tx) {
  std::optional<TreeVersion> version;
  if constexpr (StorageTreeVersions<Tx>) version = tx.tree_version(::vuqra::graph::kMetaTree);
  if (version) {
    if (std::shared_ptr<const IndexSet> set = IndexSetCache::global().find(*version)) return set;
  }
  VUQ_ASSIGN_OR_RETURN(const std::vector<::vuqra::graph::PropertyIndex> indexes,
                       ::vuqra::graph::property_indexes_in(tx));
  auto set = std::make_shared<const IndexSet>(index_set(indexes));
  if (version) IndexSetCache::global().keep(*version, set);
  return set;
}

}  // namespace vuqra::lang::graph
