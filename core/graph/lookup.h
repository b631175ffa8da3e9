// Finding nodes by label and by (label, property, value). Each lookup reads an index only when
// the store shows it complete (the label-index marker; a property index's registry entry and an
// indexable value) and otherwise answers from the node records; both roads give the same ids,
// ascending. Thread-safety: runs on the thread holding the transaction; no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/codec.h"
#include "core/graph/index_keys.h"
#include "core/graph/model.h"
#include "core/graph/reads.h"
#include "core/graph/scan.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra::graph {

// Turns index keys into their trailing ids, in key order.
Result<std::vector<NodeId>> ids_of_index_keys(const std::vector<std::string>& keys);

// Whether an index entry with exactly these value bytes may belong to a value of either kind: 8
// bytes ending in 0x00 are both an Int's key and a 7-byte Str's key, so such hits are confirmed
// against the node records.
bool index_value_key_is_ambiguous(std::string_view sortable);

// The ids of every node whose label equals `label` byte for byte, ascending.
template <StorageReadTx Tx>
Result<std::vector<NodeId>> nodes_by_label_in(Tx& tx, std::string_view label) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> marker,
                       tx.get(kMetaTree, kLabelIndexMarkerKey));
  if (marker) {
    VUQ_ASSIGN_OR_RETURN(const std::string prefix, label_prefix(label));
    VUQ_ASSIGN_OR_RETURN(const std::vector<std::string> keys,
                         scan_prefix(tx, kNodeLabelsTree, prefix));
    return ids_of_index_keys(keys);
  }
  std::vector<NodeId> ids;
  VUQ_TRY(for_each_in_range(tx, kNodesTree, Unbounded{}, Unbounded{},
                            [&](std::string_view key, std::string_view value) -> Status {
                              VUQ_ASSIGN_OR_RETURN(const NodeId id, decode_node_id(key));
                              VUQ_ASSIGN_OR_RETURN(const NodeRecord record,
                                                   decode<NodeRecord>(value));
                              if (record.label == label) ids.push_back(id);
                              return ok_status();
                            }));
  return ids;
}

// Whether the node has `label` and its `property` equals `value` (PropValue equality: same kind
// and value, Null equals Null, NaN equals nothing); false for a node without a record.
template <StorageReadTx Tx>
Result<bool> node_matches(Tx& tx, NodeId id, std::string_view label, std::string_view property,
                          const PropValue& value) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<NodeRecord> record, get_node_in(tx, id));
  if (!record || record->label != label) return false;
  const auto it = record->properties.find(property);
  return it != record->properties.end() && it->second == value;
}

// The ids the property index on (`label`, `property`) lists under `value`, whose index key is
// `sortable` (index_value_key), ascending; for a caller that knows the index is registered in
// the state `tx` reads.
template <StorageReadTx Tx>
Result<std::vector<NodeId>> find_indexed_nodes_in(Tx& tx, std::string_view label,
                                                  std::string_view property,
                                                  const PropValue& value,
                                                  std::string_view sortable) {
  VUQ_ASSIGN_OR_RETURN(std::string prefix, prop_prefix(label, property));
  prefix.append(sortable);
  // Entries carry no kind: keep only those whose value part is exactly the searched bytes
  // (a longer Str or Int key can start with them), and confirm the one ambiguous shape.
  // The keys are read as lent views; the confirming reads come after the scan, since a
  // cursor must not outlive a read of its transaction.
  std::vector<NodeId> ids;
  const auto [lower, upper] = prefix_bounds(prefix);
  VUQ_TRY(for_each_in_range(tx, kNodePropsTree, lower, upper,
                            [&](std::string_view key, std::string_view) -> Status {
                              if (key.size() != prefix.size() + kIdBytes) return ok_status();
                              VUQ_ASSIGN_OR_RETURN(const NodeId id, trailing_node_id(key));
                              ids.push_back(id);
                              return ok_status();
                            }));
  if (!index_value_key_is_ambiguous(sortable)) return ids;
  std::vector<NodeId> confirmed;
  for (const NodeId id : ids) {
    VUQ_ASSIGN_OR_RETURN(const bool same, node_matches(tx, id, label, property, value));
    if (same) confirmed.push_back(id);
  }
  return confirmed;
}

// The ids of the nodes labelled `label` whose `property` equals `value`, ascending.
template <StorageReadTx Tx>
Result<std::vector<NodeId>> find_nodes_in(Tx& tx, std::string_view label, std::string_view property,
                                          const PropValue& value) {
  if (const std::optional<std::string> sortable = index_value_key(value)) {
    VUQ_ASSIGN_OR_RETURN(const std::string registry, registry_key(label, property));
    VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> registered, tx.get(kMetaTree, registry));
    if (registered) return find_indexed_nodes_in(tx, label, property, value, *sortable);
  }
  VUQ_ASSIGN_OR_RETURN(const std::vector<NodeId> candidates, nodes_by_label_in(tx, label));
  std::vector<NodeId> ids;
  for (const NodeId id : candidates) {
    VUQ_ASSIGN_OR_RETURN(const std::optional<NodeRecord> record, get_node_in(tx, id));
    if (!record) continue;
    const auto it = record->properties.find(property);
    if (it != record->properties.end() && it->second == value) ids.push_back(id);
  }
  return ids;
}

}  // namespace vuqra::graph
