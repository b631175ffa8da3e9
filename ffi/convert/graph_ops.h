// The graph operations of the boundary, written once against the storage concepts: the
// conversion of node and edge inputs and of property changes, run inside the write transaction,
// and the neighbour pairs, counts and walks that the database handle and the explicit
// transaction run on a snapshot or a write transaction. Errors are the graph store's, unchanged.
// Thread-safety: none of their own; they run on the thread that holds the transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/hubs.h"
#include "core/graph/model.h"
#include "core/graph/neighbors.h"
#include "core/graph/ops.h"
#include "core/graph/paths.h"
#include "core/graph/traversal.h"
#include "core/result.h"
#include "core/storage.h"
#include "ffi/convert/graph_encoding.h"
#include "ffi/convert/graph_records.h"
#include "ffi/convert/types.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/encoded.h"
#include "instances/graph_ops.h"

namespace vuqra::ffi::ops {

// Each node input with its properties in core form, in list order.
std::vector<graph::NodeInput> create_nodes(std::vector<FfiNodeInput> nodes);
// Each edge input with its endpoints as node ids and its properties in core form, in list order.
std::vector<graph::EdgeInput> create_edges(std::vector<FfiEdgeInput> edges);

// Removes every name of `unset` (absent ones are skipped), then inserts every entry of `set`,
// replacing the earlier value: a key in both ends with its `set` value.
void apply_changes(graph::PropertyMap& properties, FfiMap<FfiPropValue> set,
                   const std::vector<std::string>& unset);

// The (neighbour, edge) pairs of one side and one type, ascending by neighbour then edge.
template <StorageReadTx Tx>
Result<std::vector<graph::NeighborPair>> neighbor_pairs(Tx& tx, graph::NodeId node,
                                                        graph::Direction side,
                                                        std::string_view edge_type) {
  return side == graph::Direction::In ? graph::neighbors_in_in(tx, node, edge_type)
                                      : graph::neighbors_out_in(tx, node, edge_type);
}

inline std::string_view adjacency_tree(graph::Direction side) {
  return side == graph::Direction::In ? graph::kAdjInTree : graph::kAdjOutTree;
}

// How many entries the `neighbors` listing (ffi/convert/neighbor_listing.h) has for the same
// arguments, counted without building them: each adjacency key is still split, so a malformed one
// fails as it does there.
template <StorageReadTx Tx>
Result<uint64_t> neighbor_count(Tx& tx, graph::NodeId node, graph::Direction direction,
                                const std::optional<std::string>& edge_type) {
  uint64_t count = 0;
  std::optional<std::string_view> type;
  if (edge_type) type = *edge_type;
  const auto add_side = [&](graph::Direction side) -> Status {
    VUQ_ASSIGN_OR_RETURN(const uint64_t n, graph::neighbor_count_in(tx, side, node, type));
    count += n;
    return ok_status();
  };
  if (direction != graph::Direction::In) VUQ_TRY(add_side(graph::Direction::Out));
  if (direction != graph::Direction::Out) VUQ_TRY(add_side(graph::Direction::In));
  return count;
}

// Breadth-first from `start`; the edge-type filter and the label filter only when given.
template <StorageReadTx Tx>
Result<std::vector<graph::TraversedNode>> traverse(
    Tx& tx, graph::NodeId start, graph::Direction direction, uint32_t max_depth,
    const std::optional<std::vector<std::string>>& edge_types,
    std::optional<std::string> node_label) {
  graph::TraversalOnTx<Tx> walk(tx);
  walk.start = start;
  walk.direction = direction;
  walk.max_depth = max_depth;
  if (edge_types) walk.filter_edge_types(*edge_types);
  walk.node_label = std::move(node_label);
  return std::move(walk).run();
}

// traverse, written into the boundary encoding as the walk finds each hit.
template <StorageReadTx Tx>
Result<Encoded<Sequence<FfiTraversalHit>>> traverse_encoded(
    Tx& tx, graph::NodeId start, graph::Direction direction, uint32_t max_depth,
    const std::optional<std::vector<std::string>>& edge_types,
    const std::optional<std::string>& node_label) {
  TraversalWriter out;
  VUQ_TRY(graph::traverse_into(tx, start, direction, edge_types, node_label, max_depth, out));
  return std::move(out).finish();
}

// The lowest-cost path; the default weight is checked before anything is read.
template <StorageReadTx Tx>
Result<std::optional<graph::WeightedPath>> weighted_path(
    Tx& tx, graph::NodeId start, graph::NodeId target, graph::Direction direction,
    const std::optional<std::vector<std::string>>& edge_types, double default_weight,
    std::string_view weight_property) {
  return graph::find_weighted_path_in(tx, start, target, direction, edge_types, weight_property,
                                      default_weight);
}

}  // namespace vuqra::ffi::ops
