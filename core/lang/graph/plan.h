// The plan of one graph query's search: which node position matching starts from and with which
// hints, the order in which the relationships are walked from there, when the search may stop
// early, and how a complete search entry becomes the bindings of a match.
// Thread-safety: pure functions over values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/registry.h"
#include "core/lang/graph/expand.h"
#include "core/lang/graph/match.h"
#include "core/lang/graph/match_context.h"
#include "core/lang/graph/query.h"
#include "core/value.h"

namespace vuqra::lang::graph {

// The (label, property) pairs that have a property index; texts compare byte for byte.
using IndexSet = std::set<std::pair<std::string, std::string>, std::less<>>;
IndexSet index_set(const std::vector<::vuqra::graph::PropertyIndex>& indexes);

// Where matching starts and the hints handed to `anchor_candidates`.
struct Anchor {
  size_t pos = 0;
  std::optional<PropValue> id_hint;
  std::optional<PropHint> prop_hint;
};

// The best-scoring node position (an id hint beats a property-index hint, which beats a label,
// which beats a bare pattern); the lowest position among equals. `hints` are the top-level WHERE
// equalities, last written first.
Anchor choose_anchor(const MatchQuery& query, const std::vector<BoundProps>& bound_node_props,
                     const std::vector<std::pair<GExpr, PropValue>>& hints,
                     const IndexSet& indexes);

// One relationship walked from one end: forward from its left node, else from its right node.
struct Step {
  size_t rel = 0;
  bool forward = true;
  size_t source() const { return forward ? rel : rel + 1; }
  size_t target() const { return forward ? rel + 1 : rel; }
};

// From the anchor to the last node, then from the anchor back to the first, so that every step
// starts at a node already bound.
std::vector<Step> step_plan(size_t anchor, size_t rel_count);

// The number of matches after which the search may stop: only for a plain, non-DISTINCT,
// unordered query with a LIMIT; every match must be seen otherwise.
std::optional<uint64_t> early_stop_after(const MatchQuery& query, uint64_t skip,
                                         std::optional<uint64_t> limit);

// One entry of the depth-first search; each entry owns its state, so alternatives share nothing.
struct PartialMatch {
  std::vector<std::optional<NodeId>> node_ids;  // one per node position
  EdgeSet used_edges;
  size_t next_step = 0;
  std::vector<std::pair<size_t, std::vector<EdgeId>>> rel_paths;  // in the order steps ran
};

// The bindings of a complete entry, or nullopt when a node variable written at several positions
// holds different nodes there.
std::optional<Bindings> bind_match(const MatchQuery& query, const PartialMatch& entry);

}  // namespace vuqra::lang::graph
