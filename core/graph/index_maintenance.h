// The hooks that keep the label index and the registered property indexes current as nodes are
// created, changed and deleted, in the same write transaction as the node write. Edges have no
// indexes. Thread-safety: runs on the thread holding the store's single write transaction.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/index_keys.h"
#include "core/graph/model.h"
#include "core/graph/registry.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

// The value of `property` in `record`, nullptr when the node lacks it.
inline const PropValue* property_of(const NodeRecord& record, std::string_view property) {
  const auto it = record.properties.find(property);
  return it == record.properties.end() ? nullptr : &it->second;
}

// Writes the label-index marker on a database that never had a node (no "next_node_id") and has
// no marker yet, so its label index is complete from the first node on.
template <StorageWriteTx Tx>
Status before_first_nodes(Tx& tx) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> counter, tx.get(kMetaTree, kNextNodeIdKey));
  if (counter) return ok_status();
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> marker,
                       tx.get(kMetaTree, kLabelIndexMarkerKey));
  if (marker) return ok_status();
  tx.put(kMetaTree, std::string(kLabelIndexMarkerKey), std::string(kLabelIndexMarkerValue));
  return ok_status();
}

// The indexed properties of each label asked for, read from the registry on the first ask only:
// a caller writing many nodes while the registry stays unchanged reads it once per label.
class IndexedPropertiesByLabel {
 public:
  template <StorageReadTx Tx>
  Result<const std::vector<std::string>*> get(Tx& tx, std::string_view label) {
    if (const auto it = known_.find(label); it != known_.end()) return &it->second;
    VUQ_ASSIGN_OR_RETURN(std::vector<std::string> properties, indexed_properties(tx, label));
    return &known_.emplace(std::string(label), std::move(properties)).first->second;
  }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> known_;
};

// Writes the new node's label entry and the entries of its registered, indexable properties,
// which `indexed` gives.
template <StorageWriteTx Tx>
Status on_insert(Tx& tx, NodeId id, const NodeRecord& record, IndexedPropertiesByLabel& indexed) {
  VUQ_ASSIGN_OR_RETURN(std::string key, label_key(record.label, id));
  tx.put(kNodeLabelsTree, std::move(key), std::string());
  VUQ_ASSIGN_OR_RETURN(const std::vector<std::string>* properties, indexed.get(tx, record.label));
  for (const std::string& property : *properties) {
    VUQ_ASSIGN_OR_RETURN(std::optional<std::string> entry,
                         prop_entry(record.label, property, property_of(record, property), id));
    if (entry) tx.put(kNodePropsTree, std::move(*entry), std::string());
  }
  return ok_status();
}

// Deletes the node's label entry and the entries of its registered properties; entries already
// missing are no error.
template <StorageWriteTx Tx>
Status on_delete(Tx& tx, NodeId id, const NodeRecord& record) {
  VUQ_ASSIGN_OR_RETURN(std::string key, label_key(record.label, id));
  tx.del(kNodeLabelsTree, std::move(key));
  VUQ_ASSIGN_OR_RETURN(const std::vector<std::string> properties,
                       indexed_properties(tx, record.label));
  for (const std::string& property : properties) {
    VUQ_ASSIGN_OR_RETURN(std::optional<std::string> entry,
                         prop_entry(record.label, property, property_of(record, property), id));
    if (entry) tx.del(kNodePropsTree, std::move(*entry));
  }
  return ok_status();
}

// Replaces the entries of the registered properties whose value changed between the two
// records (PropValue equality); the label index is not touched.
template <StorageWriteTx Tx>
Status on_update(Tx& tx, NodeId id, const NodeRecord& old_record, const NodeRecord& new_record) {
  VUQ_ASSIGN_OR_RETURN(const std::vector<std::string> properties,
                       indexed_properties(tx, new_record.label));
  for (const std::string& property : properties) {
    const PropValue* old_value = property_of(old_record, property);
    const PropValue* new_value = property_of(new_record, property);
    if (old_value == nullptr && new_value == nullptr) continue;
    if (old_value != nullptr && new_value != nullptr && *old_value == *new_value) continue;
    VUQ_ASSIGN_OR_RETURN(std::optional<std::string> old_entry,
                         prop_entry(old_record.label, property, old_value, id));
    if (old_entry) tx.del(kNodePropsTree, std::move(*old_entry));
    VUQ_ASSIGN_OR_RETURN(std::optional<std::string> new_entry,
                         prop_entry(new_record.label, property, new_value, id));
    if (new_entry) tx.put(kNodePropsTree, std::move(*new_entry), std::string());
  }
  return ok_status();
}

}  // namespace vuqra::graph
