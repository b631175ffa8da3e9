// The graph methods of the explicit transaction: VuqraTransaction::run (the stored-failure test,
// the worker mutex, the ended test, the operation on the worker thread, the recording of its
// error) around one graph store operation on the transaction's write transaction. Property maps,
// stored records and id lists are converted inside the operation, on the worker thread; a failed
// read aborts the transaction like a failed write.
#include <utility>

#include "core/graph/lookup.h"
#include "core/graph/ops.h"
#include "core/graph/reads.h"
#include "ffi/graph_ops.h"
#include "ffi/graph_records.h"
#include "ffi/neighbor_listing.h"
#include "ffi/transaction.h"
#include "ffi/types.h"

namespace vuqra::ffi {
namespace {

using graph::EdgeId;
using graph::NodeId;

// Methods here move their arguments into a lambda, which run calls with a batch, and the lambda
// hands batch.tx() to a graph store function or a listing helper. Reads and writes thus go through
// the same write transaction. Ids cross the boundary as plain uint64_t and are wrapped as NodeId
// or EdgeId just before the store call, then unwrapped on the way out. This helper does the
// unwrapping for the calls that yield lists of nodes, and passes an error through unchanged so
// that run still sees it.
Result<std::vector<uint64_t>> node_ids(Result<std::vector<NodeId>> ids) {
  if (!ids.ok()) return std::move(ids).error();
  return node_ids_to_ffi(*ids);
}

}  // namespace

// ---- writes ----

FfiResult<uint64_t> VuqraTransaction::create_node(std::string label,
                                                  FfiMap<FfiPropValue> properties) {
  // The lambda owns its arguments because it runs on another thread. It is mutable so that
  // properties can be moved out of the capture, and its return type is spelled out because an
  // error and a plain id are both returned from the body, which deduction could not reconcile.
  return run([label = std::move(label),
              properties = std::move(properties)](auto& batch) mutable -> Result<uint64_t> {
    VUQ_ASSIGN_OR_RETURN(
        const NodeId id,
        graph::create_node_in(batch.tx(), label, ffi_props_to_core(std::move(properties))));
    return id.value;
  });
}

FfiResult<uint64_t> VuqraTransaction::create_edge(uint64_t from, std::string edge_type, uint64_t to,
                                                  FfiMap<FfiPropValue> properties) {
  // Both ends are plain uint64_t here, so the compiler would not notice a swap: from must stay the
  // first NodeId and to the second. With from 3 and to 7 the store is given NodeId{3}, edge_type,
  // NodeId{7}.
  return run([from, edge_type = std::move(edge_type), to,
              properties = std::move(properties)](auto& batch) mutable -> Result<uint64_t> {
    VUQ_ASSIGN_OR_RETURN(const EdgeId id,
                         graph::create_edge_in(batch.tx(), NodeId{from}, edge_type, NodeId{to},
                                               ffi_props_to_core(std::move(properties))));
    return id.value;
  });
}

// The inputs arrive lifted into the operation's own form: they move into it as they are.
FfiResult<std::vector<uint64_t>> VuqraTransaction::create_nodes_bulk(
    std::vector<graph::NodeInput> nodes) {
  return run([nodes = std::move(nodes)](auto& batch) mutable {
    return node_ids(graph::create_nodes_bulk_in(batch.tx(), std::move(nodes)));
  });
}

FfiResult<std::vector<uint64_t>> VuqraTransaction::create_edges_bulk(
    std::vector<graph::EdgeInput> edges) {
  // Unlike the node version, this unwraps the ids in the body, so an error and a vector are both
  // returned and the return type has to be stated.
  return run([edges = std::move(edges)](auto& batch) mutable -> Result<std::vector<uint64_t>> {
    VUQ_ASSIGN_OR_RETURN(const std::vector<EdgeId> ids,
                         graph::create_edges_bulk_in(batch.tx(), std::move(edges)));
    return edge_ids_to_ffi(ids);
  });
}

FfiResult<void> VuqraTransaction::update_node_properties(uint64_t id, FfiMap<FfiPropValue> set,
                                                         std::vector<std::string> unset) {
  return run([id, set = std::move(set), unset = std::move(unset)](auto& batch) mutable {
    // The callback borrows set and unset by reference from the enclosing lambda, so it must not
    // outlive this call. It also moves set away, so it can apply the changes once: a second
    // invocation would find a moved-from map.
    return graph::update_node_properties_in(batch.tx(), NodeId{id}, [&](graph::PropertyMap& props) {
      ops::apply_changes(props, std::move(set), unset);
    });
  });
}

FfiResult<void> VuqraTransaction::update_edge_properties(uint64_t id, FfiMap<FfiPropValue> set,
                                                         std::vector<std::string> unset) {
  return run([id, set = std::move(set), unset = std::move(unset)](auto& batch) mutable {
    // The same rule of a single use holds for this callback, since set is moved out of the capture
    // here too.
    return graph::update_edge_properties_in(batch.tx(), EdgeId{id}, [&](graph::PropertyMap& props) {
      ops::apply_changes(props, std::move(set), unset);
    });
  });
}

FfiResult<void> VuqraTransaction::delete_node(uint64_t id) {
  return run([id](auto& batch) { return graph::delete_node_in(batch.tx(), NodeId{id}); });
}

FfiResult<bool> VuqraTransaction::delete_edge(uint64_t id) {
  return run([id](auto& batch) { return graph::delete_edge_in(batch.tx(), EdgeId{id}); });
}

// ---- reads on the write transaction ----

FfiResult<std::optional<FfiNodeRecord>> VuqraTransaction::get_node(uint64_t id) {
  return run([id](auto& batch) -> Result<std::optional<FfiNodeRecord>> {
    VUQ_ASSIGN_OR_RETURN(std::optional<graph::NodeRecord> record,
                         graph::get_node_in(batch.tx(), NodeId{id}));
    // A missing node is a successful empty optional, not an error, so looking up an unknown id
    // does not count as a failed operation.
    if (!record) return std::optional<FfiNodeRecord>();
    // The id comes from the argument and is passed beside the record, whose contents are moved
    // into the boundary form.
    return std::optional<FfiNodeRecord>(node_record_to_ffi(id, std::move(*record)));
  });
}

FfiResult<std::optional<FfiEdgeRecord>> VuqraTransaction::get_edge(uint64_t id) {
  return run([id](auto& batch) -> Result<std::optional<FfiEdgeRecord>> {
    VUQ_ASSIGN_OR_RETURN(std::optional<graph::EdgeRecord> record,
                         graph::get_edge_in(batch.tx(), EdgeId{id}));
    if (!record) return std::optional<FfiEdgeRecord>();
    return std::optional<FfiEdgeRecord>(edge_record_to_ffi(id, std::move(*record)));
  });
}

FfiResult<std::vector<uint64_t>> VuqraTransaction::nodes_by_label(std::string label) {
  return run([label = std::move(label)](auto& batch) {
    return node_ids(graph::nodes_by_label_in(batch.tx(), label));
  });
}

FfiResult<std::vector<uint64_t>> VuqraTransaction::find_nodes(std::string label,
                                                              std::string property,
                                                              FfiPropValue value) {
  // Converted before any test, as on the database handle; this cannot fail.
  PropValue wanted = ffi_value_to_core(std::move(value));
  // The lambda is not mutable: label, property and wanted are just read by the lookup, so nothing
  // is moved out of the captures.
  return run([label = std::move(label), property = std::move(property),
              wanted = std::move(wanted)](auto& batch) {
    return node_ids(graph::find_nodes_in(batch.tx(), label, property, wanted));
  });
}

FfiResult<Encoded<Sequence<FfiTypedNeighbor>>> VuqraTransaction::neighbors(
    uint64_t node, FfiDirection direction, std::optional<std::string> edge_type) {
  return run([node, direction = std::move(direction),
              edge_type = std::move(edge_type)](auto& batch) {
    // The listing is produced already encoded, inside the operation, so no vector of neighbours is
    // built in this method. An empty edge_type is handed on as it is.
    return ops::write_neighbors(batch.tx(), NodeId{node}, direction_from_ffi(direction), edge_type);
  });
}

}  // namespace vuqra::ffi
