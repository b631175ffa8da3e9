// Node and edge operations: create, change and delete single nodes and edges and create many at
// once, keeping each edge's record and its two adjacency keys together and calling the index
// hooks on every node write. Nothing is committed here: the caller owns the transaction, and an
// operation that fails leaves its earlier writes for the caller to discard.
// Thread-safety: runs on the thread holding the store's single write transaction.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/big_endian.h"
#include "core/graph/codec.h"
#include "core/graph/edge_runs.h"
#include "core/graph/id_counter.h"
#include "core/graph/index_maintenance.h"
#include "core/graph/model.h"
#include "core/graph/reads.h"
#include "core/graph/record_codec.h"
#include "core/graph/scan.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

// One item of a bulk node creation.
struct NodeInput {
  std::string label;
  PropertyMap properties;
};

// One item of a bulk edge creation.
struct EdgeInput {
  NodeId from;
  std::string edge_type;
  NodeId to;
  PropertyMap properties;
};

// A change of a property map, run once on a present node's or edge's map; it cannot fail.
template <typename F>
concept PropertyChange = std::invocable<F&, PropertyMap&>;

namespace detail {

// Writes an edge's record and then its "adj_out" and "adj_in" keys. An edge type too long for a
// key fails at the first adjacency key, after the record was put.
template <StorageWriteTx Tx>
Status write_edge(Tx& tx, EdgeId id, EdgeRecord record) {
  VUQ_ASSIGN_OR_RETURN(std::string bytes, encode(record));
  tx.put(kEdgesTree, id_key(id), std::move(bytes));
  VUQ_ASSIGN_OR_RETURN(std::string out_key, encode_adj_key(record.from.value, record.edge_type,
                                                           record.to.value, id.value));
  tx.put(kAdjOutTree, std::move(out_key), std::string());
  VUQ_ASSIGN_OR_RETURN(std::string in_key,
                       adj_in_key(record.to.value, record.edge_type, record.from.value, id.value));
  tx.put(kAdjInTree, std::move(in_key), std::string());
  return ok_status();
}

// Writes a new node's record and calls on_insert.
template <StorageWriteTx Tx>
Status write_new_node(Tx& tx, NodeId id, NodeRecord record, IndexedPropertiesByLabel& indexed) {
  VUQ_ASSIGN_OR_RETURN(std::string bytes, encode(record));
  tx.put(kNodesTree, id_key(id), std::move(bytes));
  return on_insert(tx, id, record, indexed);
}

template <StorageReadTx Tx>
Result<bool> node_exists(Tx& tx, NodeId id) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> stored, tx.get(kNodesTree, id_key(id)));
  return stored.has_value();
}

// The adjacency keys of one lead node in `tree`, as a complete list.
template <StorageReadTx Tx>
Result<std::vector<std::string>> adjacency_of(Tx& tx, std::string_view tree, NodeId node) {
  const Bound upper =
      node.value == UINT64_MAX ? Bound(Unbounded{}) : Bound(Excluded{be64(node.value + 1)});
  return read_keys(tx, tree, Included{be64(node.value)}, upper);
}

}  // namespace detail

// Creates a node; gives its id.
template <StorageWriteTx Tx>
Result<NodeId> create_node_in(Tx& tx, std::string_view label, PropertyMap properties) {
  VUQ_TRY(before_first_nodes(tx));
  VUQ_ASSIGN_OR_RETURN(const uint64_t id, reserve_ids(tx, kNextNodeIdKey, 1));
  IndexedPropertiesByLabel indexed;
  VUQ_TRY(detail::write_new_node(tx, NodeId{id},
                                 NodeRecord{std::string(label), std::move(properties)}, indexed));
  return NodeId{id};
}

