// LengthTableCache: the decoded document lengths of each full-text index, for the newest version
// of its length tree that a search has asked for (see DecodedTreeCache).
// Thread-safety: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/relational/fulltext/decoded_tree_cache.h"
#include "core/relational/fulltext/length_table.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::fulltext {

class LengthTableCache : public DecodedTreeCache<LengthTable, uint64_t> {
 public:
  // Tables kept at once over every index and engine instance, in bytes of their arrays; a tree
  // whose table alone would pass it is never decoded.
  static constexpr size_t kDefaultBudget = size_t{256} << 20;
  static constexpr size_t kMaxTrees = 64;

  explicit LengthTableCache(size_t budget_bytes) : DecodedTreeCache(budget_bytes, kMaxTrees) {}

  static LengthTableCache& global();

  // The table of `tree` at `version` (see DecodedTreeCache::get).
  template <typename Build>
  std::shared_ptr<const LengthTable> get(const TreeVersion& version, std::string_view tree,
                                         bool eager, Build&& build) {
    return DecodedTreeCache::get(version.store, tree, version.version, eager,
                                 std::forward<Build>(build));
  }
};

// The length table for what `tx` reads of `tree`, or null when the engine names no version, the
// reader has pending writes to the tree, or none can be had (see DecodedTreeCache::get). A search
// about to read at least one length in kEagerShare of the tree's entries builds one at once.
inline constexpr uint64_t kEagerShare = 32;
template <StorageReadTx Tx>
std::shared_ptr<const LengthTable> length_table_for(Tx& tx, std::string_view tree, uint64_t reads,
                                                    uint64_t entries, LengthTableCache& cache) {
  if constexpr (StorageTreeVersions<Tx>) {
    const std::optional<TreeVersion> version = tx.tree_version(tree);
    if (!version) return nullptr;
    return cache.get(*version, tree, reads >= entries / kEagerShare,
                     [&] { return read_length_table(tx, tree, cache.budget()); });
  } else {
    return nullptr;
  }
}

}  // namespace vuqra::fulltext
