// The bulk row write: the rows of one insert_many or upsert_many encoded once, ordered by key
// once, checked against the stored trees (duplicate keys, UNIQUE values) in one merged pass per
// tree, and handed to the engine as one sorted run per tree. It takes only batches whose every
// row would pass on its own; for any other it writes nothing and the caller writes the rows one
// by one, so which row fails and how stays the row-by-row answer. The search hooks still see the
// rows in input order. Part of the row writer (write.h, which includes this file).
// Thread-safety: as the row writer's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/key_successor.h"
#include "core/relational/db/bulk_keys.h"
#include "core/relational/db/read.h"
#include "core/relational/db/row_hook.h"
#include "core/relational/db/search_columns_memo.h"
#include "core/relational/db/write.h"
#include "core/relational/rows/index_run.h"
#include "core/relational/rows/row.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/rows/row_run.h"
#include "core/relational/schema/pk_counter.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra::write_detail {

// Batches below this many rows are written one by one: gathering and sorting buys them nothing.
inline constexpr size_t kBulkRowsAtLeast = 16;

// How many stored keys a merged pass may step over per key of the batch before it looks the
// remaining keys up one at a time instead: a small batch into a large table does not read the
// table through.
inline constexpr size_t kMergedPassSlack = 2;
inline constexpr size_t kMergedPassBase = 64;

// Calls found(i, value) for each of the n ascending keys key_at(i) that `tree` holds, with the
// stored value lent for the call. One scan over the keys' span, merged with them.
template <StorageReadTx Tx, typename KeyAt, typename Found>
Status visit_sorted_keys(Tx& tx, std::string_view tree, size_t n, KeyAt&& key_at, Found&& found) {
  if (n == 0) return ok_status();
  size_t i = 0;
  {
    const size_t budget = kMergedPassSlack * n + kMergedPassBase;
    size_t skipped = 0;
    auto cursor = tx.scan(tree, Included{std::string(key_at(0))}, Included{std::string(key_at(n - 1))});
    while (i < n) {
      std::optional<ScanItem> item = cursor.next();
      if (!item) {
        i = n;
        break;
      }
      if (!item->ok()) return std::move(*item).error();
      const std::string_view stored = (*item)->key;
      while (i < n && key_at(i) < stored) ++i;
      if (i == n) break;
      if (key_at(i) == stored) {
        found(i, (*item)->value);
        ++i;
      } else if (++skipped > budget) {
        break;
      }
    }
  }
  for (; i < n; ++i) {
    VUQ_TRY(visit_point(tx, tree, key_at(i), [&](std::string_view value) { found(i, value); }));
  }
  return ok_status();
}

// Whether `tree` holds a key that starts with one of the n ascending, distinct prefixes
// prefix_at(i) (index entries are a value's key followed by the row's). Merged as above.
template <StorageReadTx Tx, typename PrefixAt>
Result<bool> holds_any_prefix(Tx& tx, std::string_view tree, size_t n, PrefixAt&& prefix_at) {
  if (n == 0) return false;
  auto upper_of = [](std::string_view prefix) -> Bound {
    std::optional<std::string> above = prefix_upper_bound(prefix);
    if (!above) return Unbounded{};
    return Excluded{std::move(*above)};
  };
  size_t i = 0;
  {
    const size_t budget = kMergedPassSlack * n + kMergedPassBase;
    size_t skipped = 0;
    auto cursor = tx.scan(tree, Included{std::string(prefix_at(0))}, upper_of(prefix_at(n - 1)));
    while (i < n) {
      std::optional<ScanItem> item = cursor.next();
      if (!item) return false;
      if (!item->ok()) return std::move(*item).error();
      const std::string_view stored = (*item)->key;
      while (i < n && prefix_at(i) < stored && !stored.starts_with(prefix_at(i))) ++i;
      if (i == n) return false;
      if (stored.starts_with(prefix_at(i))) return true;
      if (++skipped > budget) break;
    }
  }
  for (; i < n; ++i) {
    auto cursor = tx.scan(tree, Included{std::string(prefix_at(i))}, upper_of(prefix_at(i)));
    std::optional<ScanItem> item = cursor.next();
    if (!item) continue;
    if (!item->ok()) return std::move(*item).error();
    return true;
  }
  return false;
}