// Creates an edge between two present nodes (NotFound otherwise, before anything is written);
// gives its id. A self-loop is allowed.
template <StorageWriteTx Tx>
Result<EdgeId> create_edge_in(Tx& tx, NodeId from, std::string_view edge_type, NodeId to,
                              PropertyMap properties) {
  VUQ_ASSIGN_OR_RETURN(const bool from_present, detail::node_exists(tx, from));
  if (!from_present) return VuqError::not_found();
  VUQ_ASSIGN_OR_RETURN(const bool to_present, detail::node_exists(tx, to));
  if (!to_present) return VuqError::not_found();
  VUQ_ASSIGN_OR_RETURN(const uint64_t id, reserve_ids(tx, kNextEdgeIdKey, 1));
  VUQ_TRY(detail::write_edge(tx, EdgeId{id},
                             EdgeRecord{from, to, std::string(edge_type), std::move(properties)}));
  return EdgeId{id};
}

// Creates the nodes in input order with one block of ids; an empty input reads and writes
// nothing.
template <StorageWriteTx Tx>
Result<std::vector<NodeId>> create_nodes_bulk_in(Tx& tx, std::vector<NodeInput> items) {
  std::vector<NodeId> ids;
  if (items.empty()) return ids;
  VUQ_TRY(before_first_nodes(tx));
  VUQ_ASSIGN_OR_RETURN(const uint64_t first, reserve_ids(tx, kNextNodeIdKey, items.size()));
  ids.reserve(items.size());
  // Only node records and index entries are written below, never the registry.
  IndexedPropertiesByLabel indexed;
  for (size_t i = 0; i < items.size(); ++i) {
    const NodeId id{first + i};
    VUQ_TRY(detail::write_new_node(
        tx, id, NodeRecord{std::move(items[i].label), std::move(items[i].properties)}, indexed));
    ids.push_back(id);
  }
  return ids;
}

// Creates the edges in input order with one block of ids, reserved before any endpoint is
// examined; each distinct endpoint is looked up once. A missing endpoint fails with NotFound,
// leaving the counter advanced by the whole count and the earlier items written; an edge type
// too long for a key fails after that edge's record, as write_edge does. The writes are
// gathered into sorted runs (EdgeRuns) and placed before returning, error or not.
template <StorageWriteTx Tx>
Result<std::vector<EdgeId>> create_edges_bulk_in(Tx& tx, std::vector<EdgeInput> items) {
  std::vector<EdgeId> ids;
  if (items.empty()) return ids;
  VUQ_ASSIGN_OR_RETURN(const uint64_t first, reserve_ids(tx, kNextEdgeIdKey, items.size()));
  ids.reserve(items.size());
  std::unordered_set<uint64_t> present;
  const auto check = [&](NodeId node) -> Status {
    if (present.contains(node.value)) return ok_status();
    VUQ_ASSIGN_OR_RETURN(const bool exists, detail::node_exists(tx, node));
    if (!exists) return VuqError::not_found();
    present.insert(node.value);
    return ok_status();
  };
  EdgeRuns runs;
  const auto gather = [&](size_t i) -> Status {
    EdgeInput& item = items[i];
    VUQ_TRY(check(item.from));
    VUQ_TRY(check(item.to));
    const EdgeId id{first + i};
    const EdgeRecord record{item.from, item.to, std::move(item.edge_type),
                            std::move(item.properties)};
    VUQ_ASSIGN_OR_RETURN(const std::string bytes, encode(record));
    runs.add_record(id, bytes);
    VUQ_TRY(check_key_name(record.edge_type));
    runs.add_adjacency(record.from, record.edge_type, record.to, id);
    ids.push_back(id);
    return ok_status();
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const Status gathered = gather(i);
    if (!gathered.ok() || runs.full()) runs.flush(tx);
    VUQ_TRY(gathered);
  }
  runs.flush(tx);
  return ids;
}

