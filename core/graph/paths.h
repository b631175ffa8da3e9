// Point-to-point path searches: fewest edges (breadth-first, the target tested when discovered)
// and lowest total weight (Dijkstra over a numeric edge property). Both read only and have no
// depth limit. Thread-safety: runs on the thread holding the transaction; no lock of its own.
#pragma once

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/flat_adjacency.h"
#include "core/graph/flat_adjacency_cache.h"
#include "core/graph/model.h"
#include "core/graph/neighbors.h"
#include "core/graph/node_index.h"
#include "core/graph/reads.h"
#include "core/graph/record_codec.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra::graph {

// One step of a path. The start has neither via edge nor type; every later step has both. The
// via edge keeps its stored orientation, so a step reached against an edge's direction names an
// edge that points from this step's node to the previous one.
struct PathStep {
  NodeId node;
  std::optional<EdgeId> via_edge;
  std::optional<std::string> edge_type;
  friend bool operator==(const PathStep&, const PathStep&) = default;
};

// The steps from the start to the target.
struct PathResult {
  std::vector<PathStep> steps;

  std::vector<NodeId> nodes() const;
  // The via edge of every step but the start.
  std::vector<EdgeId> edges() const;
  friend bool operator==(const PathResult&, const PathResult&) = default;
};

struct WeightedPath {
  PathResult path;
  double cost = 0;
};

// A number as the weight messages print it: the shortest decimal that reads back as the same
// value, never with an exponent; "inf", "-inf" and "NaN" for the non-finite values.
std::string format_weight_number(double value);

// Encoding "default edge weight must be finite and >= 0, got {}" unless `weight` is finite and
// not below zero (negative zero passes).
Status check_default_weight(double weight);

namespace detail {

struct PathParent {
  NodeId previous;
  EdgeId edge;
  std::string edge_type;
};
using ParentMap = std::unordered_map<uint64_t, PathParent>;

// Follows the parents back from the target. A reached node without a parent means the search
// broke its own bookkeeping: an internal failure.
PathResult build_path(NodeId start, NodeId target, const ParentMap& parents);

// The weight of one examined edge: its weight property's value as a number (Int converted, Float
// as is), else the default (null: the record or the property is absent). Encoding "edge {} has
// invalid weight {} (must be finite and >= 0)" for a weight that is not finite or is below zero.
Result<double> property_weight(EdgeId edge, const PropValue* value, double default_weight);

// The weight of one examined edge read from storage: only its weight property is decoded.
template <StorageReadTx Tx>
Result<double> stored_edge_weight(Tx& tx, EdgeId edge, std::string_view property,
                                  double default_weight) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> stored, tx.get(kEdgesTree, id_key(edge)));
  if (!stored) return property_weight(edge, nullptr, default_weight);
  VUQ_ASSIGN_OR_RETURN(const std::optional<PropValue> value,
                       decode_edge_property(*stored, property));
  return property_weight(edge, value ? &*value : nullptr, default_weight);
}

// IEEE 754 total order on costs.
inline bool cost_less(double a, double b) { return std::strong_order(a, b) < 0; }

// How a search last reached a node it numbered (see NodeIndex): the parent by its number.
struct ReachedBy {
  uint64_t previous = 0;
  EdgeId edge;
  std::string edge_type;
};

// The path from number 0 (the start) to number `target`; `nodes` names each number's node and
// `reached_by` holds each reached number's step (the start's entry is unused).
PathResult build_numbered_path(const std::vector<NodeId>& nodes,
                               const std::vector<ReachedBy>& reached_by, uint64_t target);

// Appends the node's adjacency entries as neighbors_for_path lists them.
template <StorageReadTx Tx>
Status append_neighbors_for_path(Tx& tx, NodeId node, Direction direction,
                                 const std::optional<std::vector<std::string>>& edge_types,
                                 std::vector<TypedNeighbor>& out) {
  const auto add_tree = [&](std::string_view tree) -> Status {
    return for_each_adjacency_of(tx, tree, node, [&](const AdjKeyView& adj) -> Status {
      if (edge_types &&
          std::find(edge_types->begin(), edge_types->end(), adj.edge_type) == edge_types->end()) {
        return ok_status();
      }
      out.push_back(TypedNeighbor{std::string(adj.edge_type), adj.other, adj.edge});
      return ok_status();
    });
  };
  if (direction != Direction::In) VUQ_TRY(add_tree(kAdjOutTree));
  if (direction != Direction::Out) VUQ_TRY(add_tree(kAdjInTree));
  return ok_status();
}

// How a flat walk reached a node: the node it came from (as the walk numbers nodes) and the
// entry it took.
struct FlatReached {
  uint32_t previous = 0;
  uint32_t entry = 0;
  Direction side = Direction::Out;
};

// The path from number 0 to number `target`; `nodes` holds each number's dense node.
PathResult flat_numbered_path(const FlatAdjacency& flat, const std::vector<uint32_t>& nodes,
                              const std::vector<FlatReached>& reached, uint32_t target);
