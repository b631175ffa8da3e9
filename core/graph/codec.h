// Keys of the graph trees: names (edge types, labels, property names) as u16 big-endian length
// and bytes, and the adjacency keys of "adj_out" and "adj_in". The bytes are stored and must
// never change. Thread-safety: pure functions.
//
// Adjacency key (n = edge type byte length), 26 + n bytes, the same layout in both trees:
//   OFFSET   SIZE  FIELD
//   0        8     lead node id, u64 BE (the edge's from in "adj_out", its to in "adj_in")
//   8        2     n, u16 BE
//   10       n     edge type bytes
//   10 + n   8     other node id, u64 BE (to in "adj_out", from in "adj_in")
//   18 + n   8     edge id, u64 BE
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/big_endian.h"
#include "core/graph/model.h"
#include "core/result.h"

namespace vuqra::graph {

// The longest name a key can hold; longer ones are refused wherever such a key is built.
inline constexpr size_t kMaxKeyNameBytes = 0xFFFF;
inline constexpr size_t kKeyNameLengthBytes = 2;
inline constexpr size_t kIdBytes = kBe64Bytes;
// An adjacency key without its edge type bytes: lead id, type length, other id, edge id.
inline constexpr size_t kAdjKeyFixedBytes = 3 * kIdBytes + kKeyNameLengthBytes;

// Encoding "name too long for an index key ({} bytes)" for a name of 65536 bytes or more.
Status check_key_name(std::string_view name);
// Appends the u16 big-endian length and the bytes; the caller has checked the name.
void append_key_name(std::string& out, std::string_view name);
// Appends the id as 8 bytes big-endian.
void append_id(std::string& out, uint64_t id);

// n as u16 big-endian followed by the n bytes of the type.
Result<std::string> encode_edge_type(std::string_view edge_type);
// The adjacency key (lead, type, other, edge).
Result<std::string> encode_adj_key(uint64_t lead, std::string_view edge_type, uint64_t other,
                                   uint64_t edge);
// The same key; callers pass the edge's to as lead and its from as other for "adj_in".
Result<std::string> adj_in_key(uint64_t lead, std::string_view edge_type, uint64_t other,
                               uint64_t edge);
// The 10 + n bytes shared by every edge of one node and one type.
Result<std::string> adj_type_prefix(uint64_t node, std::string_view edge_type);
// adj_type_prefix followed by sixteen 0xFF bytes: the greatest adjacency key of that node and
// type.
Result<std::string> adj_type_upper_bound(uint64_t node, std::string_view edge_type);

struct AdjKey {
  NodeId lead;
  std::string edge_type;
  NodeId other;
  EdgeId edge;
  friend bool operator==(const AdjKey&, const AdjKey&) = default;
};

// An adjacency key split in place: the edge type views the key's bytes.
struct AdjKeyView {
  NodeId lead;
  std::string_view edge_type;
  NodeId other;
  EdgeId edge;
};

// Splits an adjacency key; bytes after the edge id are not examined. Keys written by this system
// always split: a key too short for a field or with a type that is not UTF-8 means the stored
// graph broke its invariants, and that throws std::logic_error (an internal failure, which the
// exported boundary reports with status 2 and this message).
AdjKey decode_adj_key(std::string_view key);
// The same split and the same checks without copying the edge type: the view lives as long as
// `key`'s bytes.
AdjKeyView decode_adj_key_view(std::string_view key);
// The same split without throwing: nullopt for a key that does not split, with what is wrong
// with it in `fault` when one is given.
std::optional<AdjKeyView> split_adj_key(std::string_view key, std::string_view* fault = nullptr);

// The id of a "nodes" key; Encoding "invalid node key length" unless it is exactly 8 bytes.
Result<NodeId> decode_node_id(std::string_view key);

// The 8-byte key of an id in "nodes" or "edges".
inline std::string id_key(NodeId id) { return be64(id.value); }
inline std::string id_key(EdgeId id) { return be64(id.value); }

}  // namespace vuqra::graph
