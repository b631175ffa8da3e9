// Hub ranking: the k nodes of highest degree, optionally among the nodes of one label. Degrees
// are counted from the adjacency keys without building neighbour lists.
// Thread-safety: runs on the thread holding the read snapshot; no lock of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/codec.h"
#include "core/graph/flat_adjacency.h"
#include "core/graph/flat_adjacency_cache.h"
#include "core/graph/index_keys.h"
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
    VUQ_ASSIGN_OR_RETURN(const uint64_t out, adjacency_count_of(tx, kAdjOutTree, node));
    degree += out;
  }
  if (direction != Direction::Out) {
    VUQ_ASSIGN_OR_RETURN(const uint64_t in, adjacency_count_of(tx, kAdjInTree, node));
    degree += in;
  }
  return degree;
}

// The node's degree as degree_in counts it; 0 for a node the flat form does not hold.
inline uint64_t flat_degree(const FlatAdjacency& flat, uint64_t id, Direction direction) {
  const uint32_t d = flat.dense(id);
  if (d == kNoDense) return 0;
  uint64_t degree = 0;
  for (const Direction side : {Direction::Out, Direction::In}) {
    if (side == Direction::Out ? direction == Direction::In : direction == Direction::Out) continue;
    const std::vector<uint32_t>& offsets = flat.side(side).offsets;
    degree += offsets[d + 1] - offsets[d];
  }
  return degree;
}

// top_hubs_in over every node with a record, from the flat form.
std::vector<HubEntry> flat_top_hubs(const FlatAdjacency& flat, uint64_t k, Direction direction);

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
  const std::shared_ptr<const FlatAdjacency> flat = flat_adjacency_for(tx);
  // With the label index the candidates are its entries: from the flat form when it holds them.
  bool label_index_present = false;
  if (flat && label) {
    VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> marker,
                         tx.get(kMetaTree, kLabelIndexMarkerKey));
    label_index_present = marker.has_value();
  }
  std::vector<NodeId> candidates;
  if (flat && !label) {
    return detail::flat_top_hubs(*flat, k, direction);
  } else if (flat && label_index_present && flat->label_index_known() &&
             label->size() <= kMaxKeyNameBytes) {
    if (const std::vector<NodeId>* ids = flat->label_index_entries(*label)) candidates = *ids;
  } else if (flat && flat->labels_known() && !label_index_present) {
    if (const std::optional<uint32_t> wanted = flat->label_number(*label)) {
      for (const uint32_t d : flat->record_nodes()) {
        if (flat->label_of(d) == *wanted) candidates.push_back(NodeId{flat->id(d)});
      }
    }
  } else if (label) {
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
    uint64_t degree = 0;
    if (flat) {
      degree = detail::flat_degree(*flat, node.value, direction);
    } else {
      VUQ_ASSIGN_OR_RETURN(degree, detail::degree_in(tx, node, direction));
    }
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
