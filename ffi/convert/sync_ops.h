// The batch ingestion of the boundary, written once against the storage write interface: a
// batch's nodes, its edges (plain ones and ones whose endpoints are nodes of the same batch) and
// its table rows, written through one write transaction in a fixed order so that ids, keys and
// the first error reported do not depend on the storage. Errors are the core's, unchanged.
// Thread-safety: none of its own; it runs on the thread that holds the write transaction.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/db.h"
#include "core/graph/ops.h"
#include "core/result.h"
#include "core/storage.h"
#include "ffi/convert/core_lift.h"
#include "ffi/convert/graph_ops.h"
#include "ffi/convert/graph_records.h"
#include "ffi/convert/table_ops.h"
#include "ffi/convert/types.h"
#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi::ops {

// The id an endpoint of a linked edge names: an existing id unchanged, or the id of the batch's
// node at that position. An index past the batch's nodes is an Encoding error.
inline Result<uint64_t> resolve_node_ref(const FfiNodeRef& ref,
                                         const std::vector<uint64_t>& node_ids) {
  if (const auto* existing = std::get_if<FfiNodeRef::Existing>(&ref.variant)) {
    return existing->id;
  }
  const uint32_t index = std::get<FfiNodeRef::New>(ref.variant).index;
  if (index >= node_ids.size()) {
    return VuqError::encoding(fmt::format(
        "linked edge refers to new node {}, but the batch creates {}", index, node_ids.size()));
  }
  return node_ids[index];
}

// Writes the batch: every node in one bulk create; then every edge in one bulk create, the plain
// edges first and the linked ones after them, all endpoints resolved before any edge is written;
// then each row entry upserted through insert_many, one key list per entry. The first error ends
// the call; its caller discards the write transaction, so nothing of the batch remains. The
// batch comes lifted straight into core inputs, so no boundary record is built on the way.
template <StorageWriteTx Tx>
Result<FfiSyncResult> sync(DbWriteBatch<Tx>& batch, SyncInput input) {
  FfiSyncResult out;
  VUQ_ASSIGN_OR_RETURN(const std::vector<graph::NodeId> nodes,
                       graph::create_nodes_bulk_in(batch.tx(), std::move(input.nodes)));
  out.node_ids = node_ids_to_ffi(nodes);

  std::vector<graph::EdgeInput> edges = std::move(input.edges);
  edges.reserve(edges.size() + input.linked_edges.size());
  for (LinkedEdgeInput& linked : input.linked_edges) {
    VUQ_ASSIGN_OR_RETURN(const uint64_t from, resolve_node_ref(linked.from, out.node_ids));
    VUQ_ASSIGN_OR_RETURN(const uint64_t to, resolve_node_ref(linked.to, out.node_ids));
    linked.edge.from = graph::NodeId{from};
    linked.edge.to = graph::NodeId{to};
    edges.push_back(std::move(linked.edge));
  }
  VUQ_ASSIGN_OR_RETURN(const std::vector<graph::EdgeId> edge_ids,
                       graph::create_edges_bulk_in(batch.tx(), std::move(edges)));
  out.edge_ids = edge_ids_to_ffi(edge_ids);

  out.row_pks.reserve(input.rows.size());
  for (TableRowsInput& entry : input.rows) {
    VUQ_ASSIGN_OR_RETURN(const std::vector<PropValue> keys,
                         insert_many(batch, entry.table, std::move(entry.rows), true));
    std::vector<FfiPropValue> converted;
    converted.reserve(keys.size());
    for (const PropValue& key : keys) converted.push_back(core_value_to_ffi(key));
    out.row_pks.push_back(std::move(converted));
  }
  return out;
}

}  // namespace vuqra::ffi::ops
