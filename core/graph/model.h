// The property graph's identifiers and records, and the names of its trees and counters.
// Records are owned values: every read decodes a fresh copy, every write encodes fresh bytes.
// Thread-safety: value types and constants.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/keyspace.h"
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

// The graph's trees and id counters, named in the keyspace.
using ::vuqra::kAdjInTree;
using ::vuqra::kAdjOutTree;
using ::vuqra::kEdgesTree;
using ::vuqra::kMetaTree;
using ::vuqra::kNextEdgeIdKey;
using ::vuqra::kNextNodeIdKey;
using ::vuqra::kNodeLabelsTree;
using ::vuqra::kNodePropsTree;
using ::vuqra::kNodesTree;

}  // namespace vuqra::graph
