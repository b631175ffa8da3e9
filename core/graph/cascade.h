// Cascading deletion: a root node and everything reachable from it along outgoing edges of one
// containment type, deleted deepest first in the caller's write transaction.
// Thread-safety: runs on the thread holding the store's single write transaction.
#pragma once

#include <deque>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/graph/model.h"
#include "core/graph/neighbors.h"
#include "core/graph/ops.h"
#include "core/graph/reads.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

// Deletes the root and every node reachable from it over outgoing `containment` edges (no depth
// limit; other types and incoming edges are not followed), each with all its edges and index
// entries. Gives the deleted ids breadth-first, root first; they are deleted in the reverse order,
// so the root goes last. NotFound for an absent root, with nothing deleted. An error midway leaves
// earlier deletions pending for the caller to discard.
template <StorageWriteTx Tx>
Result<std::vector<NodeId>> cascade_delete_in(Tx& tx, NodeId root, std::string_view containment) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<NodeRecord> record, get_node_in(tx, root));
  if (!record) return VuqError::not_found();
  std::vector<NodeId> order;
  std::unordered_set<uint64_t> visited{root.value};
  std::deque<NodeId> queue{root};
  while (!queue.empty()) {
    const NodeId node = queue.front();
    queue.pop_front();
    order.push_back(node);
    VUQ_ASSIGN_OR_RETURN(const std::vector<NeighborPair> children,
                         detail::neighbors_of_type(tx, kAdjOutTree, node, containment));
    for (const NeighborPair& child : children) {
      if (visited.insert(child.neighbor.value).second) queue.push_back(child.neighbor);
    }
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) VUQ_TRY(delete_node_in(tx, *it));
  return order;
}

}  // namespace vuqra::graph
