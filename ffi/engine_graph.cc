// The graph methods of the database handle: VuqraEngine::write or ::read (the flag test for
// writes, the read lock, the closed test and one storage transaction) around one graph store
// operation, then the conversion of the result into boundary records outside the lock; the
// neighbour listing and traversals are written into the boundary encoding as they are read, hubs
// straight from the core's results.
#include <span>
#include <utility>

#include "core/graph/cascade.h"
#include "core/graph/lookup.h"
#include "core/graph/ops.h"
#include "core/graph/paths.h"
#include "core/graph/reads.h"
#include "core/graph/registry.h"
#include "ffi/engine.h"
#include "ffi/graph_encoding.h"
#include "ffi/graph_ops.h"
#include "ffi/graph_records.h"
#include "ffi/neighbor_listing.h"
#include "ffi/types.h"

namespace vuqra::ffi {
namespace {

using graph::EdgeId;
using graph::NodeId;

// A successful list of core values as boundary values; an error unchanged.
template <typename Out, typename In, typename Fn>
FfiResult<std::vector<Out>> list_to_ffi(FfiResult<std::vector<In>> items, Fn&& convert) {
  // The success test has to come first, since `*items` holds a list only then. Moving the whole
  // result hands the error on as it is.
  if (!items.ok()) return std::move(items).error();
  return map_to_ffi<Out>(std::move(*items), std::forward<Fn>(convert));
}

// Keeps three outcomes apart: an error stays an error, an empty optional stays a success without a
// value, and a found item goes through `convert`. The single lookups and both path searches rely
// on this, so a host can tell "not there" from "failed".
template <typename Out, typename In, typename Fn>
FfiResult<std::optional<Out>> optional_to_ffi(FfiResult<std::optional<In>> item, Fn&& convert) {
  if (!item.ok()) return std::move(item).error();
  // `*item` is the inner optional, not the result around it. The spelled-out type makes this a
  // success that holds an empty optional.
  if (!*item) return std::optional<Out>();
  // The first star opens the result, the second the optional. The record is moved so that
  // `convert` can take over its strings and maps.
  return std::optional<Out>(convert(std::move(**item)));
}

// A successful list of core values in the boundary encoding; an error unchanged.
template <typename T, typename In, typename Fn>
FfiResult<Encoded<T>> list_encoded(FfiResult<std::vector<In>> items, Fn&& encode) {
  if (!items.ok()) return std::move(items).error();
  // The span only views the vector inside `items`, which dies with this call, so what `encode`
  // returns must hold its own bytes and keep no pointer into the span.
  return encode(std::span<const In>(*items));
}

// Strips the id type from a list the core returned. The argument is a finished result, so the read
// or write that produced it has already released the lock when the copy into plain integers is
// made.
FfiResult<std::vector<uint64_t>> node_ids(FfiResult<std::vector<NodeId>> ids) {
  if (!ids.ok()) return std::move(ids).error();
  return node_ids_to_ffi(*ids);
}

}  // namespace

// ---- writes ----

FfiResult<uint64_t> VuqraEngine::create_node(std::string label,
                                             FfiMap<FfiPropValue> properties) const {
  // The properties are converted inside the operation, so a write refused by the flag test or the
  // closed test never touches them. The lambda empties the map as it runs, which makes it good for
  // one run per call.
  FfiResult<NodeId> id = write([&](auto& batch) {
    return graph::create_node_in(batch.tx(), label, ffi_props_to_core(std::move(properties)));
  });
  if (!id.ok()) return std::move(id).error();
  return id->value;
}

FfiResult<uint64_t> VuqraEngine::create_edge(uint64_t from, std::string edge_type, uint64_t to,
                                             FfiMap<FfiPropValue> properties) const {
  // The raw ids are wrapped without a check here; whatever create_edge_in reports about them is
  // what the caller gets. Mind the order of the arguments: source, type, target.
  FfiResult<EdgeId> id = write([&](auto& batch) {
    return graph::create_edge_in(batch.tx(), NodeId{from}, edge_type, NodeId{to},
                                 ffi_props_to_core(std::move(properties)));
  });
  if (!id.ok()) return std::move(id).error();
  return id->value;
}

// The nodes arrive as core inputs already, so there is no conversion step. The whole list goes
// through one storage transaction: if the core call fails on the third of three nodes, the first
// two are discarded with it.
FfiResult<std::vector<uint64_t>> VuqraEngine::create_nodes_bulk(
    std::vector<graph::NodeInput> nodes) const {
  return node_ids(write(
      [&](auto& batch) { return graph::create_nodes_bulk_in(batch.tx(), std::move(nodes)); }));
}

FfiResult<std::vector<uint64_t>> VuqraEngine::create_edges_bulk(
    std::vector<graph::EdgeInput> edges) const {
  // Edge ids have their own converter, so this result cannot go through node_ids and is unpacked
  // by hand.
  FfiResult<std::vector<EdgeId>> ids =
      write([&](auto& batch) { return graph::create_edges_bulk_in(batch.tx(), std::move(edges)); });
  if (!ids.ok()) return std::move(ids).error();
  return edge_ids_to_ffi(*ids);
}

// The core calls back with the node's property map, and the changes are applied to it in place
// within the same storage transaction. What happens to a key named in both `set` and `unset` is
// settled in ops::apply_changes, which the edge variant shares, so nodes and edges follow one
// rule.
FfiResult<void> VuqraEngine::update_node_properties(uint64_t id, FfiMap<FfiPropValue> set,
                                                    std::vector<std::string> unset) const {
  return write([&](auto& batch) {
    return graph::update_node_properties_in(batch.tx(), NodeId{id}, [&](graph::PropertyMap& props) {
      // `set` is moved from and `unset` is only lent, so the callback must not be run a second
      // time: it would find `set` used up.
      ops::apply_changes(props, std::move(set), unset);
    });
  });
}

// Differs from the node variant only in the id type and the core function; keep the two in step.
FfiResult<void> VuqraEngine::update_edge_properties(uint64_t id, FfiMap<FfiPropValue> set,
                                                    std::vector<std::string> unset) const {
  return write([&](auto& batch) {
    return graph::update_edge_properties_in(batch.tx(), EdgeId{id}, [&](graph::PropertyMap& props) {
      ops::apply_changes(props, std::move(set), unset);
    });
  });
}

// Reports success or an error and nothing else, whereas delete_edge also passes on a bool from the
// core.
FfiResult<void> VuqraEngine::delete_node(uint64_t id) const {
  return write([&](auto& batch) { return graph::delete_node_in(batch.tx(), NodeId{id}); });
}

FfiResult<bool> VuqraEngine::delete_edge(uint64_t id) const {
  return write([&](auto& batch) { return graph::delete_edge_in(batch.tx(), EdgeId{id}); });
}

// The deletion is a single storage transaction, so a failure part of the way through leaves the
// graph as it was. On success the ids the core lists are returned.
FfiResult<std::vector<uint64_t>> VuqraEngine::cascade_delete(uint64_t root,
                                                             std::string containment_edge) const {
  return node_ids(write([&](auto& batch) {
    return graph::cascade_delete_in(batch.tx(), NodeId{root}, containment_edge);
  }));
}

// Changing an index is a write like any other: it is refused with TransactionInProgress while an
// explicit transaction is open. The bool is the core's answer, passed through unchanged.
FfiResult<bool> VuqraEngine::create_node_index(std::string label, std::string property) const {
  return write(
      [&](auto& batch) { return graph::create_property_index_in(batch.tx(), label, property); });
}

FfiResult<bool> VuqraEngine::drop_node_index(std::string label, std::string property) const {
  return write(
      [&](auto& batch) { return graph::drop_property_index_in(batch.tx(), label, property); });
}

// The rebuild commits as one transaction, so concurrent reads keep working on the last committed
// indexes until it is done, and a failed rebuild changes nothing.
FfiResult<void> VuqraEngine::rebuild_graph_indexes() const {
  return write([](auto& batch) { return graph::rebuild_indexes_in(batch.tx()); });
}

// ---- lookups and neighbours ----

FfiResult<std::optional<FfiNodeRecord>> VuqraEngine::get_node(uint64_t id) const {
  // The boundary record takes its id from the argument, which is why the converter captures `id`
  // next to the record it receives. The conversion runs after the read has returned.
  return optional_to_ffi<FfiNodeRecord>(
      read([&](auto& tx) { return graph::get_node_in(tx, NodeId{id}); }),
      [&](graph::NodeRecord record) { return node_record_to_ffi(id, std::move(record)); });
}

FfiResult<std::optional<FfiEdgeRecord>> VuqraEngine::get_edge(uint64_t id) const {
  return optional_to_ffi<FfiEdgeRecord>(
      read([&](auto& tx) { return graph::get_edge_in(tx, EdgeId{id}); }),
      [&](graph::EdgeRecord record) { return edge_record_to_ffi(id, std::move(record)); });
}

FfiResult<Encoded<Sequence<FfiTypedNeighbor>>> VuqraEngine::neighbors(
    uint64_t node, FfiDirection direction, std::optional<std::string> edge_type) const {
  // Converted before the read so that the lock and the snapshot are held for the listing alone.
  const graph::Direction dir = direction_from_ffi(direction);
  // The bytes are produced while the snapshot is open and are returned as they are; no pass over
  // boundary records follows.
  return read([&](auto& tx) { return ops::write_neighbors(tx, NodeId{node}, dir, edge_type); });
}

// Unlike neighbors, this needs an edge type, fixes the direction and returns records instead of
// encoded bytes. The pairs are collected under the lock and converted after it is released.
FfiResult<std::vector<FfiNeighbor>> VuqraEngine::neighbors_in(uint64_t node,
                                                              std::string edge_type) const {
  return list_to_ffi<FfiNeighbor>(read([&](auto& tx) {
                                    return ops::neighbor_pairs(tx, NodeId{node},
                                                               graph::Direction::In, edge_type);
                                  }),
                                  neighbor_to_ffi);
}

// The mirror of neighbors_in: only the direction passed to ops::neighbor_pairs differs.
FfiResult<std::vector<FfiNeighbor>> VuqraEngine::neighbors_out(uint64_t node,
                                                               std::string edge_type) const {
  return list_to_ffi<FfiNeighbor>(read([&](auto& tx) {
                                    return ops::neighbor_pairs(tx, NodeId{node},
                                                               graph::Direction::Out, edge_type);
                                  }),
                                  neighbor_to_ffi);
}

FfiResult<uint64_t> VuqraEngine::degree(uint64_t node, FfiDirection direction,
                                        std::optional<std::string> edge_type) const {
  const graph::Direction dir = direction_from_ffi(direction);
  return read([&](auto& tx) { return ops::neighbor_count(tx, NodeId{node}, dir, edge_type); });
}

FfiResult<std::vector<uint64_t>> VuqraEngine::nodes_by_label(std::string label) const {
  return node_ids(read([&](auto& tx) { return graph::nodes_by_label_in(tx, label); }));
}

FfiResult<uint64_t> VuqraEngine::count_nodes(std::string label) const {
  // The return type must be written out: the macro returns an error from this lambda while the
  // last line returns a size, and the two could not be deduced to one type.
  return read([&](auto& tx) -> Result<uint64_t> {
    // Counting builds the full id list and takes its size, so time and memory grow with the number
    // of nodes under the label. Five matching ids give 5, an empty list gives 0.
    VUQ_ASSIGN_OR_RETURN(const std::vector<NodeId> ids, graph::nodes_by_label_in(tx, label));
    return ids.size();
  });
}

FfiResult<std::vector<uint64_t>> VuqraEngine::find_nodes(std::string label, std::string property,
                                                         FfiPropValue value) const {
  // Converted once, ahead of the read, and kept const because the operation only borrows it.
  const PropValue wanted = ffi_value_to_core(std::move(value));
  return node_ids(
      read([&](auto& tx) { return graph::find_nodes_in(tx, label, property, wanted); }));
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
  // Both filters are passed on as optionals, so an absent `edge_types` and an empty list remain
  // different values for the traversal. `max_depth` is handed over unchanged, and the hits are
  // encoded while the snapshot is still open.
  return read([&](auto& tx) {
    return ops::traverse_encoded(tx, NodeId{start}, dir, max_depth, edge_types, node_label);
  });
}

FfiResult<std::optional<FfiPathResult>> VuqraEngine::find_shortest_path(
    uint64_t start, uint64_t target, FfiDirection direction,
    std::optional<std::vector<std::string>> edge_types) const {
  const graph::Direction dir = direction_from_ffi(direction);
  // An empty optional from the search reaches the host as a success without a path, not as an
  // error.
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
                                            // ops::weighted_path takes the default weight before
                                            // the property name, the reverse of this method's own
                                            // parameters.
                                            return ops::weighted_path(
                                                tx, NodeId{start}, NodeId{target}, dir, edge_types,
                                                default_weight, weight_property);
                                          }),
                                          weighted_path_to_ffi);
}

FfiResult<Encoded<Sequence<FfiHubRecord>>> VuqraEngine::top_hubs(
    uint32_t k, FfiDirection direction, std::optional<std::string> edge_type) const {
  const graph::Direction dir = direction_from_ffi(direction);
  // The view points into `edge_type`, a by-value parameter that outlives the read below. With no
  // edge type it stays empty, which is not the same as a view of an empty string.
  std::optional<std::string_view> label;
  if (edge_type) label = *edge_type;
  // The read returns a list of its own, so encoding it can wait until the lock is released, unlike
  // in traverse, which encodes inside the read.
  return list_encoded<Sequence<FfiHubRecord>>(
      read([&](auto& tx) { return graph::top_hubs_in(tx, k, dir, label); }), encode_hubs);
}

}  // namespace vuqra::ffi
