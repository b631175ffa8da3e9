/*
 * Converts graph records field by field between their core and boundary forms, unwrapping node and
 * edge ids to plain integers. Records taken by value give up their strings by move. Only the
 * direction travels from boundary to core, and that conversion rests on the compile-time checks
 * that precede it.
 */
#include "ffi/convert/graph_records.h"

#include <string>
#include <utility>
#include <variant>

#include "ffi/convert/types.h"

namespace vuqra::ffi {

// The boundary numbers its variants as the core does, one apart.
static_assert(std::variant_size_v<FfiDirection::Variant> == 3);
// These checks let direction_from_ffi cast the variant index straight to the enum. Reordering one
// side alone stops the build instead of silently swapping Out and In.
static_assert(static_cast<size_t>(graph::Direction::Out) ==
              FfiDirection::Variant(FfiDirection::Out{}).index());
static_assert(static_cast<size_t>(graph::Direction::In) ==
              FfiDirection::Variant(FfiDirection::In{}).index());
static_assert(static_cast<size_t>(graph::Direction::Both) ==
              FfiDirection::Variant(FfiDirection::Both{}).index());

graph::Direction direction_from_ffi(const FfiDirection& direction) {
  return static_cast<graph::Direction>(direction.variant.index());
}

FfiNodeRecord node_record_to_ffi(uint64_t id, graph::NodeRecord record) {
  return FfiNodeRecord{id, std::move(record.label), core_props_to_ffi(record.properties)};
}

FfiEdgeRecord edge_record_to_ffi(uint64_t id, graph::EdgeRecord record) {
  return FfiEdgeRecord{id, record.from.value, record.to.value, std::move(record.edge_type),
                       core_props_to_ffi(record.properties)};
}

FfiNeighbor neighbor_to_ffi(const graph::NeighborPair& pair) {
  return FfiNeighbor{pair.neighbor.value, pair.edge.value};
}

FfiTraversalHit traversal_hit_to_ffi(const graph::TraversedNode& hit) {
  // Via edge and parent start empty and are filled independently. A walk's start node has neither,
  // which TraversalWriter::start writes as two zero bytes, so both forms must keep agreeing on it.
  FfiTraversalHit out{hit.node.value, hit.depth, std::nullopt, std::nullopt};
  if (hit.via_edge) out.via_edge_id = hit.via_edge->value;
  if (hit.parent) out.parent_id = hit.parent->value;
  return out;
}

FfiPathResult path_to_ffi(graph::PathResult path) {
  FfiPathResult out;
  out.steps.reserve(path.steps.size());
  out.node_ids.reserve(path.steps.size());
  for (graph::PathStep& step : path.steps) {
    std::optional<uint64_t> via;
    // A step without a via edge adds a node id but no edge id. The path 1 -> 2 -> 3 gives three
    // node_ids and two edge_ids, so edge_ids[i] leads to node_ids[i + 1].
    if (step.via_edge) {
      via = step.via_edge->value;
      out.edge_ids.push_back(step.via_edge->value);
    }
    out.node_ids.push_back(step.node.value);
    out.steps.push_back(FfiPathStep{step.node.value, via, std::move(step.edge_type)});
  }
  return out;
}

FfiWeightedPath weighted_path_to_ffi(graph::WeightedPath path) {
  return FfiWeightedPath{path_to_ffi(std::move(path.path)), path.cost};
}

FfiHubRecord hub_to_ffi(const graph::HubEntry& hub) {
  return FfiHubRecord{hub.node.value, hub.degree};
}

FfiPropertyIndex property_index_to_ffi(graph::PropertyIndex index) {
  return FfiPropertyIndex{std::move(index.label), std::move(index.property)};
}

std::vector<uint64_t> node_ids_to_ffi(const std::vector<graph::NodeId>& ids) {
  std::vector<uint64_t> out;
  out.reserve(ids.size());
  for (const graph::NodeId id : ids) out.push_back(id.value);
  return out;
}

std::vector<uint64_t> edge_ids_to_ffi(const std::vector<graph::EdgeId>& ids) {
  std::vector<uint64_t> out;
  out.reserve(ids.size());
  for (const graph::EdgeId id : ids) out.push_back(id.value);
  return out;
}

}  // namespace vuqra::ffi
