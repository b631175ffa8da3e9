// FlatAdjacency: one committed state of the graph's adjacency in flat arrays (dense node numbers in
// ascending id order, per side an offset per node and its entries in stored key order, edge types
// by number), with the node labels and, made on first use, the weights of one edge property and
// the values of one node property. The
// walks read it instead of opening a scan per node; it serves only reads of the exact tree
// versions it was built from (see flat_adjacency_cache.h).
// Thread-safety: immutable once built, except the weight tables, which are made under a mutex.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/codec.h"
#include "core/graph/model.h"
#include "core/graph/direction.h"
#include "core/graph/node_index.h"
#include "core/graph/record_codec.h"
#include "core/graph/scan.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra::graph {

inline constexpr uint32_t kNoDense = UINT32_MAX;

// One adjacency tree: entries offsets[d] .. offsets[d + 1] belong to dense node d.
struct FlatSide {
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> neighbor;  // the other node, dense
  std::vector<uint32_t> type;      // the edge type's number
  std::vector<uint64_t> edge;      // the edge id
};

// The weights of one edge property per entry of each side. Valid weights are finite and >= 0
// (negative zero included), so the two marks below cannot be mistaken for one.
struct FlatWeights {
  static constexpr double kUseDefault = -1.0;  // no record, no such property, or not a number
  static constexpr double kReadStored = -2.0;  // a record or weight that fails: read it afresh
  std::vector<double> out;
  std::vector<double> in;
};

// The value of one node property per dense node: Null where the node has no record or no such
// property (both read as Null, and neither compares equal to anything).
struct FlatNodeColumn {
  std::vector<PropValue> values;
};

// The nodes of one label by their Int, Float or Str value of one property: pairs of value and
// node id, sorted (so ascending id within one value; -0.0 and 0.0 are one value, NaN is left
// out). The id is kept rather than the dense number, so that a lookup reads its hits without a
// jump per hit.
struct FlatValueIndex {
  std::vector<std::pair<int64_t, uint64_t>> ints;
  std::vector<std::pair<double, uint64_t>> floats;
  std::vector<std::pair<std::string, uint64_t>> strs;
};

class FlatAdjacency {
 public:
  FlatAdjacency() = default;
  FlatAdjacency(const FlatAdjacency&) = delete;
  FlatAdjacency& operator=(const FlatAdjacency&) = delete;

  size_t size() const { return ids_.size(); }
  uint64_t id(uint32_t dense) const { return ids_[dense]; }
  // The first id when the ids run without gaps (then dense number d is id base + d), so that a
  // long listing computes ids instead of reading each one from the table.
  std::optional<uint64_t> contiguous_base() const {
    if (!contiguous_ || ids_.empty()) return std::nullopt;
    return ids_.front();
  }
  // The dense number of an id, kNoDense for an id with neither record nor adjacency entry.
  uint32_t dense(uint64_t id) const;

  const FlatSide& side(Direction direction) const {
    return direction == Direction::In ? in_ : out_;
  }
  const std::string& type_name(uint32_t type) const { return types_[type]; }
  std::optional<uint32_t> type_number(std::string_view name) const;
  // Per edge type number, whether it is listed in `names`.
  std::vector<char> type_mask(const std::vector<std::string>& names) const;

  // False when some node record did not decode: labels must then be read from storage.
  bool labels_known() const { return labels_known_; }
  // The label number of a dense node, or kNoLabel when it has no record.
  static constexpr uint32_t kNoLabel = UINT32_MAX;
  uint32_t label_of(uint32_t dense) const { return labels_[dense]; }
  // Asks the processor to fetch the label of a dense node ahead of label_of, so that the
  // fetches of many scattered nodes overlap instead of each waiting on memory in turn.
  void prefetch_label(uint32_t dense) const { __builtin_prefetch(labels_.data() + dense); }
  std::optional<uint32_t> label_number(std::string_view label) const;
  // The dense numbers of the nodes with a record, ascending.
  const std::vector<uint32_t>& record_nodes() const { return record_nodes_; }
  // False when the label index was not read, or some entry of it is not a label and an id.
  bool label_index_known() const { return label_index_known_; }
  // The ids the label index lists under `label`, ascending; null when it lists none.
  const std::vector<NodeId>* label_index_entries(std::string_view label) const;

  // Heap bytes of the arrays (weight tables not included).
  size_t bytes() const { return bytes_; }

