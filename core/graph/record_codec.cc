/*
 * Writes node and edge records as bare fields in a fixed order and reads them back, either whole
 * or one value at a time. Since no field is tagged, encoders, full decoders and partial readers
 * must all walk the fields in the same order. The partial readers go on to the end of the
 * properties even after finding their answer, so that they accept and reject the same bytes as a
 * full decode.
 */
#include "core/graph/record_codec.h"

#include <utility>

#include "core/record.h"

namespace vuqra::graph {
namespace {

// The count goes first because the reader has no end marker to look for. The entry order is simply
// the map's iteration order.
void put_properties(RecordWriter& w, const PropertyMap& properties) {
  w.put_count(properties.size());
  for (const auto& [name, value] : properties) {
    w.put_text(name);
    w.put_value(value);
  }
}

Result<PropertyMap> read_properties(RecordReader& r) {
  VUQ_ASSIGN_OR_RETURN(const uint64_t count, r.read_count());
  PropertyMap properties;
  // The count only bounds the loop and reserves nothing, so a damaged, oversized count ends at the
  // first entry that cannot be read.
  for (uint64_t i = 0; i < count; ++i) {
    VUQ_ASSIGN_OR_RETURN(std::string name, r.read_text());
    VUQ_ASSIGN_OR_RETURN(PropValue value, r.read_value());
    // A name stored twice keeps its last value: "cost" with 1 and then 2.5 reads as 2.5.
    // find_property has to follow the same rule.
    properties.insert_or_assign(std::move(name), std::move(value));
  }
  return properties;
}

// Reads the properties of a record to their end, every entry checked as decode does, and gives
// the value stored under `name` (the last one, as in the decoded map); without a name, none.
Result<std::optional<PropValue>> find_property(RecordReader& r,
                                               std::optional<std::string_view> name) {
  VUQ_ASSIGN_OR_RETURN(const uint64_t count, r.read_count());
  std::optional<PropValue> found;
  for (uint64_t i = 0; i < count; ++i) {
    VUQ_ASSIGN_OR_RETURN(const std::string_view entry, r.read_text_view());
    if (name && entry == *name) {
      // There is no early return on a match: a later duplicate must replace this value, and damage
      // in later entries must still be reported.
      VUQ_ASSIGN_OR_RETURN(found, r.read_value());
    } else {
      VUQ_TRY(r.skip_value());
    }
  }
  return found;
}

}  // namespace

Result<std::string> encode(const NodeRecord& record) {
  return encode_record([&](RecordWriter& w) {
    w.put_text(record.label);
    put_properties(w, record.properties);
  });
}

Result<std::string> encode(const EdgeRecord& record) {
  return encode_record([&](RecordWriter& w) {
    w.put_u64(record.from.value);
    w.put_u64(record.to.value);
    w.put_text(record.edge_type);
    put_properties(w, record.properties);
  });
}

template <>
Result<NodeRecord> decode<NodeRecord>(std::string_view bytes) {
  RecordReader r(bytes);
  NodeRecord record;
  VUQ_ASSIGN_OR_RETURN(record.label, r.read_text());
  VUQ_ASSIGN_OR_RETURN(record.properties, read_properties(r));
  return record;
}

template <>
Result<EdgeRecord> decode<EdgeRecord>(std::string_view bytes) {
  RecordReader r(bytes);
  EdgeRecord record;
  VUQ_ASSIGN_OR_RETURN(record.from.value, r.read_u64());
  VUQ_ASSIGN_OR_RETURN(record.to.value, r.read_u64());
  VUQ_ASSIGN_OR_RETURN(record.edge_type, r.read_text());
  VUQ_ASSIGN_OR_RETURN(record.properties, read_properties(r));
  return record;
}

Result<std::optional<PropValue>> decode_edge_property(std::string_view bytes,
                                                      std::string_view name) {
  RecordReader r(bytes);
  // The two ids and the type are read just to move past them and to report damage in the order the
  // full decode would.
  VUQ_TRY(r.read_u64());
  VUQ_TRY(r.read_u64());
  VUQ_TRY(r.read_text_view());
  return find_property(r, name);
}

Result<std::optional<PropValue>> decode_node_property(std::string_view bytes,
                                                      std::string_view name) {
  RecordReader r(bytes);
  VUQ_TRY(r.read_text_view());
  return find_property(r, name);
}

Result<std::string_view> decode_node_label(std::string_view bytes) {
  RecordReader r(bytes);
  VUQ_ASSIGN_OR_RETURN(const std::string_view label, r.read_text_view());
  // With no name given, every value is skipped, so this call serves purely as a check before the
  // label is returned.
  VUQ_TRY(find_property(r, std::nullopt));
  return label;
}

}  // namespace vuqra::graph
