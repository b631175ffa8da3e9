/*
 * Builds index keys by joining length-prefixed names, a sortable value and a big-endian id, so
 * entries of one label, and of one property within it, lie together in key order. Names are
 * checked before they are appended, because the length field is only two bytes wide.
 */
#include "core/graph/index_keys.h"

#include "core/big_endian.h"
#include "core/graph/codec.h"
#include "core/sortable_key.h"

namespace vuqra::graph {

Result<std::string> label_prefix(std::string_view label) {
  VUQ_TRY(check_key_name(label));
  std::string out;
  out.reserve(kKeyNameLengthBytes + label.size());
  append_key_name(out, label);
  return out;
}

Result<std::string> label_key(std::string_view label, NodeId id) {
  VUQ_TRY(check_key_name(label));
  std::string out;
  out.reserve(kKeyNameLengthBytes + label.size() + kIdBytes);
  append_key_name(out, label);
  append_id(out, id.value);
  return out;
}

Result<std::string> prop_prefix(std::string_view label, std::string_view property) {
  VUQ_TRY(check_key_name(label));
  VUQ_TRY(check_key_name(property));
  std::string out;
  out.reserve(2 * kKeyNameLengthBytes + label.size() + property.size());
  append_key_name(out, label);
  append_key_name(out, property);
  return out;
}

std::optional<std::string> index_value_key(const PropValue& value) {
  // Other kinds stop here; a Str that holds a NUL passes this test and gets its nullopt from
  // sortable_key.
  if (value.as_int() == nullptr && value.as_str() == nullptr) return std::nullopt;
  return sortable_key(value);
}

Result<std::optional<std::string>> prop_entry(std::string_view label, std::string_view property,
                                              const PropValue* value, NodeId id) {
  if (value == nullptr) return std::optional<std::string>();
  std::optional<std::string> sortable = index_value_key(*value);
  if (!sortable) return std::optional<std::string>();
  // Names are checked only once there is a value to index, so a node without one succeeds even
  // under an overlong label.
  VUQ_TRY(check_key_name(label));
  VUQ_TRY(check_key_name(property));
  std::string out;
  // The exact final size: label "P", property "ab" and the Int 30 take 4 + 1 + 2 + 8 + 8 = 23
  // bytes.
  out.reserve(2 * kKeyNameLengthBytes + label.size() + property.size() + sortable->size() +
              kIdBytes);
  append_key_name(out, label);
  append_key_name(out, property);
  out.append(*sortable);
  append_id(out, id.value);
  return std::optional<std::string>(std::move(out));
}

Result<std::string> registry_key(std::string_view label, std::string_view property) {
  VUQ_TRY(check_key_name(label));
  VUQ_TRY(check_key_name(property));
  std::string out;
  out.reserve(kPropIndexRegistryPrefix.size() + 2 * kKeyNameLengthBytes + label.size() +
              property.size());
  out.append(kPropIndexRegistryPrefix);
  append_key_name(out, label);
  append_key_name(out, property);
  return out;
}

Result<NodeId> trailing_node_id(std::string_view key) {
  // Guards the subtraction below, which would wrap for a shorter key; exactly eight bytes are
  // accepted as a bare id.
  if (key.size() < kIdBytes) return VuqError::encoding("corrupt graph index key");
  return NodeId{read_be64(key.substr(key.size() - kIdBytes))};
}

}  // namespace vuqra::graph