// Runs `change` once on a copy of the node's properties, updates the indexes and rewrites the
// record (also when nothing changed); NotFound without running `change` for a missing node. The
// label never changes.
template <StorageWriteTx Tx, PropertyChange F>
Status update_node_properties_in(Tx& tx, NodeId id, F&& change) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<NodeRecord> old_record, get_node_in(tx, id));
  if (!old_record) return VuqError::not_found();
  NodeRecord new_record = *old_record;
  change(new_record.properties);
  VUQ_TRY(on_update(tx, id, *old_record, new_record));
  VUQ_ASSIGN_OR_RETURN(std::string bytes, encode(new_record));
  tx.put(kNodesTree, id_key(id), std::move(bytes));
  return ok_status();
}

// Runs `change` once on the edge's properties and rewrites its record; endpoints, type and
// adjacency keys stay. NotFound without running `change` for a missing edge.
template <StorageWriteTx Tx, PropertyChange F>
Status update_edge_properties_in(Tx& tx, EdgeId id, F&& change) {
  VUQ_ASSIGN_OR_RETURN(std::optional<EdgeRecord> record, get_edge_in(tx, id));
  if (!record) return VuqError::not_found();
  change(record->properties);
  VUQ_ASSIGN_OR_RETURN(std::string bytes, encode(*record));
  tx.put(kEdgesTree, id_key(id), std::move(bytes));
  return ok_status();
}

// Deletes an edge's two adjacency keys and its record: true, or false when it does not exist.
template <StorageWriteTx Tx>
Result<bool> delete_edge_in(Tx& tx, EdgeId id) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<EdgeRecord> record, get_edge_in(tx, id));
  if (!record) return false;
  VUQ_ASSIGN_OR_RETURN(std::string out_key, encode_adj_key(record->from.value, record->edge_type,
                                                           record->to.value, id.value));
  tx.del(kAdjOutTree, std::move(out_key));
  VUQ_ASSIGN_OR_RETURN(std::string in_key, adj_in_key(record->to.value, record->edge_type,
                                                      record->from.value, id.value));
  tx.del(kAdjInTree, std::move(in_key));
  tx.del(kEdgesTree, id_key(id));
  return true;
}

// Deletes every edge that touches the node (outgoing first, then the incoming ones left), then
// its index entries and its record. A node that does not exist is no error. Edge records are not
// decoded; a malformed adjacency key is an internal failure (see decode_adj_key).
template <StorageWriteTx Tx>
Status delete_node_in(Tx& tx, NodeId id) {
  VUQ_ASSIGN_OR_RETURN(const std::vector<std::string> out_keys,
                       detail::adjacency_of(tx, kAdjOutTree, id));
  for (const std::string& key : out_keys) {
    const AdjKey adj = decode_adj_key(key);
    tx.del(kAdjOutTree, key);
    VUQ_ASSIGN_OR_RETURN(std::string in_key, adj_in_key(adj.other.value, adj.edge_type,
                                                        adj.lead.value, adj.edge.value));
    tx.del(kAdjInTree, std::move(in_key));
    tx.del(kEdgesTree, id_key(adj.edge));
  }
  VUQ_ASSIGN_OR_RETURN(const std::vector<std::string> in_keys,
                       detail::adjacency_of(tx, kAdjInTree, id));
  for (const std::string& key : in_keys) {
    const AdjKey adj = decode_adj_key(key);
    tx.del(kAdjInTree, key);
    VUQ_ASSIGN_OR_RETURN(std::string out_key, encode_adj_key(adj.other.value, adj.edge_type,
                                                             adj.lead.value, adj.edge.value));
    tx.del(kAdjOutTree, std::move(out_key));
    tx.del(kEdgesTree, id_key(adj.edge));
  }
  VUQ_ASSIGN_OR_RETURN(const std::optional<NodeRecord> record, get_node_in(tx, id));
  if (record) VUQ_TRY(on_delete(tx, id, *record));
  tx.del(kNodesTree, id_key(id));
  return ok_status();
}

}  // namespace vuqra::graph
