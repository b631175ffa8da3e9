// Reading one node or edge record by id, on a read snapshot or on a write transaction (which
// sees its own pending writes). Thread-safety: runs on the thread holding the transaction.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/graph/codec.h"
#include "core/graph/model.h"
#include "core/graph/record_codec.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

// The node's record, nullopt when it has none; Encoding when the stored record does not decode.
template <StorageReadTx Tx>
Result<std::optional<NodeRecord>> get_node_in(Tx& tx, NodeId id) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> stored, tx.get(kNodesTree, id_key(id)));
  if (!stored) return std::optional<NodeRecord>();
  VUQ_ASSIGN_OR_RETURN(NodeRecord record, decode<NodeRecord>(*stored));
  return std::optional<NodeRecord>(std::move(record));
}

// The edge's record, nullopt when it has none; Encoding when the stored record does not decode.
template <StorageReadTx Tx>
Result<std::optional<EdgeRecord>> get_edge_in(Tx& tx, EdgeId id) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> stored, tx.get(kEdgesTree, id_key(id)));
  if (!stored) return std::optional<EdgeRecord>();
  VUQ_ASSIGN_OR_RETURN(EdgeRecord record, decode<EdgeRecord>(*stored));
  return std::optional<EdgeRecord>(std::move(record));
}

}  // namespace vuqra::graph
