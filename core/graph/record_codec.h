// The stored form of node and edge records in the record encoding: fields in declared order, no
// names, no header; bytes after the last field are ignored when reading.
// Thread-safety: pure functions.
//
// NodeRecord: label (u64 LE length, UTF-8), properties (u64 LE count, then per entry in
//             ascending name order: u64 LE name length, name bytes, the value's record form).
// EdgeRecord: from (u64 LE), to (u64 LE), edge_type (u64 LE length, UTF-8), properties as above.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/graph/model.h"
#include "core/result.h"

namespace vuqra::graph {

// The record's bytes; Encoding with the encoder's message (a value nested too deeply).
Result<std::string> encode(const NodeRecord& record);
Result<std::string> encode(const EdgeRecord& record);

// The record of type R (NodeRecord or EdgeRecord); Encoding with the decoder's message when the
// bytes end before a field is complete or a field is malformed.
template <typename R>
Result<R> decode(std::string_view bytes);
template <>
Result<NodeRecord> decode<NodeRecord>(std::string_view bytes);
template <>
Result<EdgeRecord> decode<EdgeRecord>(std::string_view bytes);

// The value of the property `name` of a stored edge record (nullopt when it has none), read without
// building the record: every other field is checked and skipped, so damaged bytes fail with the
// error decode<EdgeRecord> gives for them.
Result<std::optional<PropValue>> decode_edge_property(std::string_view bytes,
                                                      std::string_view name);

// The value of the property `name` of a stored node record (nullopt when it has none), read
// without building the record, with the errors decode<NodeRecord> gives for damaged bytes.
Result<std::optional<PropValue>> decode_node_property(std::string_view bytes,
                                                      std::string_view name);

// The label of a stored node record, read without building the record: the properties are checked
// and skipped, so damaged bytes fail with the error decode<NodeRecord> gives for them. The view
// points into `bytes`.
Result<std::string_view> decode_node_label(std::string_view bytes);

}  // namespace vuqra::graph
