// The Floats one property holds on the nodes of one label, as a lookup by an Int needs them (an
// Int equals the Float of the same number, and a property index keeps no Floats): read from the
// label's records, or taken from what the database keeps of them (float_column.h), brought up to
// date from the node keys the commits since wrote and, in a write transaction, from the keys it
// wrote itself, so that a lookup costs a search rather than a read of the label.
// Thread-safety: the reads run on the thread holding the transaction; the kept columns guard
// themselves.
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
#include "core/graph/float_column.h"
#include "core/graph/index_keys.h"
#include "core/graph/lookup.h"
#include "core/graph/model.h"
#include "core/graph/record_codec.h"
#include "core/graph/scan.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra::graph {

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

// What the records of `keys` (node keys, ascending and distinct) hold for (`label`,
// `property`): each node and its Float, none for a node of another label or a deleted one;
// nullopt when a key or a record does not decode (a read of the label then reports it).
template <StorageReadTx Tx>
Result<std::optional<std::vector<FloatUpdate>>> float_updates(Tx& tx,
                                                              const std::vector<std::string>& keys,
                                                              std::string_view label,
                                                              std::string_view property) {
  std::vector<FloatUpdate> updates;
  updates.reserve(keys.size());
  for (const std::string& key : keys) {
    const Result<NodeId> id = decode_node_id(key);
    if (!id.ok()) return std::optional<std::vector<FloatUpdate>>();
    std::optional<double> value;
    bool undecodable = false;
    VUQ_TRY(visit_point(tx, kNodesTree, key, [&](std::string_view record) {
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
      if (stored != nullptr && !std::isnan(*stored)) value = *stored;
    }));
    if (undecodable) return std::optional<std::vector<FloatUpdate>>();
    updates.emplace_back(id.value().value, value);
  }
  return std::optional<std::vector<FloatUpdate>>(std::move(updates));
}

namespace float_values_detail {

// The version of the nodes `tx` reads (a write transaction: the one it began from); nullopt when
// the engine names none.
template <StorageReadTx Tx>
std::optional<uint64_t> nodes_version(const Tx& tx) {
  if constexpr (StorageOwnWrites<Tx>) {
    if (const std::optional<TreeVersion> version = tx.base_tree_version(kNodesTree)) {
      return version->version;
    }
  } else if constexpr (StorageTreeVersions<Tx>) {
    if (const std::optional<TreeVersion> version = tx.tree_version(kNodesTree)) {
      return version->version;
    }
  }
  return std::nullopt;
}

// Records the column's size with the cache; a column past the budget forgets itself.
inline void charge(FloatValuesCache& cache, FloatColumn& column) {
  if (!cache.charge(column, column.bytes())) column.drop();
}

// Brings the committed layer of `column` to version `at`, the one `reader` reads, from the node
// keys written since the version it holds: true when it is there, false when the label's records
// must be read (nothing kept, too many keys written since, a later version kept).
template <StorageReadTx Tx>
Result<bool> committed_at(Tx& reader, FloatValuesCache& cache, FloatColumn& column, uint64_t at) {
  // Readers of other versions may move the column while this one reads: it tries again from
  // where they left it, a few times, before reading the label.
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint64_t version = 0;
    {
      std::lock_guard lock(column.mu);
      if (!column.loaded || column.version > at) return false;
      if (column.version == at) return true;
      version = column.version;
    }
    std::optional<std::vector<std::string>> changed;
    if constexpr (StorageChangedKeys<Tx>) changed = reader.changed_keys(kNodesTree, version);
    if (!changed) return false;
    VUQ_ASSIGN_OR_RETURN(const std::optional<std::vector<FloatUpdate>> updates,
                         float_updates(reader, *changed, column.label, column.property));
    if (!updates) return false;
    std::lock_guard lock(column.mu);
    if (column.loaded && column.version == version) {
      column.bring_up(at, *updates);
      charge(cache, column);
      return column.loaded;
    }
  }
  return false;
}

