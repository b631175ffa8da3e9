/*
 * Turns lists of boundary inputs into core graph inputs and edits a property map in place. The
 * lists are taken by value, so labels, edge types and properties can be moved out of each element.
 */
#include "ffi/convert/graph_ops.h"

#include <utility>

namespace vuqra::ffi::ops {

std::vector<graph::NodeInput> create_nodes(std::vector<FfiNodeInput> nodes) {
  std::vector<graph::NodeInput> out;
  out.reserve(nodes.size());
  for (FfiNodeInput& node : nodes) {
    out.push_back(
        graph::NodeInput{std::move(node.label), ffi_props_to_core(std::move(node.properties))});
  }
  return out;
}

std::vector<graph::EdgeInput> create_edges(std::vector<FfiEdgeInput> edges) {
  std::vector<graph::EdgeInput> out;
  out.reserve(edges.size());
  for (FfiEdgeInput& edge : edges) {
    out.push_back(graph::EdgeInput{graph::NodeId{edge.from}, std::move(edge.edge_type),
                                   graph::NodeId{edge.to},
                                   ffi_props_to_core(std::move(edge.properties))});
  }
  return out;
}

void apply_changes(graph::PropertyMap& properties, FfiMap<FfiPropValue> set,
                   const std::vector<std::string>& unset) {
  // Must come before the inserts: with "a" in both lists, the reverse order would drop the value
  // just set.
  for (const std::string& name : unset) properties.erase(name);
  for (auto [key, value] : set) {
    properties.insert_or_assign(std::move(key), ffi_value_to_core(std::move(value)));
  }
}

}  // namespace vuqra::ffi::ops
