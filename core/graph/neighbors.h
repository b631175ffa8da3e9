// The adjacency reads every graph walk stands on: a node's neighbours over one edge type, out or
// in, every adjacency entry of a node in one tree with its type, and a node's degree counted
// without building a list. None of them tests that the node exists: no entries give an empty list.
// The public reads answer from the flat adjacency when the reader's committed state has one, else
// walk the keys through the lending cursor; the detail:: walks read storage only (the walks' own
// fallback, which must not ask the flat cache once per node).
// Thread-safety: runs on the thread holding the transaction; no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/big_endian.h"
#include "core/graph/codec.h"
#include "core/graph/direction.h"
#include "core/graph/flat_adjacency.h"
#include "core/graph/flat_adjacency_cache.h"
#include "core/graph/model.h"
#include "core/graph/scan.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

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

// The storage count of neighbors_any_in's list.
template <StorageReadTx Tx>
Result<uint64_t> adjacency_count_of(Tx& tx, std::string_view tree, NodeId node) {
  uint64_t count = 0;
  VUQ_TRY(for_each_adjacency_of(tx, tree, node, [&](const AdjKeyView&) -> Status {
    ++count;
    return ok_status();
  }));
  return count;
}

// The side an adjacency tree holds; nullopt for any other name.
inline std::optional<Direction> side_of_tree(std::string_view tree) {
  if (tree == kAdjOutTree) return Direction::Out;
  if (tree == kAdjInTree) return Direction::In;
  return std::nullopt;
}

// Calls `visit(std::string_view type, NodeId other, EdgeId edge)` for the flat form's entries of
// `node` on `side`, only those of `edge_type` when given, in stored key order (the entries of one
// type are contiguous there).
template <typename Visit>
void for_each_flat_neighbor(const FlatAdjacency& flat, Direction side, NodeId node,
                            std::optional<std::string_view> edge_type, Visit&& visit) {
  const uint32_t d = flat.dense(node.value);
  if (d == kNoDense) return;
  const FlatSide& s = flat.side(side);
  uint32_t at = s.offsets[d];
  const uint32_t end = s.offsets[d + 1];
  if (!edge_type) {
    for (; at < end; ++at) {
      visit(std::string_view(flat.type_name(s.type[at])), NodeId{flat.id(s.neighbor[at])},
            EdgeId{s.edge[at]});
    }
    return;
  }
  const std::optional<uint32_t> wanted = flat.type_number(*edge_type);
  if (!wanted) return;
  while (at < end && s.type[at] != *wanted) ++at;
  for (; at < end && s.type[at] == *wanted; ++at) {
    visit(*edge_type, NodeId{flat.id(s.neighbor[at])}, EdgeId{s.edge[at]});
  }
}

// Appends the flat form's entries of `node` on `side` to `out`, every type, in stored key order.
// Each entry is made in place with its type name copied once: a finished entry pushed into the
// list would copy its name a second time, and those copies were most of a hub's listing.
inline void append_flat_typed(const FlatAdjacency& flat, Direction side, NodeId node,
                              std::vector<TypedNeighbor>& out) {
  const uint32_t d = flat.dense(node.value);
  if (d == kNoDense) return;
  const FlatSide& s = flat.side(side);
  const uint32_t begin = s.offsets[d];
  const uint32_t end = s.offsets[d + 1];
  out.reserve(out.size() + (end - begin));
  // Runs of one type are the rule: the name is looked up again only when the type changes.
  uint32_t type = UINT32_MAX;
  const std::string* name = nullptr;
  const std::optional<uint64_t> base = flat.contiguous_base();
  for (uint32_t at = begin; at < end; ++at) {
    if (s.type[at] != type) {
      type = s.type[at];
      name = &flat.type_name(type);
    }
    TypedNeighbor& entry = out.emplace_back();
    entry.edge_type = *name;
    entry.neighbor = NodeId{base ? *base + s.neighbor[at] : flat.id(s.neighbor[at])};
    entry.edge = EdgeId{s.edge[at]};
  }
}

// The number of entries for_each_flat_neighbor visits.
inline uint64_t flat_neighbor_count(const FlatAdjacency& flat, Direction side, NodeId node,
                                    std::optional<std::string_view> edge_type) {
  const uint32_t d = flat.dense(node.value);
  if (d == kNoDense) return 0;
  const FlatSide& s = flat.side(side);
  if (!edge_type) return s.offsets[d + 1] - s.offsets[d];
  uint64_t count = 0;
  for_each_flat_neighbor(flat, side, node, edge_type,
                         [&](std::string_view, NodeId, EdgeId) { ++count; });
  return count;
}

}  // namespace detail