  // Weight tables kept at once (one per property); a further property drops them all.
  static constexpr size_t kMaxWeightTables = 4;

  // The weights of `property` over the edge records at `edges`, made by `make` on first use;
  // null when `make` gives none.
  template <typename Make>
  std::shared_ptr<const FlatWeights> weights(std::string_view property, TreeVersion edges,
                                             Make&& make) const {
    std::lock_guard lock(weights_mu_);
    auto it = weights_.find(std::string(property));
    if (it != weights_.end() && it->second.first == edges) return it->second.second;
    std::shared_ptr<const FlatWeights> made = make();
    if (made == nullptr) return nullptr;
    if (it == weights_.end() && weights_.size() >= kMaxWeightTables) weights_.clear();
    weights_[std::string(property)] = {edges, made};
    return made;
  }

  // Node property columns kept at once; a further property drops them all.
  static constexpr size_t kMaxNodeColumns = 4;
  // A column whose values would take more is not made: the records are read instead.
  static constexpr size_t kMaxNodeColumnBytes = size_t{64} << 20;

  // The column of node property `property`, made by `make` on first use; null when `make` gives
  // none. The nodes are those the flat form was built from, so a column never goes stale.
  template <typename Make>
  std::shared_ptr<const FlatNodeColumn> node_column(std::string_view property, Make&& make) const {
    std::lock_guard lock(weights_mu_);
    auto it = node_columns_.find(property);
    if (it != node_columns_.end()) return it->second;
    std::shared_ptr<const FlatNodeColumn> made = make();
    if (made == nullptr) return nullptr;
    if (node_columns_.size() >= kMaxNodeColumns) node_columns_.clear();
    node_columns_.emplace(std::string(property), made);
    return made;
  }

  // Value indexes kept at once; a further one drops them all.
  static constexpr size_t kMaxValueIndexes = 4;

  // The value index of (`label`, `property`), made by `make` on first use; null when `make`
  // gives none.
  template <typename Make>
  std::shared_ptr<const FlatValueIndex> value_index(uint32_t label, std::string_view property,
                                                    Make&& make) const {
    std::lock_guard lock(weights_mu_);
    for (const auto& [key, index] : value_indexes_) {
      if (key.first == label && key.second == property) return index;
    }
    std::shared_ptr<const FlatValueIndex> made = make();
    if (made == nullptr) return nullptr;
    if (value_indexes_.size() >= kMaxValueIndexes) value_indexes_.clear();
    value_indexes_.emplace_back(std::pair(label, std::string(property)), made);
    return made;
  }

 private:
  friend class FlatAdjacencyBuilder;
  friend class FlatWeightsBuilder;

  std::vector<uint64_t> ids_;  // ascending
  bool contiguous_ = false;    // ids_ are ids_[0], ids_[0] + 1, ...
  detail::NodeIndex index_;    // id to dense number when not contiguous
  FlatSide out_;
  FlatSide in_;
  std::vector<std::string> types_;
  std::unordered_map<std::string, uint32_t> type_numbers_;
  bool labels_known_ = true;
  std::vector<uint32_t> labels_;
  std::unordered_map<std::string, uint32_t> label_numbers_;
  std::vector<uint32_t> record_nodes_;
  bool label_index_known_ = false;
  std::unordered_map<std::string, std::vector<NodeId>> label_index_;
  size_t bytes_ = 0;

  mutable std::mutex weights_mu_;
  // Per property: the edges version and its table. Guarded by weights_mu_.
  mutable std::map<std::string, std::pair<TreeVersion, std::shared_ptr<const FlatWeights>>>
      weights_;
  // Per node property, its column. Guarded by weights_mu_.
  mutable std::map<std::string, std::shared_ptr<const FlatNodeColumn>, std::less<>> node_columns_;
  // Per (label number, property), its value index. Guarded by weights_mu_.
  mutable std::vector<
      std::pair<std::pair<uint32_t, std::string>, std::shared_ptr<const FlatValueIndex>>>
      value_indexes_;
};

// The nodes of label number `label` whose `property` (its column) equals `value`, an Int or a
// Str, as the query's node test compares: a Str exactly, an Int also against the Floats equal to
// it as the nearest 64-bit float. Ids ascending; null when the flat form cannot tell (no column
// for `property`).
template <StorageReadTx Tx>
std::optional<std::vector<NodeId>> flat_nodes_with_value(const FlatAdjacency& flat, Tx& tx,
                                                         uint32_t label,
                                                         std::string_view property,
                                                         const PropValue& value);

