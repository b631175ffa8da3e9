// Relationship expansion: every way one relationship pattern of a MATCH path can be walked from a
// bound node, breadth-first by path length, never using an edge twice in one match.
// Thread-safety: runs on the query's thread; fills only its Exec's edge cache.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph/neighbors.h"
#include "core/lang/graph/match.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::graph {

struct EdgeIdHash {
  size_t operator()(EdgeId id) const { return std::hash<uint64_t>{}(id.value); }
};
// The edges bound by the relationships matched so far in one partial match.
using EdgeSet = std::unordered_set<EdgeId, EdgeIdHash>;

// One way to satisfy a relationship: the node reached and the edges walked, the first touching
// the start node.
struct Expansion {
  NodeId end;
  std::vector<EdgeId> path;
  friend bool operator==(const Expansion&, const Expansion&) = default;
};

namespace detail {

// The (neighbour, edge) pairs of one side of `node` for the pattern's types, in listing order.
template <StorageReadTx Tx>
Status list_side(Tx& tx, const RelPattern& rel, NodeId node, bool outgoing,
                 std::vector<::vuqra::graph::NeighborPair>& out) {
  namespace g = ::vuqra::graph;
  if (rel.types.empty()) {
    VUQ_ASSIGN_OR_RETURN(const std::vector<g::TypedNeighbor> any,
                         g::neighbors_any_in(tx, outgoing ? g::kAdjOutTree : g::kAdjInTree, node));
    for (const g::TypedNeighbor& n : any) out.push_back(g::NeighborPair{n.neighbor, n.edge});
    return ok_status();
  }
  for (const std::string& type : rel.types) {
    VUQ_ASSIGN_OR_RETURN(
        const std::vector<g::NeighborPair> typed,
        outgoing ? g::neighbors_out_in(tx, node, type) : g::neighbors_in_in(tx, node, type));
    out.insert(out.end(), typed.begin(), typed.end());
  }
  return ok_status();
}

// The neighbours of `node` on the sides the written direction and the walk select. On both
// sides a self-loop shows up twice: it is kept once, as an outgoing edge.
template <StorageReadTx Tx>
Result<std::vector<::vuqra::graph::NeighborPair>> step(Tx& tx, const RelPattern& rel, NodeId node,
                                                       bool forward) {
  std::vector<::vuqra::graph::NeighborPair> out;
  if (rel.direction == Direction::Both) {
    VUQ_TRY(list_side(tx, rel, node, true, out));
    const size_t outgoing = out.size();
    VUQ_TRY(list_side(tx, rel, node, false, out));
    EdgeSet seen;
    for (size_t i = 0; i < outgoing; ++i) seen.insert(out[i].edge);
    size_t kept = outgoing;
    for (size_t i = outgoing; i < out.size(); ++i) {
      if (seen.insert(out[i].edge).second) out[kept++] = out[i];
    }
    out.resize(kept);
    return out;
  }
  const bool outgoing = (rel.direction == Direction::Out) == forward;
  VUQ_TRY(list_side(tx, rel, node, outgoing, out));
  return out;
}

}  // namespace detail

// Every (end node, path) satisfying relationship `rel` from `from`: walked from its left node
// when `forward`, else from its right node. Zero-hop first, then by length, each length in the
// order of the paths it extends; no edge of `used` and no edge twice in one path. End nodes are
// not tested here.
template <StorageReadTx Tx>
Result<std::vector<Expansion>> expand(Exec<Tx>& exec, size_t rel, NodeId from, bool forward,
                                      const EdgeSet& used) {
  const RelPattern& pattern = exec.query().rels.at(rel);
  const BoundProps& props = exec.bound_rel_props(rel);
  const uint64_t min = pattern.hops ? pattern.hops->min : 1;
  const uint64_t max = pattern.hops ? pattern.hops->max : 1;
  std::vector<Expansion> result;
  if (pattern.hops && min == 0) result.push_back(Expansion{from, {}});
  std::vector<Expansion> frontier{Expansion{from, {}}};
  for (uint64_t level = 1; level <= max; ++level) {
    std::vector<Expansion> next;
    for (const Expansion& at : frontier) {
      VUQ_ASSIGN_OR_RETURN(const auto neighbours,
                           detail::step(exec.tx(), pattern, at.end, forward));
      for (const ::vuqra::graph::NeighborPair& pair : neighbours) {
        if (!used.empty() && used.contains(pair.edge)) continue;
        if (std::find(at.path.begin(), at.path.end(), pair.edge) != at.path.end()) continue;
        if (!props.empty()) {
          VUQ_ASSIGN_OR_RETURN(const EdgeRecord* record, exec.edge(pair.edge));
          if (record == nullptr || !props_match(record->properties, props)) continue;
        }
        Expansion longer{pair.neighbor, at.path};
        longer.path.push_back(pair.edge);
        if (level >= min) result.push_back(longer);
        next.push_back(std::move(longer));
      }
    }
    if (next.empty()) break;
    frontier = std::move(next);
  }
  return result;
}

}  // namespace vuqra::lang::graph
