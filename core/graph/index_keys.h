// Keys of the graph's label and property indexes, the label-index marker and the property-index
// registry in "meta". The bytes are stored and must never change. Thread-safety: pure functions.
//
// "node_labels" key (value empty):        "node_props" key (value empty):
//   OFFSET  SIZE  FIELD                     OFFSET         SIZE  FIELD
//   0       2     L, u16 BE                 0              2     L, u16 BE
//   2       L     label bytes               2              L     label bytes
//   2 + L   8     NodeId, u64 BE            2 + L          2     P, u16 BE
//                                           4 + L          P     property bytes
//                                           4 + L + P      V     sortable key of the value
//                                           4 + L + P + V  8     NodeId, u64 BE
// Registry key in "meta": "graph:prop_index:" then the "node_props" prefix of (label, property);
// its value is empty. Marker in "meta": "graph:label_index" with the one byte 0x01.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/graph/model.h"
#include "core/key_successor.h"
#include "core/keyspace.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra::graph {

using ::vuqra::kLabelIndexMarkerKey;
using ::vuqra::kPropIndexRegistryPrefix;
inline constexpr std::string_view kLabelIndexMarkerValue = "\x01";

// u16 BE length then the label bytes; Encoding for a label of 65536 bytes or more.
Result<std::string> label_prefix(std::string_view label);
// label_prefix then the id.
Result<std::string> label_key(std::string_view label, NodeId id);
// label_prefix then the property's length and bytes; the label is tested first.
Result<std::string> prop_prefix(std::string_view label, std::string_view property);

// The value's sortable key when it is an Int, or a Str without NUL; nullopt for every other
// value. No mark of the kind is kept.
std::optional<std::string> index_value_key(const PropValue& value);

// The "node_props" key of a node's value, or nullopt when the value is absent or not indexable
// (then the names are not looked at).
Result<std::optional<std::string>> prop_entry(std::string_view label, std::string_view property,
                                              const PropValue* value, NodeId id);

// "graph:prop_index:" then prop_prefix.
Result<std::string> registry_key(std::string_view label, std::string_view property);

// The key successor of a prefix: the one successor of the base layer under the graph's name.
inline std::optional<std::string> prefix_end(std::string_view prefix) {
  return prefix_upper_bound(prefix);
}

// The id in the last 8 bytes of an index key; Encoding "corrupt graph index key" when the key is
// shorter than 8 bytes.
Result<NodeId> trailing_node_id(std::string_view key);

}  // namespace vuqra::graph