// The path from dense node `start` to dense node `target`, `reached` indexed by dense node.
PathResult flat_path(const FlatAdjacency& flat, uint32_t start,
                     const std::vector<FlatReached>& reached, uint32_t target);

// find_shortest_path_in for start != target.
std::optional<PathResult> flat_shortest_path(
    const FlatAdjacency& flat, NodeId start, NodeId target, Direction direction,
    const std::optional<std::vector<std::string>>& edge_types);

// find_weighted_path_in once both endpoints are known to exist and the default was checked.
// `weights` may be null (then every weight is read from storage); an entry marked kReadStored is
// read from storage, which gives the error the walk over storage gives.
template <StorageReadTx Tx>
Result<std::optional<WeightedPath>> flat_weighted_path(
    const FlatAdjacency& flat, const FlatWeights* weights, Tx& tx, NodeId start, NodeId target,
    Direction direction, const std::optional<std::vector<std::string>>& edge_types,
    std::string_view weight_property, double default_weight) {
  const uint32_t s = flat.dense(start.value);
  const uint32_t t = flat.dense(target.value);
  std::vector<char> mask;
  if (edge_types) mask = flat.type_mask(*edge_types);
  // Indexed by dense node. Dense order is id order, so the heap breaks ties on the dense node.
  std::vector<double> best(flat.size(), std::numeric_limits<double>::infinity());
  std::vector<FlatReached> reached(flat.size());
  best[s] = 0.0;
  struct Entry {
    double cost;
    uint32_t node;
  };
  const auto later = [](const Entry& a, const Entry& b) {
    if (cost_less(b.cost, a.cost)) return true;
    if (cost_less(a.cost, b.cost)) return false;
    return a.node > b.node;
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> heap(later);
  heap.push(Entry{0.0, s});
  while (!heap.empty()) {
    const Entry top = heap.top();
    heap.pop();
    if (top.node == t) break;
    if (cost_less(best[top.node], top.cost)) continue;
    for (const Direction d : {Direction::Out, Direction::In}) {
      if (d == Direction::Out ? direction == Direction::In : direction == Direction::Out) continue;
      const FlatSide& side = flat.side(d);
      const std::vector<double>* stored = weights == nullptr   ? nullptr
                                          : d == Direction::In ? &weights->in
                                                               : &weights->out;
      for (uint32_t i = side.offsets[top.node]; i < side.offsets[top.node + 1]; ++i) {
        if (edge_types && !mask[side.type[i]]) continue;
        double weight = stored == nullptr ? FlatWeights::kReadStored : (*stored)[i];
        if (weight == FlatWeights::kUseDefault) {
          weight = default_weight;
        } else if (weight == FlatWeights::kReadStored) {
          VUQ_ASSIGN_OR_RETURN(weight, stored_edge_weight(tx, EdgeId{side.edge[i]}, weight_property,
                                                          default_weight));
        }
        const double candidate = top.cost + weight;
        const uint32_t other = side.neighbor[i];
        if (!cost_less(candidate, best[other])) continue;
        best[other] = candidate;
        reached[other] = FlatReached{top.node, i, d};
        heap.push(Entry{candidate, other});
      }
    }
  }
  if (t == kNoDense || !cost_less(best[t], std::numeric_limits<double>::infinity())) {
    return std::optional<WeightedPath>();
  }
  return std::optional<WeightedPath>(WeightedPath{flat_path(flat, s, reached, t), best[t]});
}

}  // namespace detail

// The node's adjacency entries with their types, Out then In for Both, in key order within each
// tree; with a type list only the entries whose type is listed (an empty list keeps none).
template <StorageReadTx Tx>
Result<std::vector<TypedNeighbor>> neighbors_for_path(
    Tx& tx, NodeId node, Direction direction,
    const std::optional<std::vector<std::string>>& edge_types) {
  std::vector<TypedNeighbor> out;
  VUQ_TRY(detail::append_neighbors_for_path(tx, node, direction, edge_types, out));
  return out;
}

