// The Floats one property holds on the nodes of one label, and a process-wide cache of them per
// version of the nodes tree. A property index keeps no Floats, while a query counts an Int equal
// to the Float of the same number: a lookup by an Int takes the Floats from here, so that it
// reads the label's records once per version of the nodes rather than on every query.
// Thread-safety: FloatValuesCache is safe from any thread (one lock, never held while reading
// storage); the reads run on the thread holding the transaction.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

  FloatValuesCache() = default;
  FloatValuesCache(const FloatValuesCache&) = delete;
  FloatValuesCache& operator=(const FloatValuesCache&) = delete;

  static FloatValuesCache& global();

  // The values kept for (`nodes`, `label`, `property`), or null.
  std::shared_ptr<const FloatValues> find(TreeVersion nodes, std::string_view label,
                                          std::string_view property);
  void keep(TreeVersion nodes, std::string_view label, std::string_view property,
            std::shared_ptr<const FloatValues> values);

 private:
  struct Entry {
    TreeVersion nodes;
    std::string label;
    std::string property;
    std::shared_ptr<const FloatValues> values;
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

// The ids of the nodes labelled `label` whose `property` holds a Float equal to `number` as
// numbers compare (-0.0 equals 0.0, NaN equals nothing), ascending. Read through the cache when
// `tx` names the version of the nodes it reads.
template <StorageReadTx Tx>
Result<std::vector<NodeId>> nodes_with_float_in(Tx& tx, std::string_view label,
                                                std::string_view property, double number) {
  if (std::isnan(number)) return std::vector<NodeId>();
  if constexpr (StorageTreeVersions<Tx>) {
    if (const std::optional<TreeVersion> nodes = tx.tree_version(kNodesTree)) {
      FloatValuesCache& cache = FloatValuesCache::global();
      std::shared_ptr<const FloatValues> values = cache.find(*nodes, label, property);
      if (values == nullptr) {
        VUQ_ASSIGN_OR_RETURN(FloatValues read, read_float_values(tx, label, property));
        values = std::make_shared<const FloatValues>(std::move(read));
        cache.keep(*nodes, label, property, values);
      }
      return ids_equal_to(*values, number);
    }
  }
  VUQ_ASSIGN_OR_RETURN(const FloatValues values, read_float_values(tx, label, property));
  return ids_equal_to(values, number);
}

}  // namespace vuqra::graph