// Calls `visit(std::string_view type, NodeId other, EdgeId edge)` for each entry of `node` on
// `side` (Out or In), only those of exactly `edge_type` when given: of one type ascending by
// neighbour then edge, else in adjacency-key order (types by length, then bytes). The views live
// until `visit` returns. Encoding "name too long for an index key ({} bytes)" for a type of 65536
// bytes or more, before anything is read.
template <StorageReadTx Tx, typename Visit>
Status for_each_neighbor_in(Tx& tx, Direction side, NodeId node,
                            std::optional<std::string_view> edge_type, Visit&& visit) {
  if (edge_type) VUQ_TRY(check_key_name(*edge_type));
  if (const std::shared_ptr<const FlatAdjacency> flat = flat_adjacency_for(tx)) {
    detail::for_each_flat_neighbor(*flat, side, node, edge_type, visit);
    return ok_status();
  }
  const std::string_view tree = side == Direction::In ? kAdjInTree : kAdjOutTree;
  const auto each = [&](const AdjKeyView& adj) -> Status {
    visit(adj.edge_type, adj.other, adj.edge);
    return ok_status();
  };
  if (!edge_type) return detail::for_each_adjacency_of(tx, tree, node, each);
  VUQ_ASSIGN_OR_RETURN(std::string lower, adj_type_prefix(node.value, *edge_type));
  VUQ_ASSIGN_OR_RETURN(std::string upper, adj_type_upper_bound(node.value, *edge_type));
  return detail::for_each_adjacency(tx, tree, Included{std::move(lower)},
                                    Included{std::move(upper)}, each);
}

// How many entries for_each_neighbor_in visits for the same arguments, with the same errors.
template <StorageReadTx Tx>
Result<uint64_t> neighbor_count_in(Tx& tx, Direction side, NodeId node,
                                   std::optional<std::string_view> edge_type) {
  if (edge_type) VUQ_TRY(check_key_name(*edge_type));
  if (const std::shared_ptr<const FlatAdjacency> flat = flat_adjacency_for(tx)) {
    return detail::flat_neighbor_count(*flat, side, node, edge_type);
  }
  uint64_t count = 0;
  VUQ_TRY(for_each_neighbor_in(tx, side, node, edge_type,
                               [&](std::string_view, NodeId, EdgeId) { ++count; }));
  return count;
}

namespace detail {

template <StorageReadTx Tx>
Result<std::vector<NeighborPair>> neighbor_pairs_in(Tx& tx, Direction side, NodeId node,
                                                    std::string_view edge_type) {
  std::vector<NeighborPair> out;
  VUQ_TRY(for_each_neighbor_in(tx, side, node, edge_type,
                               [&](std::string_view, NodeId other, EdgeId edge) {
                                 out.push_back(NeighborPair{other, edge});
                               }));
  return out;
}

}  // namespace detail

// The node's outgoing edges of exactly `edge_type`, ascending by target then edge id. Encoding
// "name too long for an index key ({} bytes)" for a type of 65536 bytes or more, before any read.
template <StorageReadTx Tx>
Result<std::vector<NeighborPair>> neighbors_out_in(Tx& tx, NodeId node,
                                                   std::string_view edge_type) {
  return detail::neighbor_pairs_in(tx, Direction::Out, node, edge_type);
}

// The node's incoming edges of exactly `edge_type`, ascending by source then edge id; the same
// error for an over-long type.
template <StorageReadTx Tx>
Result<std::vector<NeighborPair>> neighbors_in_in(Tx& tx, NodeId node, std::string_view edge_type) {
  return detail::neighbor_pairs_in(tx, Direction::In, node, edge_type);
}

// Every entry of the node in `tree` ("adj_out" or "adj_in") with its type, in key order: types by
// length and then bytes, then neighbour id, then edge id.
template <StorageReadTx Tx>
Result<std::vector<TypedNeighbor>> neighbors_any_in(Tx& tx, std::string_view tree, NodeId node) {
  std::vector<TypedNeighbor> out;
  const std::optional<Direction> side = detail::side_of_tree(tree);
  if (!side) {
    VUQ_TRY(detail::for_each_adjacency_of(tx, tree, node, [&](const AdjKeyView& adj) -> Status {
      out.push_back(TypedNeighbor{std::string(adj.edge_type), adj.other, adj.edge});
      return ok_status();
    }));
    return out;
  }
  const auto add = [&](std::string_view type, NodeId other, EdgeId edge) {
    out.push_back(TypedNeighbor{std::string(type), other, edge});
  };
  if (const std::shared_ptr<const FlatAdjacency> flat = flat_adjacency_for(tx)) {
    detail::append_flat_typed(*flat, *side, node, out);
    return out;
  }
  VUQ_TRY(for_each_neighbor_in(tx, *side, node, std::nullopt, add));
  return out;
}

// The number of the node's entries in `tree`, every type counted; each key read from storage is
// still split, so a malformed one fails as it would in neighbors_any_in.
template <StorageReadTx Tx>
Result<uint64_t> adjacency_count_in(Tx& tx, std::string_view tree, NodeId node) {
  const std::optional<Direction> side = detail::side_of_tree(tree);
  if (!side) return detail::adjacency_count_of(tx, tree, node);
  return neighbor_count_in(tx, *side, node, std::nullopt);
}

}  // namespace vuqra::graph
