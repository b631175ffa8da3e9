// The `neighbors` listing of the boundary: a node's adjacency entries for a direction and an
// optional edge type, read once from the flat adjacency or the adjacency trees (see
// graph::for_each_neighbor_in) and written straight into the boundary
// encoding of sequence<FfiTypedNeighbor>. No record or string is built per neighbour: each entry
// goes from the stored key to the output in one copy.
// Thread-safety: none of its own; runs on the thread that holds the transaction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/graph/codec.h"
#include "core/graph/model.h"
#include "core/graph/neighbors.h"
#include "core/result.h"
#include "core/storage.h"
#include "ffi/convert/graph_ops.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/codec.h"
#include "ffi/runtime/encoded.h"

namespace vuqra::ffi::ops {

// Calls `visit(std::string_view edge_type, NodeId neighbour, EdgeId edge)` for each entry in
// listing order: Out before In for Both; of one type ascending by neighbour then edge, else in
// adjacency-key order (shorter types first). A self-loop is listed once per side. The node is not
// looked up: a missing one has none. The type's view lives until `visit` returns. An edge type
// too long for an index key fails before anything is read.
template <StorageReadTx Tx, typename Visit>
Status for_each_neighbor(Tx& tx, graph::NodeId node, graph::Direction direction,
                         const std::optional<std::string>& edge_type, Visit&& visit) {
  std::optional<std::string_view> type;
  if (edge_type) type = *edge_type;
  const auto side = [&](graph::Direction s) -> Status {
    return graph::for_each_neighbor_in(tx, s, node, type, visit);
  };
  if (direction != graph::Direction::In) VUQ_TRY(side(graph::Direction::Out));
  if (direction != graph::Direction::Out) VUQ_TRY(side(graph::Direction::In));
  return ok_status();
}

// The listing in the boundary encoding, field by field as Codec<FfiTypedNeighbor> writes a
// record (node_id, edge_id, edge_type). The count comes first in the encoding but is known only
// at the end, so it is written over a placeholder.
template <StorageReadTx Tx>
Result<Encoded<Sequence<FfiTypedNeighbor>>> write_neighbors(
    Tx& tx, graph::NodeId node, graph::Direction direction,
    const std::optional<std::string>& edge_type) {
  BoundaryWriter out;
  const size_t count_at = out.put_length_placeholder();
  size_t count = 0;
  VUQ_TRY(for_each_neighbor(tx, node, direction, edge_type,
                            [&](std::string_view type, graph::NodeId other, graph::EdgeId edge) {
                              out.put_int(other.value);
                              out.put_int(edge.value);
                              out.put_string(type);
                              ++count;
                            }));
  out.put_length_at(count_at, count);
  return Encoded<Sequence<FfiTypedNeighbor>>(std::move(out).finish());
}

}  // namespace vuqra::ffi::ops
