// The graph methods that the database handle and the explicit transaction both have, written once
// over the object (`self`, a const VuqraEngine or a VuqraTransaction); each object's member
// function forwards here (ffi/generated/shared_methods.cc). Every method runs one graph store
// operation through self.write (one storage write transaction, or the transaction's) or self.read
// (a snapshot of the last commit, or the transaction's own writes). Property maps are converted
// inside the operation, arguments that cannot fail before it, and stored records and id lists
// after it, outside the lock or the worker. A missing node or edge is no error for a read.
// Thread-safety: that of the object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/lookup.h"
#include "core/graph/ops.h"
#include "core/graph/reads.h"
#include "ffi/convert/graph_ops.h"
#include "ffi/convert/graph_records.h"
#include "ffi/convert/neighbor_listing.h"
#include "ffi/convert/types.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/encoded.h"
#include "ffi/runtime/error.h"

namespace vuqra::ffi::methods {

// ---- conversions of results, shared with the database's own graph methods ----

inline FfiResult<std::vector<uint64_t>> node_ids(FfiResult<std::vector<graph::NodeId>> ids) {
  if (!ids.ok()) return std::move(ids).error();
  return node_ids_to_ffi(*ids);
}

template <typename Out, typename In, typename Fn>
FfiResult<std::optional<Out>> optional_to_ffi(FfiResult<std::optional<In>> item, Fn&& convert) {
  if (!item.ok()) return std::move(item).error();
  if (!*item) return std::optional<Out>();
  return std::optional<Out>(convert(std::move(**item)));
}

template <typename Id>
FfiResult<uint64_t> id_value(FfiResult<Id> id) {
  if (!id.ok()) return std::move(id).error();
  return id->value;
}

// ---- writes ----

template <typename Self>
FfiResult<uint64_t> create_node(Self& self, std::string label, FfiMap<FfiPropValue> properties) {
  return id_value(self.write(
      [label = std::move(label), properties = std::move(properties)](auto& batch) mutable {
        return graph::create_node_in(batch.tx(), label, ffi_props_to_core(std::move(properties)));
      }));
}

template <typename Self>
FfiResult<uint64_t> create_edge(Self& self, uint64_t from, std::string edge_type, uint64_t to,
                                FfiMap<FfiPropValue> properties) {
  return id_value(self.write([from, edge_type = std::move(edge_type), to,
                              properties = std::move(properties)](auto& batch) mutable {
    return graph::create_edge_in(batch.tx(), graph::NodeId{from}, edge_type, graph::NodeId{to},
                                 ffi_props_to_core(std::move(properties)));
  }));
}

// The inputs arrive lifted into the operation's own form: they move into it as they are.
template <typename Self>
FfiResult<std::vector<uint64_t>> create_nodes_bulk(Self& self,
                                                   std::vector<graph::NodeInput> nodes) {
  return node_ids(self.write([nodes = std::move(nodes)](auto& batch) mutable {
    return graph::create_nodes_bulk_in(batch.tx(), std::move(nodes));
  }));
}

template <typename Self>
FfiResult<std::vector<uint64_t>> create_edges_bulk(Self& self,
                                                   std::vector<graph::EdgeInput> edges) {
  FfiResult<std::vector<graph::EdgeId>> ids =
      self.write([edges = std::move(edges)](auto& batch) mutable {
        return graph::create_edges_bulk_in(batch.tx(), std::move(edges));
      });
  if (!ids.ok()) return std::move(ids).error();
  return edge_ids_to_ffi(*ids);
}

template <typename Self>
FfiResult<void> update_node_properties(Self& self, uint64_t id, FfiMap<FfiPropValue> set,
                                       std::vector<std::string> unset) {
  return self.write([id, set = std::move(set), unset = std::move(unset)](auto& batch) mutable {
    return graph::update_node_properties_in(
        batch.tx(), graph::NodeId{id},
        [&](graph::PropertyMap& props) { ops::apply_changes(props, std::move(set), unset); });
  });
}

template <typename Self>
FfiResult<void> update_edge_properties(Self& self, uint64_t id, FfiMap<FfiPropValue> set,
                                       std::vector<std::string> unset) {
  return self.write([id, set = std::move(set), unset = std::move(unset)](auto& batch) mutable {
    return graph::update_edge_properties_in(
        batch.tx(), graph::EdgeId{id},
        [&](graph::PropertyMap& props) { ops::apply_changes(props, std::move(set), unset); });
  });
}

template <typename Self>
FfiResult<void> delete_node(Self& self, uint64_t id) {
  return self.write(
      [id](auto& batch) { return graph::delete_node_in(batch.tx(), graph::NodeId{id}); });
}

template <typename Self>
FfiResult<bool> delete_edge(Self& self, uint64_t id) {
  return self.write(
      [id](auto& batch) { return graph::delete_edge_in(batch.tx(), graph::EdgeId{id}); });
}

// ---- reads ----

template <typename Self>
FfiResult<std::optional<FfiNodeRecord>> get_node(Self& self, uint64_t id) {
  return optional_to_ffi<FfiNodeRecord>(
      self.read([id](auto& tx) { return graph::get_node_in(tx, graph::NodeId{id}); }),
      [id](graph::NodeRecord record) { return node_record_to_ffi(id, std::move(record)); });
}

template <typename Self>
FfiResult<std::optional<FfiEdgeRecord>> get_edge(Self& self, uint64_t id) {
  return optional_to_ffi<FfiEdgeRecord>(
      self.read([id](auto& tx) { return graph::get_edge_in(tx, graph::EdgeId{id}); }),
      [id](graph::EdgeRecord record) { return edge_record_to_ffi(id, std::move(record)); });
}

template <typename Self>
FfiResult<std::vector<uint64_t>> nodes_by_label(Self& self, std::string label) {
  return node_ids(self.read(
      [label = std::move(label)](auto& tx) { return graph::nodes_by_label_in(tx, label); }));
}

template <typename Self>
FfiResult<std::vector<uint64_t>> find_nodes(Self& self, std::string label, std::string property,
                                            FfiPropValue value) {
  return node_ids(self.read([label = std::move(label), property = std::move(property),
                             wanted = ffi_value_to_core(std::move(value))](auto& tx) {
    return graph::find_nodes_in(tx, label, property, wanted);
  }));
}

// Written straight into the boundary encoding as it is read (ffi/convert/neighbor_listing.h).
template <typename Self>
FfiResult<Encoded<Sequence<FfiTypedNeighbor>>> neighbors(Self& self, uint64_t node,
                                                         FfiDirection direction,
                                                         std::optional<std::string> edge_type) {
  return self.read(
      [node, dir = direction_from_ffi(direction), edge_type = std::move(edge_type)](auto& tx) {
        return ops::write_neighbors(tx, graph::NodeId{node}, dir, edge_type);
      });
}

}  // namespace vuqra::ffi::methods