// Collects the trees' pairs in key order and makes the flat form. Any key that does not split,
// and a graph whose arrays would pass `max_bytes`, make no flat form: the walks then read storage
// as before and meet the same error there.
class FlatAdjacencyBuilder {
 public:
  explicit FlatAdjacencyBuilder(size_t max_bytes) : max_bytes_(max_bytes) {}
  bool add_node(std::string_view key, std::string_view value);
  bool add_adjacency(Direction side, std::string_view key);
  // One key of the label index; false (and the index unknown) for one that is not a label and
  // an id.
  bool add_label_entry(std::string_view key);
  // Whether every key of the label index was read and parsed.
  void label_index_read(bool sound);
  std::unique_ptr<FlatAdjacency> finish() &&;

 private:
  struct Raw {
    std::vector<uint64_t> lead;
    std::vector<uint64_t> other;
    std::vector<uint32_t> type;
    std::vector<uint64_t> edge;
  };
  uint32_t type_number(std::string_view name);
  bool within_budget() const;

  size_t max_bytes_;
  std::unique_ptr<FlatAdjacency> flat_ = std::make_unique<FlatAdjacency>();
  std::vector<uint64_t> node_ids_;
  std::vector<uint32_t> node_labels_;
  Raw out_;
  Raw in_;
  size_t label_entries_ = 0;
  std::string last_type_;
  uint32_t last_type_number_ = kNoDense;
};

// Collects the edge records of one property's weights and spreads them over the entries.
class FlatWeightsBuilder {
 public:
  FlatWeightsBuilder(const FlatAdjacency& flat, std::string_view property)
      : flat_(flat), property_(property) {}
  void add_edge(std::string_view key, std::string_view value);
  std::shared_ptr<const FlatWeights> finish() &&;

 private:
  const FlatAdjacency& flat_;
  std::string_view property_;
  detail::NodeIndex numbers_;
  std::vector<double> weights_;
};

// The flat form of what `tx` reads, or null (see FlatAdjacencyBuilder).
template <StorageReadTx Tx>
std::unique_ptr<FlatAdjacency> build_flat_adjacency(Tx& tx, size_t max_bytes, bool label_index) {
  FlatAdjacencyBuilder builder(max_bytes);
  bool sound = true;
  const auto walk = [&](std::string_view tree, auto&& add) {
    if (!sound) return;
    const Status status = for_each_in_range(
        tx, tree, Unbounded{}, Unbounded{}, [&](std::string_view key, std::string_view value) {
          return add(key, value) ? ok_status() : Status(VuqError::encoding("not flat"));
        });
    sound = status.ok();
  };
  walk(kNodesTree,
       [&](std::string_view key, std::string_view value) { return builder.add_node(key, value); });
  walk(kAdjOutTree, [&](std::string_view key, std::string_view) {
    return builder.add_adjacency(Direction::Out, key);
  });
  walk(kAdjInTree, [&](std::string_view key, std::string_view) {
    return builder.add_adjacency(Direction::In, key);
  });
  if (!sound) return nullptr;
  if (label_index) {
    // An entry that does not parse leaves the label index to be read from storage.
    const Status read = for_each_in_range(
        tx, kNodeLabelsTree, Unbounded{}, Unbounded{}, [&](std::string_view key, std::string_view) {
          return builder.add_label_entry(key) ? ok_status()
                                              : Status(VuqError::encoding("not flat"));
        });
    builder.label_index_read(read.ok());
  }
  return std::move(builder).finish();
}

