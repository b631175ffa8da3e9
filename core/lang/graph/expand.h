// Relationship expansion: every way one relationship pattern of a MATCH path can be walked from a
// bound node, breadth-first by path length, never using an edge twice in one match. PathWalker
// hands the paths out one at a time (a depth-first walk deepened one length at a time, which
// gives the breadth-first order), so memory grows with the pattern, not with the paths walked.
// Thread-safety: runs on the query's thread; fills only its Exec's caches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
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

// The paths of one relationship from one node, one at a time, in the order of the breadth-first
// expansion: the zero-hop path first when the range allows it, then every path of length 1, of
// length 2, and so on; within a length in the order of the shorter paths they extend, then in
// listing order. A path of length L is found by walking depth first to exactly L edges, so the
// walk keeps one path and one listing per level, never a frontier of paths.
//
// The edges of the current path are kept at the end of a trail the caller owns, after the edges
// of the relationships bound before (from `base` on); a path whose edge is anywhere in the trail
// is skipped, so no edge is used twice in one match.
template <StorageReadTx Tx>
class PathWalker {
 public:
  // Begins the walk of relationship `rel` from `from` (its left node when `forward`, else its
  // right node). The trail's current size becomes the walk's base.
  void start(const Exec<Tx>& exec, size_t rel, NodeId from, bool forward,
             const std::vector<EdgeId>& trail) {
    const RelPattern& pattern = exec.query().rels.at(rel);
    rel_ = rel;
    from_ = from;
    forward_ = forward;
    min_ = pattern.hops ? pattern.hops->min : 1;
    max_ = pattern.hops ? pattern.hops->max : 1;
    zero_hop_ = pattern.hops && min_ == 0;
    base_ = trail.size();
    phase_ = Phase::Start;
    if (levels_.size() < max_) levels_.resize(max_);
  }

  // The next path: true with `end()` and the edges trail[base(), trail.size()), false once every
  // path has been handed out (the trail then ends at the base again). The path handed out stays
  // at the end of the trail until the next call.
  Result<bool> next(Exec<Tx>& exec, std::vector<EdgeId>& trail) {
    switch (phase_) {
      case Phase::Start:
        if (zero_hop_) {
          phase_ = Phase::Deepen;
          end_ = from_;
          return true;
        }
        [[fallthrough]];
      case Phase::Deepen: {
        if (max_ == 0) {
          phase_ = Phase::Done;
          return false;
        }
        length_ = std::max<uint64_t>(min_, 1);
        found_ = false;
        VUQ_TRY(list(exec, 0, from_));
        phase_ = Phase::Walk;
        return walk(exec, trail);
      }
      case Phase::Walk:
        // The path handed out last is still on the trail: take its last edge back.
        trail.pop_back();
        --depth_;
        return walk(exec, trail);
      case Phase::Done:
        return false;
    }
    return false;
  }

  NodeId end() const { return end_; }
  size_t base() const { return base_; }

 private:
  enum class Phase : uint8_t { Start, Deepen, Walk, Done };

  // One level of the walk: the neighbours of the node reached after `depth` edges.
  struct Level {
    std::span<const ::vuqra::graph::NeighborPair> pairs;
    size_t next = 0;
    std::vector<::vuqra::graph::NeighborPair> scratch;
  };

  Status list(Exec<Tx>& exec, size_t depth, NodeId node) {
    Level& level = levels_[depth];
    VUQ_ASSIGN_OR_RETURN(level.pairs, exec.neighbors(rel_, node, forward_, level.scratch));
    level.next = 0;
    depth_ = depth;
    return ok_status();
  }

  // Walks on from the current position to the next path of the current length, deepening the
  // length when one is exhausted.
  Result<bool> walk(Exec<Tx>& exec, std::vector<EdgeId>& trail) {
    const BoundProps& props = exec.bound_rel_props(rel_);
    while (true) {
      Level& level = levels_[depth_];
      if (level.next == level.pairs.size()) {
        if (depth_ > 0) {
          trail.pop_back();
          --depth_;
          continue;
        }
        // Every path of this length has been walked. A length without paths has no longer ones.
        if (!found_ || length_ == max_) {
          phase_ = Phase::Done;
          return false;
        }
        ++length_;
        found_ = false;
        level.next = 0;  // the start node's listing does not change within the query
        continue;
      }
      const ::vuqra::graph::NeighborPair pair = level.pairs[level.next++];
      VUQ_TRY(exec.count_step(trail.size()));
      if (std::find(trail.begin(), trail.end(), pair.edge) != trail.end()) continue;
      if (!props.empty()) {
        VUQ_TRY(exec.charge(exec.rel_props_work(rel_)));
        VUQ_ASSIGN_OR_RETURN(const EdgeRecord* record, exec.edge(pair.edge));
        if (record == nullptr || !props_match(record->properties, props)) continue;
      }
      trail.push_back(pair.edge);
      if (depth_ + 1 == length_) {
        ++depth_;
        found_ = true;
        end_ = pair.neighbor;
        return true;
      }
      VUQ_TRY(list(exec, depth_ + 1, pair.neighbor));
    }
  }

  size_t rel_ = 0;
  NodeId from_;
  bool forward_ = true;
  uint64_t min_ = 1;
  uint64_t max_ = 1;
  bool zero_hop_ = false;
  size_t base_ = 0;
  Phase phase_ = Phase::Done;
  uint64_t length_ = 1;  // the length of the paths being walked
  bool found_ = false;   // whether some path of that length was accepted
  size_t depth_ = 0;     // edges of the current path
  NodeId end_;
  std::vector<Level> levels_;  // never shrinks, so listings stay allocated between walks
};

// Every (end node, path) satisfying relationship `rel` from `from`: walked from its left node
// when `forward`, else from its right node. Zero-hop first, then by length, each length in the
// order of the paths it extends; no edge of `used` and no edge twice in one path. End nodes are
// not tested here. Collects what PathWalker hands out.
template <StorageReadTx Tx>
Result<std::vector<Expansion>> expand(Exec<Tx>& exec, size_t rel, NodeId from, bool forward,
                                      const EdgeSet& used) {
  std::vector<EdgeId> trail(used.begin(), used.end());
  PathWalker<Tx> walker;
  walker.start(exec, rel, from, forward, trail);
  std::vector<Expansion> result;
  while (true) {
    VUQ_ASSIGN_OR_RETURN(const bool more, walker.next(exec, trail));
    if (!more) return result;
    result.push_back(Expansion{
        walker.end(), std::vector<EdgeId>(trail.begin() + static_cast<std::ptrdiff_t>(walker.base()),
                                          trail.end())});
  }
}

}  // namespace vuqra::lang::graph
