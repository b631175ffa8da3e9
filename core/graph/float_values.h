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

// The keys of the nodes commits wrote from version `since` up to the one `tx` reads from;
// nullopt when the engine does not know them all.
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

// The ids of the nodes among `changed` (node keys, ascending) that `tx` rewrote itself, which
// are then taken out of `changed`: none for a reader of committed state; nullopt when a key
// does not decode or the engine no longer names the keys the transaction wrote.
template <StorageReadTx Tx>
Result<std::optional<std::vector<uint64_t>>> rewritten_among(const Tx& tx,
                                                             std::vector<std::string>& changed) {
  std::vector<uint64_t> ids;
  if constexpr (StorageOwnWrites<Tx>) {
    if constexpr (StorageTreeVersions<Tx>) {
      if (tx.tree_version(kNodesTree)) return std::optional<std::vector<uint64_t>>(ids);
    }
    const OwnWrites own = tx.own_writes_since(kNodesTree, OwnWritesMark{});
    if (!own.keys) return std::optional<std::vector<uint64_t>>();
    std::vector<std::string> kept;
    for (std::string& key : changed) {
      if (!std::binary_search(own.keys->begin(), own.keys->end(), key)) {
        kept.push_back(std::move(key));
        continue;
      }
      const Result<NodeId> id = decode_node_id(key);
      if (!id.ok()) return std::optional<std::vector<uint64_t>>();
      ids.push_back(id.value().value);
    }
    changed = std::move(kept);
  }
  return std::optional<std::vector<uint64_t>>(std::move(ids));
}

// Records the column's size with the cache; a column past the budget forgets itself.
inline void charge(FloatValuesCache& cache, FloatColumn& column) {
  if (!cache.charge(column, column.bytes())) column.drop();
}

// Brings the committed layer of `column` to version `at` from the node keys written since the
// version it holds: true when it is there (maybe with nodes unknown), false when the label's
// records must be read (nothing kept, too many keys written since, a later version kept).
template <StorageReadTx Tx>
Result<bool> committed_at(Tx& tx, FloatValuesCache& cache, FloatColumn& column, uint64_t at) {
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
    std::optional<std::vector<std::string>> changed = nodes_changed_since(tx, version);
    if (!changed) return false;
    // A write transaction reads its own records where it rewrote them, not the version it
    // began from: those nodes stay unknown here, and its own layer names them.
    VUQ_ASSIGN_OR_RETURN(std::optional<std::vector<uint64_t>> rewritten,
                         rewritten_among(tx, *changed));
    if (!rewritten) return false;
    VUQ_ASSIGN_OR_RETURN(const std::optional<std::vector<FloatUpdate>> updates,
                         float_updates(tx, *changed, column.label, column.property));
    if (!updates) return false;
    std::lock_guard lock(column.mu);
    if (column.loaded && column.version == version) {
      if (!column.bring_up(at, *updates, std::move(*rewritten))) return false;
      charge(cache, column);
      return column.loaded;
    }
  }
  return false;
}

// The lookup of a reader of committed state at version `at`.
template <StorageReadTx Tx>
Result<std::vector<NodeId>> committed_ids(Tx& tx, FloatValuesCache& cache, FloatColumn& column,
                                          uint64_t at, double number) {
  VUQ_ASSIGN_OR_RETURN(const bool ready, committed_at(tx, cache, column, at));
  if (ready) {
    std::lock_guard lock(column.mu);
    // A reader of a later version may have moved it on since.
    if (column.loaded && column.version == at) {
      if (std::optional<std::vector<NodeId>> ids = column.ids_equal(number, false)) return *ids;
    }
  }
  VUQ_ASSIGN_OR_RETURN(FloatValues read, read_float_values(tx, column.label, column.property));
  std::vector<NodeId> ids = ids_equal_to(read, number);
  std::lock_guard lock(column.mu);
  // A snapshot older than what is kept leaves it alone.
  if (!column.loaded || column.version < at || (column.version == at && !column.unknown.empty())) {
    column.reset(at, std::move(read));
    charge(cache, column);
  }
  return ids;
}

// Brings the committed layer of `column` to version `at` as `reader`, a reader of that version,
// finds it: from the keys written since, else from the label's records. False when what is kept
// is of a later version.
template <StorageReadTx Tx>
Result<bool> committed_kept(Tx& reader, FloatValuesCache& cache, FloatColumn& column, uint64_t at) {
  VUQ_ASSIGN_OR_RETURN(const bool ready, committed_at(reader, cache, column, at));
  if (ready) {
    std::lock_guard lock(column.mu);
    if (column.loaded && column.version == at && column.unknown.empty()) return true;
  }
  VUQ_ASSIGN_OR_RETURN(FloatValues read, read_float_values(reader, column.label, column.property));
  std::lock_guard lock(column.mu);
  if (!column.loaded || column.version < at || (column.version == at && !column.unknown.empty())) {
    column.reset(at, std::move(read));
    charge(cache, column);
  }
  return column.loaded && column.version == at && column.unknown.empty();
}

