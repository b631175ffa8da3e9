// The property-index registry: registering (label, property) pairs with a backfill of their
// entries, dropping them with their entries, listing them, and rebuilding both index kinds from
// the node records. Registry keys in "meta" sort by label length, label bytes, property length,
// property bytes. Thread-safety: runs on the thread holding the transaction; no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/index_keys.h"
#include "core/graph/lookup.h"
#include "core/graph/model.h"
#include "core/graph/reads.h"
#include "core/graph/scan.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

struct PropertyIndex {
  std::string label;
  std::string property;
  friend bool operator==(const PropertyIndex&, const PropertyIndex&) = default;
};

// The (label, property) of a registry key. Encoding "corrupt property index registry key" for
// short segments, or the UTF-8 check's message; bytes after the property are ignored.
Result<PropertyIndex> decode_registry_key(std::string_view key);
// The property of a registry key after its label's prefix (`rest` starts at the property's
// length), with the same errors; bytes after it are ignored.
Result<std::string> decode_registry_property(std::string_view rest);

// Every registered pair, in registry key order.
template <StorageReadTx Tx>
Result<std::vector<PropertyIndex>> property_indexes_in(Tx& tx) {
  VUQ_ASSIGN_OR_RETURN(const std::vector<std::string> keys,
                       scan_prefix(tx, kMetaTree, kPropIndexRegistryPrefix));
  std::vector<PropertyIndex> indexes;
  indexes.reserve(keys.size());
  for (const std::string& key : keys) {
    VUQ_ASSIGN_OR_RETURN(PropertyIndex index, decode_registry_key(key));
    indexes.push_back(std::move(index));
  }
  return indexes;
}

// The property names registered for `label`, in registry key order.
template <StorageReadTx Tx>
Result<std::vector<std::string>> indexed_properties(Tx& tx, std::string_view label) {
  VUQ_ASSIGN_OR_RETURN(const std::string label_part, label_prefix(label));
  std::string prefix;
  prefix.reserve(kPropIndexRegistryPrefix.size() + label_part.size());
  prefix.append(kPropIndexRegistryPrefix).append(label_part);
  VUQ_ASSIGN_OR_RETURN(const std::vector<std::string> keys, scan_prefix(tx, kMetaTree, prefix));
  std::vector<std::string> properties;
  properties.reserve(keys.size());
  for (const std::string& key : keys) {
    VUQ_ASSIGN_OR_RETURN(std::string property,
                         decode_registry_property(std::string_view(key).substr(prefix.size())));
    properties.push_back(std::move(property));
  }
  return properties;
}

// Empties the index of (label, property) and enters every node of the label whose value is
// indexable.
template <StorageWriteTx Tx>
Status backfill_property(Tx& tx, std::string_view label, std::string_view property) {
  VUQ_ASSIGN_OR_RETURN(const std::string prefix, prop_prefix(label, property));
  VUQ_TRY(clear_prefix(tx, kNodePropsTree, prefix));
  VUQ_ASSIGN_OR_RETURN(const std::vector<NodeId> ids, nodes_by_label_in(tx, label));
  for (const NodeId id : ids) {
    VUQ_ASSIGN_OR_RETURN(const std::optional<NodeRecord> record, get_node_in(tx, id));
    if (!record) continue;
    const auto it = record->properties.find(property);
    const PropValue* value = it == record->properties.end() ? nullptr : &it->second;
    VUQ_ASSIGN_OR_RETURN(std::optional<std::string> entry, prop_entry(label, property, value, id));
    if (entry) tx.put(kNodePropsTree, std::move(*entry), std::string());
  }
  return ok_status();
}

// Registers (label, property) and backfills it: true, or false when it was registered already
// (then nothing is written).
template <StorageWriteTx Tx>
Result<bool> create_property_index_in(Tx& tx, std::string_view label, std::string_view property) {
  VUQ_ASSIGN_OR_RETURN(std::string key, registry_key(label, property));
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> present, tx.get(kMetaTree, key));
  if (present) return false;
  tx.put(kMetaTree, std::move(key), std::string());
  VUQ_TRY(backfill_property(tx, label, property));
  return true;
}

// Removes the registration of (label, property) and all its entries: true, or false when it was
// not registered.
template <StorageWriteTx Tx>
Result<bool> drop_property_index_in(Tx& tx, std::string_view label, std::string_view property) {
  VUQ_ASSIGN_OR_RETURN(std::string key, registry_key(label, property));
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> present, tx.get(kMetaTree, key));
  if (!present) return false;
  tx.del(kMetaTree, std::move(key));
  VUQ_ASSIGN_OR_RETURN(const std::string prefix, prop_prefix(label, property));
  VUQ_TRY(clear_prefix(tx, kNodePropsTree, prefix));
  return true;
}

// Rebuilds the label index from every node record, writes the marker, then backfills every
// registered property index. "node_props" entries of unregistered pairs are left alone.
template <StorageWriteTx Tx>
Status rebuild_indexes_in(Tx& tx) {
  VUQ_ASSIGN_OR_RETURN(const auto nodes, scan_all_nodes(tx));
  VUQ_TRY(clear_prefix(tx, kNodeLabelsTree, std::string_view()));
  for (const auto& [id, record] : nodes) {
    VUQ_ASSIGN_OR_RETURN(std::string key, label_key(record.label, id));
    tx.put(kNodeLabelsTree, std::move(key), std::string());
  }
  tx.put(kMetaTree, std::string(kLabelIndexMarkerKey), std::string(kLabelIndexMarkerValue));
  VUQ_ASSIGN_OR_RETURN(const std::vector<PropertyIndex> indexes, property_indexes_in(tx));
  for (const PropertyIndex& index : indexes) {
    VUQ_TRY(backfill_property(tx, index.label, index.property));
  }
  return ok_status();
}

}  // namespace vuqra::graph
