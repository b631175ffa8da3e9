// The stored graph of a vector index: node records (tree "{table}__ann_{column}", keyed by the
// node id as 8 big-endian bytes), neighbour lists (tree "{table}__annlnk_{column}", keyed by
// link_key) and the decoded Node. Thread-safety: pure functions; a Node is shared read-only.
//
// Node record:
//   OFFSET  SIZE   FIELD
//   0       1      level, u8 (0 to 32)
//   1       4      L, the pk key's length, u32 LE
//   5       L      the pk key bytes
//   5 + L   4 × n  the n vector components, f32 LE (n follows from the length)
//
// Link value: the neighbour ids, u64 big-endian each, concatenated in list order; empty for an
// empty list. 1 to 7 trailing bytes are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vuqra::ann {

inline constexpr size_t kLinkKeyBytes = 9;
inline constexpr std::string_view kMalformedNode = "malformed vector index node";
inline constexpr std::string_view kMalformedId = "malformed vector index id";

// A decoded node record: its level, the pk key of its row and its prepared vector.
struct Node {
  uint8_t level = 0;
  std::string pk;
  std::vector<float> vector;

  friend bool operator==(const Node&, const Node&) = default;
};

std::string encode_node(uint8_t level, std::string_view pk, std::span<const float> vector);
// Corruption "malformed vector index node" when the record is shorter than 5 bytes, its pk key
// runs past the end, or its component bytes are not a multiple of 4.
Result<Node> decode_node(std::string_view bytes);

// The 9-byte key of a node's neighbour list on one level: the id big-endian, then the level.
std::string link_key(uint64_t id, uint8_t level);
std::string encode_links(std::span<const uint64_t> ids);
std::vector<uint64_t> decode_links(std::string_view bytes);

}  // namespace vuqra::ann
