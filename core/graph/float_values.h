// The Floats one property holds on the nodes of one label, and a process-wide cache of them per
// version of the nodes tree. A property index keeps no Floats, while a query counts an Int equal
// to the Float of the same number: a lookup by an Int takes the Floats from here, so that it
// reads the label's records once, and after a commit only the nodes the commit wrote, rather than
// the label's records on every query.
// Thread-safety: FloatValuesCache is safe from any thread (one lock, never held while reading
// storage); the reads run on the thread holding the transaction.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph/codec.h"
#include "core/graph/index_keys.h"
#include "core/graph/lookup.h"
#include "core/graph/model.h"
#include "core/graph/record_codec.h"
#include "core/graph/scan.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra::graph {

// Pairs of a Float value and a node id, sorted by value (-0.0 and 0.0 one value; NaN, which
// equals nothing, left out), then by id.
using FloatValues = std::vector<std::pair<double, uint64_t>>;

// The ids of `values` whose value equals `number` as numbers compare, ascending.
std::vector<NodeId> ids_equal_to(const FloatValues& values, double number);

class FloatValuesCache {
 public:
  // Entries kept at once; past it the least recently used goes.
  static constexpr size_t kMaxEntries = 16;
  // An entry with more pairs than this is handed out but not kept.
  static constexpr size_t kMaxPairsKept = size_t{1} << 22;

  // What is known of one version of the nodes: the Floats of every node but those `unknown`
  // names (ascending ids, whose records a write transaction had rewritten when it read them;
  // null for a version read whole).
  struct Kept {
    TreeVersion nodes;
    std::shared_ptr<const FloatValues> values;
    std::shared_ptr<const std::vector<uint64_t>> unknown;
  };

  FloatValuesCache() = default;
  FloatValuesCache(const FloatValuesCache&) = delete;
  FloatValuesCache& operator=(const FloatValuesCache&) = delete;

  static FloatValuesCache& global();

  // The values kept for (`nodes`, `label`, `property`) with no node unknown, or null.
  std::shared_ptr<const FloatValues> find(TreeVersion nodes, std::string_view label,
                                          std::string_view property);
  // What is kept for the newest version of the same store's nodes up to `nodes`: a reader
  // brings it up to date from the keys written since.
  std::optional<Kept> find_latest(TreeVersion nodes, std::string_view label,
                                  std::string_view property);
  // Keeps what is known of `nodes`, unless what is kept for it already knows as much.
  void keep(TreeVersion nodes, std::string_view label, std::string_view property,
            std::shared_ptr<const FloatValues> values,
            std::shared_ptr<const std::vector<uint64_t>> unknown = nullptr);

 private:
  struct Entry {
    Kept kept;
    std::string label;
    std::string property;
    uint64_t last_use = 0;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;  // Guarded by mu_.
  uint64_t clock_ = 0;          // Guarded by mu_.
};

// The Floats `property` holds on the nodes labelled `label`, read from their records. When
// (label, property) has a registered index, the nodes it lists hold an Int or a Str there and are
// passed over unread.
template <StorageReadTx Tx>
Result<FloatValues> read_float_values(Tx& tx, std::string_view label, std::string_view property) {
  VUQ_ASSIGN_OR_RETURN(const std::vector<NodeId> candidates, nodes_by_label_in(tx, label));
  std::unordered_set<uint64_t> indexed;
  VUQ_ASSIGN_OR_RETURN(const std::string registry, registry_key(label, property));
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> registered, tx.get(kMetaTree, registry));
  if (registered) {
    VUQ_ASSIGN_OR_RETURN(const std::string prefix, prop_prefix(label, property));
    const auto [lower, upper] = prefix_bounds(prefix);
    VUQ_TRY(for_each_in_range(tx, kNodePropsTree, lower, upper,
                              [&](std::string_view key, std::string_view) -> Status {
                                VUQ_ASSIGN_OR_RETURN(const NodeId id, trailing_node_id(key));
                                indexed.insert(id.value);
                                return ok_status();
                              }));
  }
  FloatValues values;
  for (const NodeId id : candidates) {
    if (indexed.contains(id.value)) continue;
    std::optional<VuqError> bad;
    VUQ_TRY(visit_point(tx, kNodesTree, id_key(id), [&](std::string_view record) {
      Result<std::optional<PropValue>> found = decode_node_property(record, property);
      if (!found.ok()) {
        bad = std::move(found).error();
        return;
      }
      const double* stored = *found ? (*found)->as_float() : nullptr;
      if (stored != nullptr && !std::isnan(*stored)) values.emplace_back(*stored, id.value);
    }));
    if (bad) return std::move(*bad);
  }
  std::sort(values.begin(), values.end());
  return values;
}

