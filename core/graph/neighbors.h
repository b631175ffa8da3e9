// The adjacency reads every graph walk stands on: a node's neighbours over one edge type, out or
// in, every adjacency entry of a node in one tree with its type, and a node's degree counted
// without building a list. None of them tests that the node exists: no entries give an empty list.
// Thread-safety: runs on the thread holding the transaction; no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/big_endian.h"
#include "core/graph/codec.h"
#include "core/graph/model.h"
#include "core/graph/scan.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

// The side of a node from which edges are followed. The numbering is shared with the graph query
// language's relationship patterns. Wherever the two sides of Both are joined, Out comes first.
enum class Direction : uint8_t {
  Out = 0,   // edges that leave the node ("adj_out")
  In = 1,    // edges that arrive at the node ("adj_in")
  Both = 2,  // both trees
};

// A neighbour over one edge: the edge's target when walking out, its source when walking in.
struct NeighborPair {
  NodeId neighbor;
  EdgeId edge;
  friend bool operator==(const NeighborPair&, const NeighborPair&) = default;
};

struct TypedNeighbor {
  std::string edge_type;
  NodeId neighbor;
  EdgeId edge;
  friend bool operator==(const TypedNeighbor&, const TypedNeighbor&) = default;
};

namespace detail {

// Calls `visit(AdjKeyView) -> Status` for each adjacency key of `tree` between the bounds, in key
// order. A key that does not split is an internal failure (see decode_adj_key).
template <StorageReadTx Tx, typename Visit>
Status for_each_adjacency(Tx& tx, std::string_view tree, const Bound& lower, const Bound& upper,
                          Visit&& visit) {
  return for_each_in_range(tx, tree, lower, upper,
                           [&](std::string_view key, std::string_view) -> Status {
                             return visit(decode_adj_key_view(key));
                           });
}

// Every adjacency key whose lead is `node`: from its id, included, to the next id, excluded
// (unbounded for the largest id).
template <StorageReadTx Tx, typename Visit>
Status for_each_adjacency_of(Tx& tx, std::string_view tree, NodeId node, Visit&& visit) {
  const Bound upper =
      node.value == UINT64_MAX ? Bound(Unbounded{}) : Bound(Excluded{be64(node.value + 1)});
  return for_each_adjacency(tx, tree, Included{be64(node.value)}, upper,
                            std::forward<Visit>(visit));
}

template <StorageReadTx Tx>
Result<std::vector<NeighborPair>> neighbors_of_type(Tx& tx, std::string_view tree, NodeId node,
                                                    std::string_view edge_type) {
  VUQ_ASSIGN_OR_RETURN(std::string lower, adj_type_prefix(node.value, edge_type));
  VUQ_ASSIGN_OR_RETURN(std::string upper, adj_type_upper_bound(node.value, edge_type));
  std::vector<NeighborPair> out;
  VUQ_TRY(for_each_adjacency(tx, tree, Included{std::move(lower)}, Included{std::move(upper)},
                             [&](const AdjKeyView& adj) -> Status {
                               out.push_back(NeighborPair{adj.other, adj.edge});
                               return ok_status();
                             }));
  return out;
}

}  // namespace detail

// The node's outgoing edges of exactly `edge_type`, ascending by target then edge id. Encoding
// "name too long for an index key ({} bytes)" for a type of 65536 bytes or more, before any read.
template <StorageReadTx Tx>
Result<std::vector<NeighborPair>> neighbors_out_in(Tx& tx, NodeId node,
                                                   std::string_view edge_type) {
  return detail::neighbors_of_type(tx, kAdjOutTree, node, edge_type);
}

// The node's incoming edges of exactly `edge_type`, ascending by source then edge id; the same
// error for an over-long type.
template <StorageReadTx Tx>
Result<std::vector<NeighborPair>> neighbors_in_in(Tx& tx, NodeId node, std::string_view edge_type) {
  return detail::neighbors_of_type(tx, kAdjInTree, node, edge_type);
}

// Every entry of the node in `tree` ("adj_out" or "adj_in") with its type, in key order: types by
// length and then bytes, then neighbour id, then edge id.
template <StorageReadTx Tx>
Result<std::vector<TypedNeighbor>> neighbors_any_in(Tx& tx, std::string_view tree, NodeId node) {
  std::vector<TypedNeighbor> out;
  VUQ_TRY(detail::for_each_adjacency_of(tx, tree, node, [&](const AdjKeyView& adj) -> Status {
    out.push_back(TypedNeighbor{std::string(adj.edge_type), adj.other, adj.edge});
    return ok_status();
  }));
  return out;
}

// The number of the node's entries in `tree`, every type counted; each key is still split, so a
// malformed one fails as it would in neighbors_any_in.
template <StorageReadTx Tx>
Result<uint64_t> adjacency_count_in(Tx& tx, std::string_view tree, NodeId node) {
  uint64_t count = 0;
  VUQ_TRY(detail::for_each_adjacency_of(tx, tree, node, [&](const AdjKeyView&) -> Status {
    ++count;
    return ok_status();
  }));
  return count;
}

}  // namespace vuqra::graph
