// The graph methods of the database handle that the transaction does not have: VuqraEngine::write
// or ::read (the flag test for writes, the read lock, the closed test and one storage transaction)
// around one graph store operation, then the conversion of the result into boundary records
// outside the lock; traversals are written into the boundary encoding as they are read, hubs
// straight from the core's results. The methods both objects have are in
// ffi/objects/graph_methods.h.
#include <span>
#include <utility>

#include "core/graph/cascade.h"
#include "core/graph/lookup.h"
#include "core/graph/ops.h"
#include "core/graph/paths.h"
#include "core/graph/reads.h"
#include "core/graph/registry.h"
#include "ffi/convert/graph_encoding.h"
#include "ffi/convert/graph_ops.h"
#include "ffi/convert/graph_records.h"
#include "ffi/convert/types.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/graph_methods.h"

namespace vuqra::ffi {
namespace {

using graph::NodeId;

// A successful list of core values as boundary values; an error unchanged.
template <typename Out, typename In, typename Fn>
FfiResult<std::vector<Out>> list_to_ffi(FfiResult<std::vector<In>> items, Fn&& convert) {
  // The error is moved out before the list is touched, because a failed result has no list to
  // dereference. items is a by-value parameter, so moving from it costs the caller nothing.
  if (!items.ok()) return std::move(items).error();
  return map_to_ffi<Out>(std::move(*items), std::forward<Fn>(convert));
}

// A successful list of core values in the boundary encoding; an error unchanged.
template <typename T, typename In, typename Fn>
FfiResult<Encoded<T>> list_encoded(FfiResult<std::vector<In>> items, Fn&& encode) {
  // As in list_to_ffi, the error leaves first and encode never runs for a failed read.
  if (!items.ok()) return std::move(items).error();
  // The span only borrows the list, and the list dies with this function's parameter. The encoding
  // that encode returns must therefore not point back into it.
  return encode(std::span<const In>(*items));
}

using methods::node_ids;
using methods::optional_to_ffi;

}  // namespace

// ---- writes ----

FfiResult<std::vector<uint64_t>> VuqraEngine::cascade_delete(uint64_t root,
                                                             std::string containment_edge) const {
  // The lambda captures root and containment_edge by reference, which holds because both are
  // by-value parameters of this method and write has finished with the lambda by the time it
  // returns. node_ids then turns the core ids into plain integers, or passes the error on.
  return node_ids(write([&](auto& batch) {
    return graph::cascade_delete_in(batch.tx(), NodeId{root}, containment_edge);
  }));
}

FfiResult<bool> VuqraEngine::create_node_index(std::string label, std::string property) const {
  return write(
      [&](auto& batch) { return graph::create_property_index_in(batch.tx(), label, property); });
}

FfiResult<bool> VuqraEngine::drop_node_index(std::string label, std::string property) const {
  return write(
      [&](auto& batch) { return graph::drop_property_index_in(batch.tx(), label, property); });
}

// The rebuild is one write like the others: if it returns an error, write discards the whole
// batch, so no half-built index is committed.
FfiResult<void> VuqraEngine::rebuild_graph_indexes() const {
  return write([](auto& batch) { return graph::rebuild_indexes_in(batch.tx()); });
}

// ---- lookups and neighbours ----

FfiResult<std::vector<FfiNeighbor>> VuqraEngine::neighbors_in(uint64_t node,
                                                              std::string edge_type) const {
  // Only the direction differs from neighbors_out. neighbor_to_ffi is applied to the finished
  // list, so it must not need tx.
  return list_to_ffi<FfiNeighbor>(read([&](auto& tx) {
                                    return ops::neighbor_pairs(tx, NodeId{node},
                                                               graph::Direction::In, edge_type);
                                  }),
                                  neighbor_to_ffi);
}

FfiResult<std::vector<FfiNeighbor>> VuqraEngine::neighbors_out(uint64_t node,
                                                               std::string edge_type) const {
  // The mirror of neighbors_in with Direction::Out; a change to one of the two normally belongs in
  // both.
  return list_to_ffi<FfiNeighbor>(read([&](auto& tx) {
                                    return ops::neighbor_pairs(tx, NodeId{node},
                                                               graph::Direction::Out, edge_type);
                                  }),
                                  neighbor_to_ffi);
}

FfiResult<uint64_t> VuqraEngine::degree(uint64_t node, FfiDirection direction,
                                        std::optional<std::string> edge_type) const {
  // The direction is converted before read is entered, so the lambda captures a core value and the
  // conversion takes no time under the lock. The walks below do the same.
  const graph::Direction dir = direction_from_ffi(direction);
  // An absent edge_type is passed on as absent, not as an empty string, so ops::neighbor_count can
  // tell the two apart.
  return read([&](auto& tx) { return ops::neighbor_count(tx, NodeId{node}, dir, edge_type); });
}

FfiResult<uint64_t> VuqraEngine::count_nodes(std::string label) const {
  // The return type is written out because the lambda's two exits differ: one returns the lookup's
  // error, the other a size. Without it the compiler could not settle on one type.
  return read([&](auto& tx) -> Result<uint64_t> {
    // The count comes from fetching the ids under the label and taking the length of the list:
    // three ids give 3 and no ids give 0. Time and memory therefore grow with the number of nodes
    // under the label.
    VUQ_ASSIGN_OR_RETURN(const std::vector<NodeId> ids, graph::nodes_by_label_in(tx, label));
    return ids.size();
  });
}

FfiResult<std::vector<FfiPropertyIndex>> VuqraEngine::list_node_indexes() const {
  return list_to_ffi<FfiPropertyIndex>(
      read([](auto& tx) { return graph::property_indexes_in(tx); }), property_index_to_ffi);
}

// ---- walks ----

FfiResult<Encoded<Sequence<FfiTraversalHit>>> VuqraEngine::traverse(
    uint64_t start, FfiDirection direction, uint32_t max_depth,
    std::optional<std::vector<std::string>> edge_types,
    std::optional<std::string> node_label) const {
  const graph::Direction dir = direction_from_ffi(direction);
  // No conversion follows read here, since the lambda already returns the boundary type. The
  // encoding is thus part of the time the lock is held, and a long traversal holds it longer.
  return read([&](auto& tx) {
    return ops::traverse_encoded(tx, NodeId{start}, dir, max_depth, edge_types, node_label);
  });
}

FfiResult<std::optional<FfiPathResult>> VuqraEngine::find_shortest_path(
    uint64_t start, uint64_t target, FfiDirection direction,
    std::optional<std::vector<std::string>> edge_types) const {
  const graph::Direction dir = direction_from_ffi(direction);
  // The nested return type has three states: an error, a success without a path and a success with
  // one. Callers must test both levels before they use the path.
  return optional_to_ffi<FfiPathResult>(read([&](auto& tx) {
                                          return graph::find_shortest_path_in(
                                              tx, NodeId{start}, NodeId{target}, dir, edge_types);
                                        }),
                                        path_to_ffi);
}

FfiResult<std::optional<FfiWeightedPath>> VuqraEngine::find_weighted_path(
    uint64_t start, uint64_t target, FfiDirection direction,
    std::optional<std::vector<std::string>> edge_types, std::string weight_property,
    double default_weight) const {
  const graph::Direction dir = direction_from_ffi(direction);
  return optional_to_ffi<FfiWeightedPath>(read([&](auto& tx) {
                                            // The core operation takes default_weight before
                                            // weight_property, the reverse of this method's
                                            // parameters, so take care when adding or moving an
                                            // argument.
                                            return ops::weighted_path(
                                                tx, NodeId{start}, NodeId{target}, dir, edge_types,
                                                default_weight, weight_property);
                                          }),
                                          weighted_path_to_ffi);
}

FfiResult<Encoded<Sequence<FfiHubRecord>>> VuqraEngine::top_hubs(
    uint32_t k, FfiDirection direction, std::optional<std::string> edge_type) const {
  const graph::Direction dir = direction_from_ffi(direction);
  std::optional<std::string_view> label;
  // The view points into edge_type, a by-value parameter that lives until the method returns, so
  // it stays valid throughout read. Without an edge type label stays an empty optional, which
  // differs from a view of length zero.
  if (edge_type) label = *edge_type;
  // The hubs leave read as a list of core values and encode_hubs runs on that list afterwards, so
  // it has no access to tx. k is handed on as given, with no range test here.
  return list_encoded<Sequence<FfiHubRecord>>(
      read([&](auto& tx) { return graph::top_hubs_in(tx, k, dir, label); }), encode_hubs);
}

}  // namespace vuqra::ffi
