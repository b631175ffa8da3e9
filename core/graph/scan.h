// The graph's reads of key ranges: one walk over a range through the storage cursor, and on it
// the prefix scan, the prefix delete and the full read of the node tree. Every scan is
// materialised as a list before it is used, so callers may write to the tree afterwards.
// Thread-safety: runs on the thread holding the transaction; no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/codec.h"
#include "core/graph/index_keys.h"
#include "core/graph/model.h"
#include "core/graph/record_codec.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

// Calls `visit(key, value) -> Status` for each pair between the bounds, ascending, with the views
// the cursor lends: valid only during the call, so a visit copies what it keeps. The first storage
// error or failing visit ends the walk with it.
template <StorageReadTx Tx, typename Visit>
Status for_each_in_range(Tx& tx, std::string_view tree, const Bound& lower, const Bound& upper,
                         Visit&& visit) {
  auto cursor = tx.scan(tree, lower, upper);
  while (std::optional<ScanItem> item = cursor.next()) {
    if (!item->ok()) return std::move(*item).error();
    const KeyValueView& pair = item->value();
    VUQ_TRY(visit(pair.key, pair.value));
  }
  return ok_status();
}

// The keys between the bounds, ascending, values dropped.
template <StorageReadTx Tx>
Result<std::vector<std::string>> read_keys(Tx& tx, std::string_view tree, const Bound& lower,
                                           const Bound& upper) {
  std::vector<std::string> keys;
  VUQ_TRY(for_each_in_range(tx, tree, lower, upper,
                            [&](std::string_view key, std::string_view) -> Status {
                              keys.emplace_back(key);
                              return ok_status();
                            }));
  return keys;
}

// The range of the keys that begin with `prefix`: from the prefix, included, to its successor,
// excluded, or unbounded when it has none (so an empty prefix covers the whole tree).
inline std::pair<Bound, Bound> prefix_bounds(std::string_view prefix) {
  std::optional<std::string> end = prefix_end(prefix);
  Bound upper = end ? Bound(Excluded{std::move(*end)}) : Bound(Unbounded{});
  return {Included{std::string(prefix)}, std::move(upper)};
}

// The keys of `tree` that begin with `prefix`, ascending.
template <StorageReadTx Tx>
Result<std::vector<std::string>> scan_prefix(Tx& tx, std::string_view tree,
                                             std::string_view prefix) {
  const auto [lower, upper] = prefix_bounds(prefix);
  return read_keys(tx, tree, lower, upper);
}

// Deletes every key of `tree` that begins with `prefix`, in ascending order.
template <StorageWriteTx Tx>
Status clear_prefix(Tx& tx, std::string_view tree, std::string_view prefix) {
  VUQ_ASSIGN_OR_RETURN(std::vector<std::string> keys, scan_prefix(tx, tree, prefix));
  for (std::string& key : keys) tx.del(tree, std::move(key));
  return ok_status();
}

// Every node with its record, ascending by id. Encoding "invalid node key length" for a key that
// is not 8 bytes, or the decoder's message for a record that does not decode.
template <StorageReadTx Tx>
Result<std::vector<std::pair<NodeId, NodeRecord>>> scan_all_nodes(Tx& tx) {
  std::vector<std::pair<NodeId, NodeRecord>> nodes;
  VUQ_TRY(for_each_in_range(tx, kNodesTree, Unbounded{}, Unbounded{},
                            [&](std::string_view key, std::string_view value) -> Status {
                              VUQ_ASSIGN_OR_RETURN(const NodeId id, decode_node_id(key));
                              VUQ_ASSIGN_OR_RETURN(NodeRecord record, decode<NodeRecord>(value));
                              nodes.emplace_back(id, std::move(record));
                              return ok_status();
                            }));
  return nodes;
}

}  // namespace vuqra::graph