// A path with the fewest edges, or nullopt. Start equal to target is a one-step path when that
// node exists; otherwise neither endpoint is looked up, and an absent one simply gives no path.
// Among equally short paths the one discovered first in queue and neighbour order wins.
template <StorageReadTx Tx>
Result<std::optional<PathResult>> find_shortest_path_in(
    Tx& tx, NodeId start, NodeId target, Direction direction,
    const std::optional<std::vector<std::string>>& edge_types) {
  if (start == target) {
    VUQ_ASSIGN_OR_RETURN(const std::optional<NodeRecord> record, get_node_in(tx, start));
    if (!record) return std::optional<PathResult>();
    return std::optional<PathResult>(PathResult{{PathStep{start, std::nullopt, std::nullopt}}});
  }
  if (const std::shared_ptr<const FlatAdjacency> flat = flat_adjacency_for(tx)) {
    return detail::flat_shortest_path(*flat, start, target, direction, edge_types);
  }
  // Discovery order numbers the nodes (the start is 0), so `discovered` is also the queue.
  detail::NodeIndex numbers;
  numbers.insert(start.value);
  std::vector<NodeId> discovered{start};
  std::vector<detail::ReachedBy> reached_by(1);
  bool found = false;
  for (uint64_t head = 0; head < discovered.size(); ++head) {
    // Entries are handled as the scan lends them; only a newly reached node's type is copied.
    // Once the target is reached the node's remaining entries are still read, so a broken key
    // among them fails the search as it would have before.
    const auto visit = [&](const AdjKeyView& adj) -> Status {
      if (found || (edge_types && std::find(edge_types->begin(), edge_types->end(),
                                            adj.edge_type) == edge_types->end())) {
        return ok_status();
      }
      if (!numbers.insert(adj.other.value).second) return ok_status();
      discovered.push_back(adj.other);
      reached_by.push_back(detail::ReachedBy{head, adj.edge, std::string(adj.edge_type)});
      found = adj.other == target;
      return ok_status();
    };
    const NodeId node = discovered[head];
    if (direction != Direction::In)
      VUQ_TRY(detail::for_each_adjacency_of(tx, kAdjOutTree, node, visit));
    if (direction != Direction::Out)
      VUQ_TRY(detail::for_each_adjacency_of(tx, kAdjInTree, node, visit));
    if (found) {
      return std::optional<PathResult>(
          detail::build_numbered_path(discovered, reached_by, discovered.size() - 1));
    }
  }
  return std::optional<PathResult>();
}

// The path of lowest total weight, with its cost, or nullopt. A weight is the edge's
// `weight_property` when it is an Int or a Float, else `default_weight`; every examined weight
// must be finite and >= 0 or the search fails with Encoding. Ties between equal costs go to the
// lower node id, and an equal-cost alternative never replaces a recorded parent.
template <StorageReadTx Tx>
Result<std::optional<WeightedPath>> find_weighted_path_in(
    Tx& tx, NodeId start, NodeId target, Direction direction,
    const std::optional<std::vector<std::string>>& edge_types, std::string_view weight_property,
    double default_weight) {
  VUQ_TRY(check_default_weight(default_weight));
  VUQ_ASSIGN_OR_RETURN(const std::optional<NodeRecord> start_record, get_node_in(tx, start));
  if (!start_record) return std::optional<WeightedPath>();
  VUQ_ASSIGN_OR_RETURN(const std::optional<NodeRecord> target_record, get_node_in(tx, target));
  if (!target_record) return std::optional<WeightedPath>();
  if (const std::shared_ptr<const FlatAdjacency> flat = flat_adjacency_for(tx)) {
    std::shared_ptr<const FlatWeights> weights;
    if constexpr (StorageTreeVersions<Tx>) weights = flat_weights(*flat, tx, weight_property);
    return detail::flat_weighted_path(*flat, weights.get(), tx, start, target, direction,
                                      edge_types, weight_property, default_weight);
  }

  // Nodes are numbered when first reached (the start is 0); `best` and `reached_by` are indexed
  // by number.
  detail::NodeIndex numbers;
  numbers.insert(start.value);
  std::vector<NodeId> nodes{start};
  std::vector<double> best{0.0};
  std::vector<detail::ReachedBy> reached_by(1);
  struct Entry {
    double cost;
    uint64_t node;
    uint64_t number;
  };
  // priority_queue keeps the greatest on top: "greater" puts the lowest (cost, id) there.
  const auto later = [](const Entry& a, const Entry& b) {
    if (detail::cost_less(b.cost, a.cost)) return true;
    if (detail::cost_less(a.cost, b.cost)) return false;
    return a.node > b.node;
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> heap(later);
  heap.push(Entry{0.0, start.value, 0});
  std::vector<TypedNeighbor> entries;  // one node's entries, the buffer reused from node to node
  while (!heap.empty()) {
    const Entry top = heap.top();
    heap.pop();
    if (top.node == target.value) break;
    if (detail::cost_less(best[top.number], top.cost)) continue;
    entries.clear();
    VUQ_TRY(
        detail::append_neighbors_for_path(tx, NodeId{top.node}, direction, edge_types, entries));
    for (TypedNeighbor& entry : entries) {
      VUQ_ASSIGN_OR_RETURN(
          const double weight,
          detail::stored_edge_weight(tx, entry.edge, weight_property, default_weight));
      const double candidate = top.cost + weight;
      const auto [number, fresh] = numbers.insert(entry.neighbor.value);
      if (fresh) {
        nodes.push_back(entry.neighbor);
        best.push_back(std::numeric_limits<double>::infinity());
        reached_by.emplace_back();
      }
      if (!detail::cost_less(candidate, best[number])) continue;
      best[number] = candidate;
      reached_by[number] = detail::ReachedBy{top.number, entry.edge, std::move(entry.edge_type)};
      heap.push(Entry{candidate, entry.neighbor.value, number});
    }
  }
  const auto [target_number, reached] = numbers.find(target.value);
  if (!reached ||
      !detail::cost_less(best[target_number], std::numeric_limits<double>::infinity())) {
    return std::optional<WeightedPath>();
  }
  return std::optional<WeightedPath>(WeightedPath{
      detail::build_numbered_path(nodes, reached_by, target_number), best[target_number]});
}

}  // namespace vuqra::graph
