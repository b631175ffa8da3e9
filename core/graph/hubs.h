// Hub ranking: the k nodes of highest degree, optionally among the nodes of one label. Degrees
// are counted from the adjacency keys without building neighbour lists.
// Thread-safety: runs on the thread holding the read snapshot; no lock of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/codec.h"
#include "core/graph/lookup.h"
#include "core/graph/model.h"
#include "core/graph/neighbors.h"
#include "core/graph/scan.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

struct HubEntry {
  NodeId node;
  uint64_t degree = 0;
  friend bool operator==(const HubEntry&, const HubEntry&) = default;
};

namespace detail {

template <StorageReadTx Tx>
Result<std::vector<NodeId>> all_node_ids(Tx& tx) {
  std::vector<NodeId> ids;
  VUQ_TRY(for_each_in_range(tx, kNodesTree, Unbounded{}, Unbounded{},
                            [&](std::string_view key, std::string_view) -> Status {
                              VUQ_ASSIGN_OR_RETURN(const NodeId id, decode_node_id(key));
                              ids.push_back(id);
                              return ok_status();
                            }));
  return ids;
}

template <StorageReadTx Tx>
Result<uint64_t> degree_in(Tx& tx, NodeId node, Direction direction) {
  uint64_t degree = 0;
  if (direction != Direction::In) {
    VUQ_ASSIGN_OR_RETURN(const uint64_t out, adjacency_count_in(tx, kAdjOutTree, node));
    degree += out;
  }
  if (direction != Direction::Out) {
    VUQ_ASSIGN_OR_RETURN(const uint64_t in, adjacency_count_in(tx, kAdjInTree, node));
    degree += in;
  }
  return degree;
}

}  // namespace detail

// The k candidates of highest degree, returned in ASCENDING order of (degree, node id): the
// lowest degree first, the highest last. Candidates are the nodes labelled `label` when one is
// given, else every node, taken in ascending id order; a candidate joins a full ranking only with
// a degree strictly above its lowest entry, which it then displaces (among equal lowest degrees,
// the lowest id). Every edge counts once per adjacency entry: a self-loop counts 1 for Out and for
// In, 2 for Both. k = 0 reads nothing and gives an empty list.
template <StorageReadTx Tx>
Result<std::vector<HubEntry>> top_hubs_in(Tx& tx, uint64_t k, Direction direction,
                                          std::optional<std::string_view> label) {
  std::vector<HubEntry> result;
  if (k == 0) return result;
  std::vector<NodeId> candidates;
  if (label) {
    VUQ_ASSIGN_OR_RETURN(candidates, nodes_by_label_in(tx, *label));
  } else {
    VUQ_ASSIGN_OR_RETURN(candidates, detail::all_node_ids(tx));
  }
  // Min-heap on (degree, id); the host's k may be far larger than the candidate list.
  using Entry = std::pair<uint64_t, uint64_t>;
  std::vector<Entry> storage;
  storage.reserve(static_cast<size_t>(std::min<uint64_t>(k, candidates.size())));
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap(std::greater<>(),
                                                                      std::move(storage));
  for (const NodeId node : candidates) {
    VUQ_ASSIGN_OR_RETURN(const uint64_t degree, detail::degree_in(tx, node, direction));
    if (heap.size() < k) {
      heap.emplace(degree, node.value);
    } else if (degree > heap.top().first) {
      heap.pop();
      heap.emplace(degree, node.value);
    }
  }
  result.reserve(heap.size());
  while (!heap.empty()) {
    result.push_back(HubEntry{NodeId{heap.top().second}, heap.top().first});
    heap.pop();
  }
  return result;
}

}  // namespace vuqra::graph