// How many keys of its own a write transaction may have written to the nodes for the cache to
// serve it; past it every lookup reads the label's records.
inline constexpr size_t kMaxOwnNodeKeys = 1024;

// Where `tx` reads the nodes from: a version of the tree and the keys written on top of it (a
// write transaction's own); nullopt when the engine names no such version.
struct NodesReadAt {
  TreeVersion base;
  std::vector<std::string> own;
};

template <StorageReadTx Tx>
std::optional<NodesReadAt> nodes_read_at(const Tx& tx) {
  if constexpr (StorageTreeVersions<Tx>) {
    if (std::optional<TreeVersion> version = tx.tree_version(kNodesTree)) {
      return NodesReadAt{*version, {}};
    }
  }
  if constexpr (StorageOwnWrites<Tx>) {
    const std::optional<TreeVersion> base = tx.base_tree_version(kNodesTree);
    if (!base) return std::nullopt;
    std::optional<std::vector<std::string>> own = tx.own_keys(kNodesTree, kMaxOwnNodeKeys);
    if (!own) return std::nullopt;
    return NodesReadAt{*base, std::move(*own)};
  }
  return std::nullopt;
}

// The keys of the nodes commits wrote from version `since` up to the one `tx` reads from (its
// base, for a write transaction); nullopt when the engine does not know them all.
template <StorageReadTx Tx>
std::optional<std::vector<std::string>> nodes_changed_since(const Tx& tx, uint64_t since) {
  if constexpr (StorageOwnWrites<Tx>) {
    return tx.base_changed_keys(kNodesTree, since);
  } else if constexpr (StorageChangedKeys<Tx>) {
    return tx.changed_keys(kNodesTree, since);
  } else {
    return std::nullopt;
  }
}

// `kept` brought up to what `tx` reads by reading again the records of `rewritten` (node keys,
// ascending and distinct), so that a commit costs the next lookup its own nodes rather than the
// label's; nullopt when `kept` lacks a node outside `rewritten`, or a record does not decode
// (the whole read then passes over the nodes the index lists and reports the others).
template <StorageReadTx Tx>
Result<std::optional<FloatValues>> float_values_brought_up(
    Tx& tx, const FloatValuesCache::Kept& kept, const std::vector<std::string>& rewritten,
    std::string_view label, std::string_view property) {
  std::vector<uint64_t> ids;
  ids.reserve(rewritten.size());
  for (const std::string& key : rewritten) {
    const Result<NodeId> id = decode_node_id(key);
    if (!id.ok()) return std::optional<FloatValues>();
    ids.push_back(id.value().value);
  }
  // Keys ascend as their ids do (big-endian), so both lists are sorted.
  if (kept.unknown != nullptr &&
      !std::includes(ids.begin(), ids.end(), kept.unknown->begin(), kept.unknown->end())) {
    return std::optional<FloatValues>();
  }
  FloatValues values;
  for (const auto& pair : *kept.values) {
    if (!std::binary_search(ids.begin(), ids.end(), pair.second)) values.push_back(pair);
  }
  const size_t carried = values.size();
  bool undecodable = false;
  for (size_t i = 0; i < ids.size() && !undecodable; ++i) {
    VUQ_TRY(visit_point(tx, kNodesTree, rewritten[i], [&](std::string_view record) {
      const Result<std::string_view> stored_label = decode_node_label(record);
      if (!stored_label.ok()) {
        undecodable = true;
        return;
      }
      if (stored_label.value() != label) return;
      const Result<std::optional<PropValue>> found = decode_node_property(record, property);
      if (!found.ok()) {
        undecodable = true;
        return;
      }
      const double* stored = found.value() ? found.value()->as_float() : nullptr;
      if (stored != nullptr && !std::isnan(*stored)) values.emplace_back(*stored, ids[i]);
    }));
  }
  if (undecodable) return std::optional<FloatValues>();
  if (values.size() != carried) std::sort(values.begin(), values.end());
  return std::optional<FloatValues>(std::move(values));
}

