// Conversions between the graph records of the boundary (FfiDirection, FfiNodeInput,
// FfiEdgeInput, FfiNodeRecord, FfiEdgeRecord, FfiPathResult, FfiTraversalHit, ...) and the graph
// store's types. All total: nothing here can fail.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/graph/hubs.h"
#include "core/graph/model.h"
#include "core/graph/neighbors.h"
#include "core/graph/paths.h"
#include "core/graph/registry.h"
#include "core/graph/traversal.h"
#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi {

// By variant name: Out, In, Both.
graph::Direction direction_from_ffi(const FfiDirection& direction);

// The record that `id` names, its properties in boundary form.
FfiNodeRecord node_record_to_ffi(uint64_t id, graph::NodeRecord record);
FfiEdgeRecord edge_record_to_ffi(uint64_t id, graph::EdgeRecord record);

FfiNeighbor neighbor_to_ffi(const graph::NeighborPair& pair);
FfiTraversalHit traversal_hit_to_ffi(const graph::TraversedNode& hit);
// Steps in order; node_ids of every step, edge_ids of every step but the first.
FfiPathResult path_to_ffi(graph::PathResult path);
FfiWeightedPath weighted_path_to_ffi(graph::WeightedPath path);
FfiHubRecord hub_to_ffi(const graph::HubEntry& hub);
FfiPropertyIndex property_index_to_ffi(graph::PropertyIndex index);

// Plain ids, in order.
std::vector<uint64_t> node_ids_to_ffi(const std::vector<graph::NodeId>& ids);
std::vector<uint64_t> edge_ids_to_ffi(const std::vector<graph::EdgeId>& ids);

// Each item of a list, in order.
template <typename Out, typename In, typename Fn>
std::vector<Out> map_to_ffi(std::vector<In> items, Fn&& convert) {
  std::vector<Out> out;
  out.reserve(items.size());
  for (In& item : items) out.push_back(convert(std::move(item)));
  return out;
}

}  // namespace vuqra::ffi