// The column of node property `property` over the nodes `flat` was built from, read through `tx`
// (which must read the same state), or null when a record does not decode.
template <StorageReadTx Tx>
std::shared_ptr<const FlatNodeColumn> flat_node_column(const FlatAdjacency& flat, Tx& tx,
                                                       std::string_view property) {
  return flat.node_column(property, [&]() -> std::shared_ptr<const FlatNodeColumn> {
    size_t bytes = flat.size() * sizeof(PropValue);
    if (bytes > FlatAdjacency::kMaxNodeColumnBytes) return nullptr;
    auto column = std::make_shared<FlatNodeColumn>();
    column->values.resize(flat.size());
    const Status status = for_each_in_range(
        tx, kNodesTree, Unbounded{}, Unbounded{},
        [&](std::string_view key, std::string_view value) -> Status {
          VUQ_ASSIGN_OR_RETURN(const NodeId id, decode_node_id(key));
          VUQ_ASSIGN_OR_RETURN(std::optional<PropValue> found, decode_node_property(value, property));
          const uint32_t dense = flat.dense(id.value);
          if (dense == kNoDense) return VuqError::encoding("node outside the flat form");
          if (found) {
            // The record's size bounds what the value holds beyond its slot.
            if (found->as_str() != nullptr || found->as_bytes() != nullptr ||
                found->as_list() != nullptr || found->as_map() != nullptr) {
              bytes += value.size();
            }
            if (bytes > FlatAdjacency::kMaxNodeColumnBytes) return VuqError::encoding("too large");
            column->values[dense] = std::move(*found);
          }
          return ok_status();
        });
    if (!status.ok()) return nullptr;
    return column;
  });
}

template <StorageReadTx Tx>
std::optional<std::vector<NodeId>> flat_nodes_with_value(const FlatAdjacency& flat, Tx& tx,
                                                         uint32_t label,
                                                         std::string_view property,
                                                         const PropValue& value) {
  const std::shared_ptr<const FlatNodeColumn> column = flat_node_column(flat, tx, property);
  if (column == nullptr) return std::nullopt;
  const std::shared_ptr<const FlatValueIndex> index =
      flat.value_index(label, property, [&]() -> std::shared_ptr<const FlatValueIndex> {
        auto made = std::make_shared<FlatValueIndex>();
        for (const uint32_t dense : flat.record_nodes()) {
          if (flat.label_of(dense) != label) continue;
          const PropValue& v = column->values[dense];
          if (const int64_t* i = v.as_int()) {
            made->ints.emplace_back(*i, flat.id(dense));
          } else if (const double* f = v.as_float(); f != nullptr && !std::isnan(*f)) {
            made->floats.emplace_back(*f, flat.id(dense));
          } else if (const std::string* text = v.as_str()) {
            made->strs.emplace_back(*text, flat.id(dense));
          }
        }
        std::sort(made->ints.begin(), made->ints.end());
        std::sort(made->floats.begin(), made->floats.end());
        std::sort(made->strs.begin(), made->strs.end());
        return made;
      });
  std::vector<NodeId> ids;
  const auto collect = [&](const auto& pairs, const auto& wanted) {
    using Pair = typename std::decay_t<decltype(pairs)>::value_type;
    const auto first = std::lower_bound(pairs.begin(), pairs.end(), wanted,
                                        [](const Pair& p, const auto& w) { return p.first < w; });
    auto last = first;
    while (last != pairs.end() && last->first == wanted) ++last;
    if (first == last) return;
    const size_t before = ids.size();
    ids.reserve(before + static_cast<size_t>(last - first));  // one allocation, not one per doubling
    for (auto it = first; it != last; ++it) ids.push_back(NodeId{it->second});
    // Two runs, each ascending: one ascending list.
    if (before != 0) {
      std::inplace_merge(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(before),
                         ids.end());
    }
  };
  if (const int64_t* i = value.as_int()) {
    collect(index->ints, *i);
    collect(index->floats, static_cast<double>(*i));
  } else if (const std::string* text = value.as_str()) {
    collect(index->strs, *text);
  }
  return ids;
}

// The weights of `property` as `tx` reads the edge records, or null when the reader names no
// version of the edges tree.
template <StorageTreeVersions Tx>
std::shared_ptr<const FlatWeights> flat_weights(const FlatAdjacency& flat, Tx& tx,
                                                std::string_view property) {
  const std::optional<TreeVersion> edges = tx.tree_version(kEdgesTree);
  if (!edges) return nullptr;
  return flat.weights(property, *edges, [&]() -> std::shared_ptr<const FlatWeights> {
    FlatWeightsBuilder builder(flat, property);
    const Status status = for_each_in_range(tx, kEdgesTree, Unbounded{}, Unbounded{},
                                            [&](std::string_view key, std::string_view value) {
                                              builder.add_edge(key, value);
                                              return ok_status();
                                            });
    if (!status.ok()) return nullptr;
    return std::move(builder).finish();
  });
}

}  // namespace vuqra::graph
