// Test helper: the row writes' and bulk writes' inputs in the core form their methods take, built
// from boundary records the way a test spells them most easily.
// Thread-safety: the functions hold no state.
#pragma once

#include <stdexcept>
#include <utility>
#include <vector>

#include "core/graph/ops.h"
#include "core/relational/rows/row.h"
#include "ffi/convert/core_lift.h"
#include "ffi/convert/graph_ops.h"
#include "ffi/convert/types.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/owned_buffer.h"

namespace vuqra::ffi {

inline ColumnMap core_row(FfiMap<FfiPropValue> row) { return ffi_props_to_core(std::move(row)); }

inline std::vector<ColumnMap> core_rows(std::vector<FfiMap<FfiPropValue>> rows) {
  std::vector<ColumnMap> out;
  out.reserve(rows.size());
  for (FfiMap<FfiPropValue>& row : rows) out.push_back(ffi_props_to_core(std::move(row)));
  return out;
}

// A bulk write's rows encoded as its argument and lifted as its entry point lifts them; passed to
// the method, it converts to the RowStream that views its bytes for the call.
class StreamedRows {
 public:
  explicit StreamedRows(const std::vector<FfiMap<FfiPropValue>>& rows) {
    BoundaryWriter w;
    Codec<Sequence<StringMap<FfiPropValue>>>::write(w, rows);
    bytes_ = std::move(w).finish();
    BoundaryReader r(bytes_.bytes());
    auto lifted = Codec<CoreRowStream>::read(r);
    if (!lifted.ok() || !r.finish().ok()) throw std::invalid_argument("rows that do not lift");
    stream_ = *lifted;
  }
  StreamedRows(const StreamedRows&) = delete;
  StreamedRows& operator=(const StreamedRows&) = delete;

  operator RowStream() const { return stream_; }  // NOLINT: stands for the lifted argument

 private:
  OwnedBuffer bytes_;
  RowStream stream_;
};

inline std::vector<graph::NodeInput> core_nodes(std::vector<FfiNodeInput> nodes) {
  return ops::create_nodes(std::move(nodes));
}

inline std::vector<graph::EdgeInput> core_edges(std::vector<FfiEdgeInput> edges) {
  return ops::create_edges(std::move(edges));
}

// A batch ingestion's argument encoded and lifted as its entry point lifts it.
inline SyncInput core_sync_batch(const FfiSyncBatch& batch) {
  BoundaryWriter w;
  Codec<FfiSyncBatch>::write(w, batch);
  const OwnedBuffer bytes = std::move(w).finish();
  BoundaryReader r(bytes.bytes());
  auto lifted = Codec<CoreSyncBatch>::read(r);
  if (!lifted.ok() || !r.finish().ok()) throw std::invalid_argument("a batch that does not lift");
  return std::move(*lifted);
}

}  // namespace vuqra::ffi
