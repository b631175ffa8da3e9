// Breadth-first traversal: the nodes reachable from a start within a number of hops, each with the
// edge and parent through which it was first reached, in discovery order; and its builder
// TraversalOnTx. Reads only. Thread-safety: runs on the thread holding the transaction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/flat_adjacency.h"
#include "core/graph/flat_adjacency_cache.h"
#include "core/graph/flat_traversal.h"
#include "core/graph/model.h"
#include "core/graph/neighbors.h"
#include "core/graph/node_index.h"
#include "core/graph/reads.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

// One hit of a traversal. The start has depth 0 and neither via edge nor parent.
struct TraversedNode {
  NodeId node;
  uint32_t depth = 0;
  std::optional<EdgeId> via_edge;
  std::optional<NodeId> parent;
  friend bool operator==(const TraversedNode&, const TraversedNode&) = default;
};

namespace detail {

// Appends the node's neighbours as neighbors_for_traversal lists them.
template <StorageReadTx Tx>
Status append_neighbors_for_traversal(Tx& tx, NodeId node, Direction direction,
                                      const std::optional<std::vector<std::string>>& edge_types,
                                      std::vector<NeighborPair>& out) {
  const auto add_side = [&](Direction side) -> Status {
    const std::string_view tree = side == Direction::Out ? kAdjOutTree : kAdjInTree;
    if (!edge_types) {
      return for_each_adjacency_of(tx, tree, node, [&](const AdjKeyView& adj) -> Status {
        out.push_back(NeighborPair{adj.other, adj.edge});
        return ok_status();
      });
    }
    for (const std::string& type : *edge_types) {
      VUQ_ASSIGN_OR_RETURN(const std::vector<NeighborPair> pairs,
                           neighbors_of_type(tx, tree, node, type));
      out.insert(out.end(), pairs.begin(), pairs.end());
    }
    return ok_status();
  };
  if (direction != Direction::In) VUQ_TRY(add_side(Direction::Out));
  if (direction != Direction::Out) VUQ_TRY(add_side(Direction::In));
  return ok_status();
}

// Room a traversal's result may keep unused beyond its own size. A walk sizes its room from the
// entries it will read; where most of them lead back to nodes already visited, the rest is given
// back (one copy) instead of being held with the result.
inline constexpr size_t kKeptSpareBytes = size_t{64} << 10;

// The hits as a list (TraversalHits), grown at most once per expect().
struct TraversalList {
  std::vector<TraversedNode> hits;

  std::vector<TraversedNode> take() && {
    const size_t spare = (hits.capacity() - hits.size()) * sizeof(TraversedNode);
    if (spare > std::max(hits.size() * sizeof(TraversedNode), kKeptSpareBytes)) {
      hits.shrink_to_fit();
    }
    return std::move(hits);
  }

  void start(NodeId node) { hits.push_back(TraversedNode{node, 0, std::nullopt, std::nullopt}); }
  void expect(size_t n) {
    if (hits.capacity() - hits.size() < n)
      hits.reserve(std::max(hits.size() + n, 2 * hits.capacity()));
  }
  void reach(NodeId node, uint32_t depth, EdgeId via, NodeId parent) {
    hits.push_back(TraversedNode{node, depth, via, parent});
  }
};

}  // namespace detail

// The node's neighbours for one traversal step: Both lists Out then In. Without a type list every
// entry of the tree in key order; with one, each listed type's neighbours in list order (a type
// listed twice contributes twice; an empty list gives nothing).
template <StorageReadTx Tx>
Result<std::vector<NeighborPair>> neighbors_for_traversal(
    Tx& tx, NodeId node, Direction direction,
    const std::optional<std::vector<std::string>>& edge_types) {
  std::vector<NeighborPair> out;
  VUQ_TRY(detail::append_neighbors_for_traversal(tx, node, direction, edge_types, out));
  return out;
}

// Breadth-first from `start` up to `max_depth` hops, each hit handed to `hits` in discovery order
// (see detail::TraversalHits); on an error some hits may have been handed over already. The start
// is emitted and expanded whether or not it exists and whatever its label. With a label filter a
// newly reached neighbour is read and kept only when present with exactly that label; one that is
// skipped stays visited, so it is never reconsidered along another path. The first edge that
// reaches a node wins (for Both an out-edge before an in-edge).
template <StorageReadTx Tx, detail::TraversalHits Hits>
Status traverse_into(Tx& tx, NodeId start, Direction direction,
                     const std::optional<std::vector<std::string>>& edge_types,
                     const std::optional<std::string>& node_label, uint32_t max_depth, Hits& hits) {
  if (const std::shared_ptr<const FlatAdjacency> flat = flat_adjacency_for(tx)) {
    if (detail::walk_flat_traversal(*flat, start, direction, edge_types, node_label, max_depth,
                                    hits)) {
      return ok_status();
    }
  }
  detail::NodeIndex visited;
  std::deque<std::pair<NodeId, uint32_t>> queue;
  visited.insert(start.value);
  queue.emplace_back(start, 0);
  hits.start(start);
  std::vector<NeighborPair> neighbors;  // one node's neighbours, the buffer reused
  while (!queue.empty()) {
    const auto [node, depth] = queue.front();
    queue.pop_front();
    if (depth >= max_depth) continue;
    neighbors.clear();
    VUQ_TRY(detail::append_neighbors_for_traversal(tx, node, direction, edge_types, neighbors));
    hits.expect(neighbors.size());
    for (const NeighborPair& pair : neighbors) {
      if (!visited.insert(pair.neighbor.value).second) continue;
      if (node_label) {
        VUQ_ASSIGN_OR_RETURN(const std::optional<NodeRecord> record,
                             get_node_in(tx, pair.neighbor));
        if (!record || record->label != *node_label) continue;
      }
      queue.emplace_back(pair.neighbor, depth + 1);
      hits.reach(pair.neighbor, depth + 1, pair.edge, node);
    }
  }
  return ok_status();
}

// traverse_into, its hits as a list.
template <StorageReadTx Tx>
Result<std::vector<TraversedNode>> traverse_in(
    Tx& tx, NodeId start, Direction direction,
    const std::optional<std::vector<std::string>>& edge_types,
    const std::optional<std::string>& node_label, uint32_t max_depth) {
  detail::TraversalList list;
  VUQ_TRY(traverse_into(tx, start, direction, edge_types, node_label, max_depth, list));
  return std::move(list).take();
}

// Builds one traversal over a borrowed read transaction. The caller sets start, direction,
// max_depth and node_label directly; filter_edge_types replaces the edge-type list (unset: every
// type; set but empty: no edge). Direction and max_depth have no meaningful default: set both.
template <StorageReadTx Tx>
class TraversalOnTx {
 public:
  explicit TraversalOnTx(Tx& tx) : tx_(&tx) {}

  TraversalOnTx& filter_edge_types(std::span<const std::string> types) {
    edge_types_.emplace(types.begin(), types.end());
    return *this;
  }

  // Encoding "traversal requires .start(id)" when no start was set.
  Result<std::vector<TraversedNode>> run() && {
    if (!start) return VuqError::encoding("traversal requires .start(id)");
    return traverse_in(*tx_, *start, direction, edge_types_, node_label, max_depth);
  }

  std::optional<NodeId> start;
  Direction direction = Direction::Out;
  uint32_t max_depth = 0;
  std::optional<std::string> node_label;

 private:
  Tx* tx_;
  std::optional<std::vector<std::string>> edge_types_;
};

}  // namespace vuqra::graph
