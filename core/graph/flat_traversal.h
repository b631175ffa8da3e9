// The breadth-first traversal over a FlatAdjacency, written once for every consumer of its hits
// (TraversalHits): the core's list of TraversedNode, or a caller that writes each hit straight into
// its own output form. Also the small helpers the flat walks share.
// Thread-safety: pure functions over an immutable FlatAdjacency; the sink is the caller's.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/flat_adjacency.h"
#include "core/graph/model.h"

namespace vuqra::graph::detail {

// What a traversal hands its hits to, in discovery order: start(node) once, first; then
// reach(node, depth, via, parent) per further hit. expect(n) says that at most n further hits
// follow before the next expect(), so a sink can make room once instead of growing per hit; it
// is a hint that only bounds, never a count.
template <typename H>
concept TraversalHits = requires(H& h, size_t n, NodeId node, uint32_t depth, EdgeId via) {
  h.start(node);
  h.expect(n);
  h.reach(node, depth, via, node);
};

// Whether the walk follows `side` for `direction`.
inline bool follows(Direction direction, Direction side) {
  return side == Direction::Out ? direction != Direction::In : direction != Direction::Out;
}

// One bit per dense node.
class VisitedSet {
 public:
  explicit VisitedSet(size_t n) : words_((n + 63) / 64, 0) {}
  // True when `d` was not in the set before.
  bool insert(uint32_t d) {
    uint64_t& word = words_[d >> 6];
    const uint64_t bit = uint64_t{1} << (d & 63);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }

 private:
  std::vector<uint64_t> words_;
};

// traverse_in over the flat form, its hits handed to `hits`. False, with nothing handed over,
// when the flat form cannot answer alone (a label filter while some node record does not decode,
// or a listed type too long for a key): the caller then reads storage.
template <TraversalHits Hits>
bool walk_flat_traversal(const FlatAdjacency& flat, NodeId start, Direction direction,
                         const std::optional<std::vector<std::string>>& edge_types,
                         const std::optional<std::string>& node_label, uint32_t max_depth,
                         Hits& hits) {
  if (node_label && !flat.labels_known()) return false;
  // The listed types in list order, by number (kNoDense for a type no entry has).
  std::vector<uint32_t> types;
  if (edge_types) {
    for (const std::string& name : *edge_types) {
      if (name.size() > kMaxKeyNameBytes) return false;
      types.push_back(flat.type_number(name).value_or(kNoDense));
    }
  }
  // kNoLabel when no node has the wanted label: then no neighbour is kept.
  const uint32_t wanted =
      node_label ? flat.label_number(*node_label).value_or(FlatAdjacency::kNoLabel) : 0;

  hits.start(start);
  const uint32_t s = flat.dense(start.value);
  if (s == kNoDense || max_depth == 0) return true;
  VisitedSet visited(flat.size());
  visited.insert(s);
  // The dense node of each hit still to be expanded, level after level; the hits of the last
  // level are never expanded, so they are not queued.
  std::vector<uint32_t> queue{s};
  size_t level_begin = 0;
  for (uint32_t depth = 0; depth < max_depth && level_begin < queue.size(); ++depth) {
    const size_t level_end = queue.size();
    const bool last = depth + 1 == max_depth;
    // Each entry of this level's nodes reaches at most one node not yet visited.
    size_t entries = 0;
    for (size_t head = level_begin; head < level_end; ++head) {
      for (const Direction d : {Direction::Out, Direction::In}) {
        if (!follows(direction, d)) continue;
        const FlatSide& side = flat.side(d);
        entries += side.offsets[queue[head] + 1] - side.offsets[queue[head]];
      }
    }
    const size_t bound = std::min(entries, flat.size() - level_end);
    if (!last) queue.reserve(level_end + bound);
    hits.expect(bound);
    for (size_t head = level_begin; head < level_end; ++head) {
      const uint32_t node = queue[head];
      const auto reach = [&](const FlatSide& side, uint32_t i) {
        const uint32_t other = side.neighbor[i];
        if (!visited.insert(other)) return;
        if (node_label && (wanted == FlatAdjacency::kNoLabel || flat.label_of(other) != wanted)) {
          return;
        }
        if (!last) queue.push_back(other);
        hits.reach(NodeId{flat.id(other)}, depth + 1, EdgeId{side.edge[i]}, NodeId{flat.id(node)});
      };
      for (const Direction d : {Direction::Out, Direction::In}) {
        if (!follows(direction, d)) continue;
        const FlatSide& side = flat.side(d);
        const uint32_t begin = side.offsets[node];
        const uint32_t end = side.offsets[node + 1];
        if (!edge_types) {
          for (uint32_t i = begin; i < end; ++i) reach(side, i);
          continue;
        }
        for (const uint32_t type : types) {
          if (type == kNoDense) continue;
          for (uint32_t i = begin; i < end; ++i) {
            if (side.type[i] == type) reach(side, i);
          }
        }
      }
    }
    level_begin = level_end;
  }
  return true;
}

}  // namespace vuqra::graph::detail