// The bulk write of `rows` (feed at its start, ids reserved from `next_id` for key-less rows of an
// auto-increment table). kWritten: written (or failed in a search hook, as the row-by-row write of
// that row would, with the rows up to it written); kRowByRow: nothing written. On kWritten `keys` holds the rows' keys in input order; on kRowByRow
// nothing was written and the feed is rewound. `search` and `vectors` as write_row's.
//
// A large batch is its process's largest use of memory, much of it touched for the first time,
// which costs more than the work on it: so each row's bytes are gathered once (the row run, each
// index's run, the keys kept compactly), runs are sorted in place and handed to the engine a
// slice at a time.
template <StorageWriteTx Tx, RowFeed Feed>
Result<BulkWritten> write_rows_as_runs(Tx& tx, const TableSchema& schema, Feed& rows,
                                       bool replace, uint64_t next_id, BulkKeys& keys,
                                       std::optional<SearchColumns>& search,
                                       ann::VectorRowBatch& vectors) {
  const size_t n = rows.size();
  if (n < kBulkRowsAtLeast) return BulkWritten::kRowByRow;
  if (!search) {
    VUQ_ASSIGN_OR_RETURN(search, remembered_search_columns_in(tx, schema));
  }
  const bool hooked = !search->text.empty() || !search->vector.empty();
  const std::span<const TableSchema::IndexTree> indexes = schema.index_trees();

  RowRun run;
  run.reserve(n);
  std::vector<bool> generated(n, false);
  // Each index's entries, gathered in input order and put in key order once the keys passed.
  std::vector<IndexRun> entries(indexes.size());
  for (IndexRun& index : entries) index.reserve(n, n * 24);
  // The rows' maps, kept only for the search hooks.
  std::vector<ColumnMap> kept;
  if (hooked) kept.reserve(n);
  keys.clear();
  keys.reserve(n);
  // Hands the batch to the row-by-row write: each map the feed lent goes back as the row-by-row
  // write takes it (a feed that reads its rows afresh on rewind overwrites them anyway). The
  // defaults already added change nothing: that write adds them first too.
  auto row_by_row = [&]() -> Result<BulkWritten> {
    rows.rewind();
    for (size_t i = 0; i < keys.size(); ++i) {
      ColumnMap* values = rows.next();
      if (values == nullptr) break;
      if (hooked) *values = std::move(kept[i]);
      if (!generated[i]) values->insert_or_assign(schema.def().primary_key, keys.take(i));
    }
    rows.rewind();
    keys.clear();
    return BulkWritten::kRowByRow;
  };

  // ---- one pass over the input: key, checks that need no stored state, encodings ----
  RecordWriter record;  // each row's encoding, in memory kept from row to row
  for (size_t i = 0; i < n; ++i) {
    ColumnMap* values = rows.next();
    if (values == nullptr) return row_by_row();
    PropValue pk;
    if (allocates_pk(schema, *values)) {
      generated[i] = true;
      pk = PropValue(static_cast<int64_t>(next_id++));
    } else {
      const PropValue* given = explicit_pk(schema, *values);
      if (given == nullptr) return row_by_row();
      pk = *given;
    }
    complete_stored_map(schema, *values);
    Row row{std::move(pk), std::move(*values)};
    auto encode = [&]() -> Status {
      VUQ_TRY(validate_row(schema, row.pk, row.values));
      VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(row.pk));
      VUQ_TRY(encode_row_into(row.values, record));
      run.add(key, record.bytes());
      for (size_t x = 0; x < indexes.size(); ++x) {
        const PropValue* value = indexable(row, schema, indexes[x].column);
        if (value == nullptr) continue;
        VUQ_ASSIGN_OR_RETURN(const std::string value_key, sortable_encode(*value));
        entries[x].add(value_key, key, i);
      }
      return ok_status();
    };
    Status encoded = encode();
    keys.push_back(std::move(row.pk));
    if (hooked) {
      kept.push_back(std::move(row.values));
    } else {
      *values = std::move(row.values);  // back to the feed, which frees it when the call ends
    }
    if (!encoded.ok()) return row_by_row();
  }

  // ---- keys against each other and the stored rows, in key order ----
  const bool keys_in_order = run.sort();
  if (run.repeats()) return row_by_row();
  // The stored rows an upsert replaces, by input position.
  std::vector<std::optional<ColumnMap>> replaced(replace ? n : 0);
  bool clash = false;
  bool undecodable = false;
  VUQ_TRY(visit_sorted_keys(
      tx, schema.tree_name(), n, [&](size_t i) { return run.key(i); },
      [&](size_t i, std::string_view stored) {
        const size_t at = run.position(i);
        if (!replace || generated[at]) {
          clash = true;
          return;
        }
        Result<ColumnMap> old = decode_row(stored);
        if (!old.ok()) {
          undecodable = true;
          return;
        }
        replaced[at].emplace(std::move(old).value());
      }));
  if (clash || undecodable) return row_by_row();
  const bool replaces =
      std::any_of(replaced.begin(), replaced.end(), [](const auto& old) { return old.has_value(); });
  // A UNIQUE value may move from a replaced row to another row of the batch only in input order:
  // that case is left to the row-by-row write.
  if (replaces && !schema.unique_trees().empty()) return row_by_row();

  // ---- index entries, in key order; UNIQUE values against each other and the stored ones ----
  // The keys are distinct now, so are the entries.
  for (IndexRun& index : entries) index.sort_by_key(keys_in_order);
  for (const TableSchema::IndexTree& unique : schema.unique_trees()) {
    size_t x = 0;
    while (indexes[x].tree != unique.tree) ++x;
    const IndexRun& values = entries[x];
    if (values.first_repeat()) return row_by_row();
    VUQ_ASSIGN_OR_RETURN(
        const bool held, holds_any_prefix(tx, unique.tree, values.size(),
                                          [&](size_t i) { return values.value_key(i); }));
    if (held) return row_by_row();
  }

  // ---- every row passes: the hooks in input order, then the sorted runs ----
  // The hooks write only their own trees, so running them before the table's runs leaves what
  // row by row would. A failing hook stops at its row: the rows up to it are written, as row by
  // row they would be.
  size_t end = n;
  Status hooks = ok_status();
  if (hooked) {
    for (size_t i = 0; i < n; ++i) {
      const ColumnMap* old = replace && replaced[i] ? &*replaced[i] : nullptr;
      hooks = on_row_change(tx, schema, *search, keys.at(i), old, &kept[i], &vectors);
      if (!hooks.ok()) {
        end = i + 1;
        break;
      }
    }
  }
  if (schema.def().auto_increment_pk) {
    // Row by row each explicit id moves the counter past itself; the largest decides.
    std::optional<int64_t> largest;
    for (size_t i = 0; i < end; ++i) {
      const std::optional<int64_t> id = keys.int_at(i);
      if (generated[i] || !id) continue;
      if (!largest || *id > *largest) largest = *id;
    }
    if (largest) VUQ_TRY(bump_pk_counter_past(tx, schema, *largest));
  }
  if (replaces) {
    // The replaced rows' entries go first; an entry the new row writes again is put back below.
    for (size_t i = 0; i < end; ++i) {
      if (!replaced[i]) continue;
      const Row old{keys.at(i), std::move(*replaced[i])};
      for (const TableSchema::IndexTree& index : indexes) {
        const PropValue* value = indexable(old, schema, index.column);
        if (value == nullptr) continue;
        VUQ_ASSIGN_OR_RETURN(std::string entry, index_key(*value, old.pk));
        tx.del(index.tree, std::move(entry));
      }
    }
  }
  run.write(tx, schema.tree_name(), end);
  for (size_t x = 0; x < indexes.size(); ++x) entries[x].write(tx, indexes[x].tree, end);
  VUQ_TRY(hooks);
  return BulkWritten::kWritten;
}

}  // namespace vuqra::write_detail