// The lookup of `reader`, a reader of committed state at version `at`; what is kept is brought
// to `at` on the way, unless it holds a later version.
template <StorageReadTx Tx>
Result<std::vector<NodeId>> committed_ids(Tx& reader, FloatValuesCache& cache, FloatColumn& column,
                                          uint64_t at, double number) {
  VUQ_ASSIGN_OR_RETURN(const bool ready, committed_at(reader, cache, column, at));
  if (ready) {
    std::lock_guard lock(column.mu);
    // A reader of a later version may have moved it on since.
    if (column.loaded && column.version == at) return column.ids_equal(number, false);
  }
  VUQ_ASSIGN_OR_RETURN(FloatValues read, read_float_values(reader, column.label, column.property));
  std::vector<NodeId> ids = ids_equal_to(read, number);
  std::lock_guard lock(column.mu);
  // A snapshot older than what is kept leaves it alone.
  if (!column.loaded || column.version < at) {
    column.reset(at, std::move(read));
    charge(cache, column);
  }
  return ids;
}

// The lookup of a write transaction that began from version `at`: the committed layer, kept as
// a reader of that version finds it, with the nodes the transaction wrote read again, as many as
// it wrote since it last asked.
template <typename Tx>
requires StorageOwnWrites<Tx> && StorageBaseReader<Tx> Result<std::vector<NodeId>> own_ids(
    Tx& tx, FloatValuesCache& cache, FloatColumn& column, uint64_t at, double number) {
  {
    auto base = tx.base_reader();
    VUQ_TRY(committed_ids(base, cache, column, at, number));
  }
  OwnWritesMark since;
  {
    std::lock_guard lock(column.mu);
    since = column.own_mark;
  }
  const OwnWrites written = tx.own_writes_since(kNodesTree, since);
  if (written.keys) {
    VUQ_ASSIGN_OR_RETURN(const std::optional<std::vector<FloatUpdate>> updates,
                         float_updates(tx, *written.keys, column.label, column.property));
    if (updates) {
      std::lock_guard lock(column.mu);
      if (written.whole) {
        if (column.loaded && column.version == at) {
          column.start_own(written.mark, std::nullopt, *updates);
          charge(cache, column);
        }
      } else if (column.own_mark == since) {
        column.add_own(written.mark, *updates);
        charge(cache, column);
      }
      if (column.own_mark == written.mark &&
          (column.own_base || (column.loaded && column.version == at))) {
        return column.ids_equal(number, true);
      }
    }
  }
  // The engine no longer names the keys it wrote, or what is kept moved under it (a reader
  // replaced it, the budget let it go): its own read of the label starts its layer. No write
  // comes between the question above and this read.
  VUQ_ASSIGN_OR_RETURN(FloatValues read, read_float_values(tx, column.label, column.property));
  std::vector<NodeId> ids = ids_equal_to(read, number);
  std::lock_guard lock(column.mu);
  column.start_own(written.mark, std::move(read), {});
  charge(cache, column);
  return ids;
}

}  // namespace float_values_detail

// The ids of the nodes labelled `label` whose `property` holds a Float equal to `number` as
// numbers compare (-0.0 equals 0.0, NaN equals nothing), ascending: from what the database keeps
// when its engine keeps caches and names versions, else from the label's records.
template <StorageReadTx Tx>
Result<std::vector<NodeId>> nodes_with_float_in(Tx& tx, std::string_view label,
                                                std::string_view property, double number) {
  if (std::isnan(number)) return std::vector<NodeId>();
  if (FloatValuesCache* cache = float_values_cache_of(tx)) {
    if (const std::optional<uint64_t> at = float_values_detail::nodes_version(tx)) {
      const std::shared_ptr<FloatColumn> column = cache->column(label, property);
      if constexpr (StorageOwnWrites<Tx> && StorageBaseReader<Tx>) {
        return float_values_detail::own_ids(tx, *cache, *column, *at, number);
      } else if constexpr (!StorageOwnWrites<Tx>) {
        return float_values_detail::committed_ids(tx, *cache, *column, *at, number);
      }
    }
  }
  VUQ_ASSIGN_OR_RETURN(const FloatValues read, read_float_values(tx, label, property));
  return ids_equal_to(read, number);
}

}  // namespace vuqra::graph
