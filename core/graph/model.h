// The property graph's identifiers and records, and the names of its trees and counters.
// Records are owned values: every read decodes a fresh copy, every write encodes fresh bytes.
// Thread-safety: value types and constants.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"

namespace vuqra::graph {

// Ids are handed out from 1 upward, so 0 never names a node or an edge. NodeId and EdgeId are
// distinct types: one is never accepted where the other is expected.
struct NodeId {
  uint64_t value = 0;
  friend auto operator<=>(const NodeId&, const NodeId&) = default;
};
struct EdgeId {
  uint64_t value = 0;
  friend auto operator<=>(const EdgeId&, const EdgeId&) = default;
};

// Property name to value, in ascending byte order of the names.
using PropertyMap = PropValue::Map;

struct NodeRecord {
  std::string label;  // exactly one, possibly empty
  PropertyMap properties;
  friend bool operator==(const NodeRecord&, const NodeRecord&) = default;
};

struct EdgeRecord {
  NodeId from;
  NodeId to;
  std::string edge_type;  // exactly one, possibly empty
  PropertyMap properties;
  friend bool operator==(const EdgeRecord&, const EdgeRecord&) = default;
};

// The graph's trees. Writes need names that live as long as the process: these literals do.
inline constexpr std::string_view kNodesTree = "nodes";
inline constexpr std::string_view kEdgesTree = "edges";
inline constexpr std::string_view kAdjOutTree = "adj_out";
inline constexpr std::string_view kAdjInTree = "adj_in";
inline constexpr std::string_view kNodeLabelsTree = "node_labels";
inline constexpr std::string_view kNodePropsTree = "node_props";
// Shared with the relational catalog and the search indexes, which use other key prefixes.
inline constexpr std::string_view kMetaTree = "meta";

// The two id counters in "meta": the next id to hand out, u64 big-endian, absent meaning 1.
inline constexpr std::string_view kNextNodeIdKey = "next_node_id";
inline constexpr std::string_view kNextEdgeIdKey = "next_edge_id";

}  // namespace vuqra::graph
