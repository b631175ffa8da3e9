// Test helper: the row writes' and bulk writes' inputs in the core form their methods take, built
// from boundary records the way a test spells them most easily.
// Thread-safety: the functions hold no state.
#pragma once

#include <utility>
#include <vector>

#include "core/graph/ops.h"
#include "core/relational/row.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/graph_ops.h"
#include "ffi/types.h"

namespace vuqra::ffi {

inline ColumnMap core_row(FfiMap<FfiPropValue> row) { return ffi_props_to_core(std::move(row)); }

inline std::vector<ColumnMap> core_rows(std::vector<FfiMap<FfiPropValue>> rows) {
  std::vector<ColumnMap> out;
  out.reserve(rows.size());
  for (FfiMap<FfiPropValue>& row : rows) out.push_back(ffi_props_to_core(std::move(row)));
  return out;
}

inline std::vector<graph::NodeInput> core_nodes(std::vector<FfiNodeInput> nodes) {
  return ops::create_nodes(std::move(nodes));
}

inline std::vector<graph::EdgeInput> core_edges(std::vector<FfiEdgeInput> edges) {
  return ops::create_edges(std::move(edges));
}

}  // namespace vuqra::ffi
