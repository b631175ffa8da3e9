// The walks over a FlatAdjacency declared in paths.h and hubs.h (the traversal's is in
// flat_traversal.h): the same visits in the same order as the walks over storage (Out entries
// before In, each node's entries in key order).
#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

#include "core/graph/flat_traversal.h"
#include "core/graph/hubs.h"
#include "core/graph/paths.h"

namespace vuqra::graph::detail {
// `nodes` and `reached` are parallel, both indexed by discovery number, and number 0 is the start.
// The walk goes from `target` back through `previous`, so the steps come out last first and are
// reversed at the end.
PathResult flat_numbered_path(const FlatAdjacency& flat, const std::vector<uint32_t>& nodes,
                              const std::vector<FlatReached>& reached, uint32_t target) {
  PathResult path;
  // A node is numbered after the one it was reached from, so `previous` is always smaller and the
  // loop must end at 0. With `previous` 2 for number 5 and 0 for number 2, it visits 5, then 2,
  // then stops.
  for (uint32_t number = target; number != 0; number = reached[number].previous) {
    const FlatReached& step = reached[number];
    const FlatSide& side = flat.side(step.side);
    path.steps.push_back(PathStep{NodeId{flat.id(nodes[number])}, EdgeId{side.edge[step.entry]},
                                  flat.type_name(side.type[step.entry])});
  }
  // No edge leads into the start, so its step carries neither edge nor type. The loop stops before
  // it, which is why it is added here.
  path.steps.push_back(PathStep{NodeId{flat.id(nodes.front())}, std::nullopt, std::nullopt});
  std::reverse(path.steps.begin(), path.steps.end());
  return path;
}

// Does the same for a walk whose `reached` is indexed by dense node number instead of discovery
// number. The chain from `target` must lead to `start`, since nothing else ends the loop.
PathResult flat_path(const FlatAdjacency& flat, uint32_t start,
                     const std::vector<FlatReached>& reached, uint32_t target) {
  PathResult path;
  for (uint32_t node = target; node != start; node = reached[node].previous) {
    const FlatReached& step = reached[node];
    const FlatSide& side = flat.side(step.side);
    path.steps.push_back(PathStep{NodeId{flat.id(node)}, EdgeId{side.edge[step.entry]},
                                  flat.type_name(side.type[step.entry])});
  }
  path.steps.push_back(PathStep{NodeId{flat.id(start)}, std::nullopt, std::nullopt});
  std::reverse(path.steps.begin(), path.steps.end());
  return path;
}

std::optional<PathResult> flat_shortest_path(
    const FlatAdjacency& flat, NodeId start, NodeId target, Direction direction,
    const std::optional<std::vector<std::string>>& edge_types) {
  const uint32_t s = flat.dense(start.value);
  const uint32_t t = flat.dense(target.value);
  // A node without entries or record is never reached, and a start without entries reaches none.
  if (s == kNoDense || t == kNoDense) return std::nullopt;
  // Stays empty when no types are asked for, so `edge_types` has to be tested before the mask is
  // indexed.
  std::vector<char> mask;
  if (edge_types) mask = flat.type_mask(*edge_types);
  VisitedSet visited(flat.size());
  visited.insert(s);
  // Discovery order numbers the nodes (the start is 0), so `discovered` is also the queue.
  std::vector<uint32_t> discovered{s};
  // The start's slot is a filler that is never read. It keeps `reached[n]` describing
  // `discovered[n]`, as both then grow together.
  std::vector<FlatReached> reached(1);
  for (uint32_t head = 0; head < discovered.size(); ++head) {
    // Taken by value because the push_back below may reallocate `discovered`.
    const uint32_t node = discovered[head];
    for (const Direction d : {Direction::Out, Direction::In}) {
      if (!follows(direction, d)) continue;
      const FlatSide& side = flat.side(d);
      for (uint32_t i = side.offsets[node]; i < side.offsets[node + 1]; ++i) {
        // The type is tested before the node is marked visited; otherwise an edge of an unwanted
        // type would block a later edge of a wanted one.
        if (edge_types && !mask[side.type[i]]) continue;
        const uint32_t other = side.neighbor[i];
        if (!visited.insert(other)) continue;
        discovered.push_back(other);
        reached.push_back(FlatReached{head, i, d});
        // Nodes are discovered in order of distance, so the first time the target turns up its
        // path has the fewest edges, and the walk can stop at once.
        if (other == t) {
          return flat_numbered_path(flat, discovered, reached,
                                    static_cast<uint32_t>(discovered.size() - 1));
        }
      }
    }
  }
  return std::nullopt;
}

std::vector<HubEntry> flat_top_hubs(const FlatAdjacency& flat, uint64_t k, Direction direction) {
  const uint32_t* out =
      follows(direction, Direction::Out) ? flat.side(Direction::Out).offsets.data() : nullptr;
  const uint32_t* in =
      follows(direction, Direction::In) ? flat.side(Direction::In).offsets.data() : nullptr;
  using Entry = std::pair<uint64_t, uint64_t>;  // (degree, id), the lowest on top
  std::vector<Entry> storage;
  // Bounded by the number of nodes, so a huge `k` does not reserve a huge buffer.
  storage.reserve(static_cast<size_t>(std::min<uint64_t>(k, flat.record_nodes().size())));
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap(std::greater<>(),
                                                                      std::move(storage));
  for (const uint32_t d : flat.record_nodes()) {
    uint64_t degree = 0;
    // The offsets are running totals, so neighbouring ones differ by the node's entry count: 3 and
    // 7 mean 4 entries.
    if (out != nullptr) degree += out[d + 1] - out[d];
    if (in != nullptr) degree += in[d + 1] - in[d];
    // The heap holds the best `k` so far with the weakest on top. A full heap takes a node only
    // when its degree is strictly higher, so on a tie the earlier node stays: with `k` 2 and
    // degrees 5, 3, 3, 4, the second 3 is passed over and the 4 replaces the first.
    if (heap.size() < k) {
      heap.emplace(degree, flat.id(d));
    } else if (degree > heap.top().first) {
      heap.pop();
      heap.emplace(degree, flat.id(d));
    }
  }
  std::vector<HubEntry> result;
  result.reserve(heap.size());
  // The heap gives up its lowest pair first, so the result ascends by degree, then by id.
  while (!heap.empty()) {
    result.push_back(HubEntry{NodeId{heap.top().second}, heap.top().first});
    heap.pop();
  }
  return result;
}

}  // namespace vuqra::graph::detail