// The Floats of (`label`, `property`) as `tx` reads them: from what the cache keeps of the
// version `tx` reads from (or an earlier one), with the nodes written since read again, else
// from the label's records, kept for the next reader.
template <StorageReadTx Tx>
Result<std::shared_ptr<const FloatValues>> float_values_in(Tx& tx, std::string_view label,
                                                           std::string_view property) {
  const std::optional<NodesReadAt> at = nodes_read_at(tx);
  if (!at) {
    VUQ_ASSIGN_OR_RETURN(FloatValues read, read_float_values(tx, label, property));
    return std::make_shared<const FloatValues>(std::move(read));
  }
  FloatValuesCache& cache = FloatValuesCache::global();
  if (std::optional<FloatValuesCache::Kept> kept = cache.find_latest(at->base, label, property)) {
    const bool exact = kept->nodes == at->base;
    if (exact && at->own.empty() && kept->unknown == nullptr) return kept->values;
    std::optional<std::vector<std::string>> rewritten;
    if (exact) {
      rewritten = at->own;
    } else if (std::optional<std::vector<std::string>> changed =
                   nodes_changed_since(tx, kept->nodes.version)) {
      rewritten.emplace();
      std::set_union(changed->begin(), changed->end(), at->own.begin(), at->own.end(),
                     std::back_inserter(*rewritten));
    }
    if (rewritten) {
      VUQ_ASSIGN_OR_RETURN(std::optional<FloatValues> brought,
                           float_values_brought_up(tx, *kept, *rewritten, label, property));
      if (brought) {
        auto values = std::make_shared<const FloatValues>(std::move(*brought));
        // Only what holds for the base version itself is kept.
        if (at->own.empty()) cache.keep(at->base, label, property, values);
        return values;
      }
    }
  }
  VUQ_ASSIGN_OR_RETURN(FloatValues read, read_float_values(tx, label, property));
  auto values = std::make_shared<const FloatValues>(std::move(read));
  // A write transaction's read holds for its base version but at the nodes it rewrote.
  std::vector<uint64_t> unknown;
  for (const std::string& key : at->own) {
    const Result<NodeId> id = decode_node_id(key);
    if (!id.ok()) return values;
    unknown.push_back(id.value().value);
  }
  cache.keep(at->base, label, property, values,
             unknown.empty() ? nullptr
                             : std::make_shared<const std::vector<uint64_t>>(std::move(unknown)));
  return values;
}

// The ids of the nodes labelled `label` whose `property` holds a Float equal to `number` as
// numbers compare (-0.0 equals 0.0, NaN equals nothing), ascending.
template <StorageReadTx Tx>
Result<std::vector<NodeId>> nodes_with_float_in(Tx& tx, std::string_view label,
                                                std::string_view property, double number) {
  if (std::isnan(number)) return std::vector<NodeId>();
  VUQ_ASSIGN_OR_RETURN(const std::shared_ptr<const FloatValues> values,
                       float_values_in(tx, label, property));
  return ids_equal_to(*values, number);
}

}  // namespace vuqra::graph