// The lookup of a write transaction that began from version `at`: the committed layer with the
// nodes it wrote read again, as many as it wrote since it last asked.
template <StorageOwnWrites Tx>
Result<std::vector<NodeId>> own_ids(Tx& tx, FloatValuesCache& cache, FloatColumn& column,
                                    uint64_t at, double number) {
  bool ready = false;
  if constexpr (StorageBaseReader<Tx>) {
    // What is kept of the version it began from is read from that version itself.
    auto base = tx.base_reader();
    VUQ_ASSIGN_OR_RETURN(ready, committed_kept(base, cache, column, at));
  } else {
    VUQ_ASSIGN_OR_RETURN(ready, committed_at(tx, cache, column, at));
  }
  OwnWritesMark since;
  {
    std::lock_guard lock(column.mu);
    if (column.own_mark.tx != 0 && column.own_version == at) since = column.own_mark;
  }
  const OwnWrites written = tx.own_writes_since(kNodesTree, since);
  if (written.keys && (ready || !written.whole)) {
    VUQ_ASSIGN_OR_RETURN(const std::optional<std::vector<FloatUpdate>> updates,
                         float_updates(tx, *written.keys, column.label, column.property));
    if (updates) {
      std::lock_guard lock(column.mu);
      if (written.whole) {
        if (column.loaded && column.version == at) {
          column.start_own(written.mark, at, std::nullopt, *updates);
          charge(cache, column);
        }
      } else if (column.own_mark == since && column.own_version == at) {
        column.add_own(written.mark, *updates);
        charge(cache, column);
      }
      if (column.own_mark == written.mark && column.own_version == at &&
          (column.own_base || (column.loaded && column.version == at))) {
        if (std::optional<std::vector<NodeId>> ids = column.ids_equal(number, true)) return *ids;
      }
    }
    if (!written.whole) {
      // The layer moved under it (a reader replaced what is kept): read the label this once.
      VUQ_ASSIGN_OR_RETURN(const FloatValues read,
                           read_float_values(tx, column.label, column.property));
      return ids_equal_to(read, number);
    }
  }
  // Nothing of use is kept for the version the transaction began from, or the engine no longer
  // names the keys it wrote: its own read of the label starts both layers. No write comes
  // between the question above and this read.
  VUQ_ASSIGN_OR_RETURN(FloatValues read, read_float_values(tx, column.label, column.property));
  std::vector<NodeId> ids = ids_equal_to(read, number);
  std::lock_guard lock(column.mu);
  if (written.keys) {
    // What it read holds for its base version but at the nodes it wrote, which its own layer
    // names with what it read of them.
    std::vector<uint64_t> unknown;
    unknown.reserve(written.keys->size());
    for (const std::string& key : *written.keys) {
      const Result<NodeId> id = decode_node_id(key);
      if (!id.ok()) return ids;
      unknown.push_back(id.value().value);
    }
    std::vector<std::pair<uint64_t, double>> own_floats;
    for (const auto& [value, id] : read) {
      if (std::binary_search(unknown.begin(), unknown.end(), id))
        own_floats.emplace_back(id, value);
    }
    std::sort(own_floats.begin(), own_floats.end());
    std::vector<FloatUpdate> updates;
    updates.reserve(unknown.size());
    for (const uint64_t id : unknown) {
      const auto found =
          std::lower_bound(own_floats.begin(), own_floats.end(), std::make_pair(id, -HUGE_VAL));
      updates.emplace_back(id, found != own_floats.end() && found->first == id
                                   ? std::optional<double>(found->second)
                                   : std::nullopt);
    }
    column.reset(at, std::move(read), std::move(unknown));
    column.start_own(written.mark, at, std::nullopt, updates);
  } else {
    column.start_own(written.mark, at, std::move(read), {});
  }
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
      if constexpr (StorageOwnWrites<Tx>) {
        return float_values_detail::own_ids(tx, *cache, *column, *at, number);
      } else {
        return float_values_detail::committed_ids(tx, *cache, *column, *at, number);
      }
    }
  }
  VUQ_ASSIGN_OR_RETURN(const FloatValues read, read_float_values(tx, label, property));
  return ids_equal_to(read, number);
}

}  // namespace vuqra::graph
