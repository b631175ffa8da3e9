// Counting rows: how many rows of a table match a filter, without building a row or a result
// per row. Where one access path answers the whole filter exactly, its keys are counted and no
// row is decoded: the primary key's paths check each record they find, as a count of every row
// does; an index path, once its range is known to hold only live entries at the trees' versions
// (LiveRanges, carried across a commit by reading only the keys it wrote), reads no row at all,
// and leaves a damaged one to verify_integrity, as a query that stops early leaves the rows past
// its stop. Every other count checks every row it reads as a select would read it, and a damaged
// one fails with the error a select gives for it.
// Thread-safety: none of its own; it runs on the thread that holds the transaction.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/relational/query/bound_filter.h"
#include "core/relational/query/key_count.h"
#include "core/relational/query/live_ranges.h"
#include "core/relational/query/plan.h"
#include "core/relational/query/query.h"
#include "core/relational/query/shaped_int_filter.h"
#include "core/relational/rows/expr.h"
#include "core/relational/rows/record_checker.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/key_bounds.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra {

// The number of rows matching the query's filter (its other parts are not looked at, nor
// checked: the caller checks the names it must).
template <StorageReadTx Tx>
Result<uint64_t> count_matching_in(Tx& tx, const TableSchema& schema, const Query& query);

// ---- Implementation ------------------------------------------------------------------------

namespace count_detail {

// Calls `row(key, record)` for every stored row of the table between two key bounds, in key
// order, pairs taken a run at a time where the engine's cursor lends them; `row` gives a Status
// that stops the walk.
template <StorageReadTx Tx, typename Visit>
Status for_each_stored_row(Tx& tx, const TableSchema& schema, const Bound& lower,
                           const Bound& upper, Visit&& row) {
  auto cursor = tx.scan(schema.tree_name(), lower, upper);
  std::array<KeyValueView, 64> pairs;
  // The record a few pairs ahead is asked for while this one is read, so that its bytes are
  // in cache when the walk gets there.
  constexpr size_t kAhead = 16;
  constexpr size_t kLine = 64;
  while (true) {
    VUQ_ASSIGN_OR_RETURN(const size_t n, take_pairs(cursor, std::span(pairs)));
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) {
        const std::string_view ahead = pairs[i + kAhead].value;
        for (size_t at = 0; at < ahead.size(); at += kLine) __builtin_prefetch(ahead.data() + at);
        __builtin_prefetch(ahead.data() + ahead.size() - 1);
      }
      VUQ_TRY(row(pairs[i].key, pairs[i].value));
    }
  }
  return ok_status();
}

// for_each_stored_row over every row of the table.
template <StorageReadTx Tx, typename Visit>
Status for_each_stored_row(Tx& tx, const TableSchema& schema, Visit&& row) {
  static const ValueBound kUnbounded = Unbounded{};
  VUQ_ASSIGN_OR_RETURN(Bound lower, lower_bound_bytes(kUnbounded));
  VUQ_ASSIGN_OR_RETURN(Bound upper, upper_bound_bytes(kUnbounded));
  return for_each_stored_row(tx, schema, lower, upper, row);
}

// Whether a row's key is intact, as the reader would find it: an Int key when it has its width,
// a key of another kind by the reader.
inline bool key_intact(bool int_key, RowReader& reader, std::string_view key) {
  return int_key ? key.size() == kSortableIntBytes : reader.try_load_key(key);
}

// Counts the rows it is handed, each key and record checked: an intact row whose text is ASCII
// by the record checker, any other row by the reader, which gives the exact error.
class CheckedRows {
 public:
  explicit CheckedRows(const TableSchema& schema)
      : reader_(schema, std::span<const std::string_view>()),
        int_key_(schema.primary_key_column().kind == ColumnKind::Int) {}

  Status operator()(std::string_view key, std::string_view record) {
    ++count_;
    if (key_intact(int_key_, reader_, key) && checker_.ascii_record(record)) return ok_status();
    return reader_.load(key, record);
  }
  uint64_t count() const { return count_; }

 private:
  RowReader reader_;
  RecordChecker checker_;
  const bool int_key_;
  uint64_t count_ = 0;
};

// Every row of the table, each key and record checked.
template <StorageReadTx Tx>
Result<uint64_t> count_every_row(Tx& tx, const TableSchema& schema) {
  CheckedRows rows(schema);
  VUQ_TRY(for_each_stored_row(tx, schema, rows));
  return rows.count();
}

// The rows of the table's keys that `keys` names (its point keys that are present, the keys of
// its ranges), each key and record checked, never decoded.
template <StorageReadTx Tx>
Result<uint64_t> count_stored_keys(Tx& tx, const TableSchema& schema, const KeyCount& keys) {
  CheckedRows rows(schema);
  for (const std::string& key : keys.points) {
    Status checked = ok_status();
    VUQ_TRY(visit_point(tx, schema.tree_name(), key,
                        [&](std::string_view record) { checked = rows(key, record); }));
    VUQ_TRY(checked);
  }
  for (const auto& [lower, upper] : keys.ranges) {
    VUQ_TRY(for_each_stored_row(tx, schema, lower, upper, rows));
  }
  return rows.count();
}

// The rows of a full scan that satisfy `bound`, each row read in place by `reader` with the
// checks and errors of a select's scan.
// A filter of Int comparisons (ShapedIntFilter) tests an intact row straight from its record;
// any other row, and every row once that path keeps missing, is read by `reader`.
template <StorageReadTx Tx>
Result<uint64_t> count_scanned(Tx& tx, const TableSchema& schema, RowReader& reader,
                               const BoundFilter& bound) {
  ShapedIntFilter shaped(bound, reader);
  RecordChecker checker;
  const bool int_key = schema.primary_key_column().kind == ColumnKind::Int;
  bool try_shaped = shaped.usable();
  // Rows the shaped path took and missed: it stops trying once misses outnumber takes, so a
  // table it cannot serve does not pay for its check twice.
  uint64_t taken = 0;
  uint64_t missed = 0;
  constexpr uint64_t kMissesBeforeGivingUp = 16;
  uint64_t count = 0;
  const auto read = [&](std::string_view key, std::string_view record) -> Status {
    if (try_shaped) {
      if (key_intact(int_key, reader, key) && checker.ascii_record(record)) {
        if (const std::optional<bool> matched = shaped.matches(checker)) {
          ++taken;
          if (*matched) ++count;
          return ok_status();
        }
      }
      ++missed;
      try_shaped = missed <= kMissesBeforeGivingUp || missed <= taken;
    }
    if (!reader.try_load(key, record)) {
      Status loaded = reader.load(key, record);
      if (!loaded.ok()) return loaded;
    }
    if (bound.matches_loaded()) ++count;
    return ok_status();
  };
  VUQ_TRY(for_each_stored_row(tx, schema, read));
  return count;
}

// The definition and versions an index's entries and its table's rows are read under, where the
// transaction names both versions.
template <StorageReadTx Tx>
std::optional<LiveRanges::Versions> index_versions(Tx& tx, const TableSchema& schema,
                                                   std::string_view index_tree) {
  if constexpr (StorageTreeVersions<Tx>) {
    const std::optional<TreeVersion> index = tx.tree_version(index_tree);
    const std::optional<TreeVersion> table = tx.tree_version(schema.tree_name());
    if (!index || !table) return std::nullopt;
    return LiveRanges::Versions{index_tree, *index, *table, schema};
  } else {
    return std::nullopt;
  }
}

// The index entry `row_key`'s stored row has in the index on `column`: nullopt when the row is
// gone or holds no value there.
template <StorageReadTx Tx>
Result<std::optional<std::string>> entry_of_row(Tx& tx, const TableSchema& schema,
                                                const ColumnSchema& column,
                                                std::string_view row_key) {
  std::optional<Result<std::optional<std::string>>> entry;
  VUQ_TRY(visit_point(tx, schema.tree_name(), row_key, [&](std::string_view record) {
    entry.emplace([&]() -> Result<std::optional<std::string>> {
      VUQ_ASSIGN_OR_RETURN(const PropValue pk,
                           decode_sortable(schema.primary_key_column().kind, row_key));
      VUQ_ASSIGN_OR_RETURN(const ColumnMap values, decode_row(record));
      const auto it = values.find(column.name);
      if (it == values.end() || it->second.is_null()) return std::optional<std::string>();
      VUQ_ASSIGN_OR_RETURN(std::string key, index_key(it->second, pk));
      return std::optional<std::string>(std::move(key));
    }());
  }));
  if (!entry) return std::optional<std::string>();
  return std::move(*entry);
}

// The most keys the commits since a record may have written for still_live to read them rather
// than the rows the range names: about as many as the range held then (reading them costs a
// point read each, the range's rows about as much), within bounds.
inline size_t changed_keys_worth_checking(uint64_t range_entries) {
  constexpr uint64_t kAtLeast = 64;
  constexpr uint64_t kAtMost = 4096;
  return static_cast<size_t>(std::clamp(range_entries, kAtLeast, kAtMost));
}

// What still_live learnt: whether the entries of the ranges are all live still, provided none of
// them names one of `unmatched_rows` (ascending): rows the commits wrote that now hold no value
// or are gone, without writing an entry of them, so an entry of theirs may have stayed behind.
struct StillLive {
  bool live = false;
  std::vector<std::string> unmatched_rows;
};

// Whether the entries of `keys`' ranges, all live at `earlier`, are all live still at the
// versions `tx` reads, learnt from the keys the commits since wrote (StorageChangedKeys) alone:
// every entry they wrote that is present names a row that holds its value, and every row they
// wrote without writing an entry of it (its indexed value unchanged, as the row writer leaves
// it) has its entry in the index, or has no value (see StillLive). Keys the engine cannot name,
// or more of them than the range is worth, leave the answer to the rows (not live).
template <StorageReadTx Tx>
Result<StillLive> still_live(Tx& tx, const TableSchema& schema, const KeyCount& keys,
                             const LiveRanges::Earlier& earlier) {
  if constexpr (!StorageChangedKeys<Tx>) {
    return StillLive{};
  } else {
    const ColumnSchema* column = schema.column(keys.column);
    if (column == nullptr) return StillLive{};
    const std::optional<std::vector<std::string>> entries =
        tx.changed_keys(keys.tree, earlier.versions.index.version);
    if (!entries) return StillLive{};
    const std::optional<std::vector<std::string>> rows =
        tx.changed_keys(schema.tree_name(), earlier.versions.table.version);
    if (!rows || entries->size() + rows->size() > changed_keys_worth_checking(earlier.entries)) {
      return StillLive{};
    }
    // The row each written entry names, from the entry's key alone.
    std::vector<std::string_view> entry_rows;
    entry_rows.reserve(entries->size());
    for (const std::string& entry : *entries) {
      VUQ_ASSIGN_OR_RETURN(const size_t value_bytes, index_key_value_bytes(column->kind, entry));
      entry_rows.push_back(std::string_view(entry).substr(value_bytes));
    }
    std::vector<std::string_view> rows_with_entries = entry_rows;
    std::sort(rows_with_entries.begin(), rows_with_entries.end());
    StillLive found;
    for (const std::string& row_key : *rows) {  // ascending, so unmatched_rows is too
      if (std::binary_search(rows_with_entries.begin(), rows_with_entries.end(), row_key)) {
        continue;
      }
      VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> entry,
                           entry_of_row(tx, schema, *column, row_key));
      if (!entry) {
        found.unmatched_rows.push_back(row_key);
        continue;
      }
      VUQ_ASSIGN_OR_RETURN(const bool present,
                           visit_point(tx, keys.tree, *entry, [](std::string_view) {}));
      if (!present) return StillLive{};
    }
    for (size_t i = 0; i < entries->size(); ++i) {
      const std::string& entry = (*entries)[i];
      VUQ_ASSIGN_OR_RETURN(const bool present,
                           visit_point(tx, keys.tree, entry, [](std::string_view) {}));
      if (!present) continue;
      // A present entry is live when its row's own entry is this one.
      VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> holds,
                           entry_of_row(tx, schema, *column, entry_rows[i]));
      if (holds != entry) return StillLive{};
    }
    found.live = true;
    return found;
  }
}

// The entries of `keys`' ranges (of an index on a column of `kind`), or nullopt when one of them
// names a row of `rows` (ascending).
template <StorageReadTx Tx>
Result<std::optional<uint64_t>> count_entries_naming_none_of(Tx& tx, const KeyCount& keys,
                                                             ColumnKind kind,
                                                             std::span<const std::string> rows) {
  if (rows.empty()) {
    VUQ_ASSIGN_OR_RETURN(const uint64_t entries, count_keys_in(tx, keys));
    return std::optional<uint64_t>(entries);
  }
  uint64_t count = 0;
  bool names_one = false;
  VUQ_TRY(for_each_range_batch(tx, keys, [&](std::span<const KeyValueView> run) -> Status {
    for (const KeyValueView& pair : run) {
      VUQ_ASSIGN_OR_RETURN(const size_t value_bytes, index_key_value_bytes(kind, pair.key));
      names_one = names_one ||
                  std::binary_search(rows.begin(), rows.end(), pair.key.substr(value_bytes));
    }
    count += run.size();
    return ok_status();
  }));
  if (names_one) return std::optional<uint64_t>();
  return std::optional<uint64_t>(count);
}

}  // namespace count_detail

template <StorageReadTx Tx>
Result<uint64_t> count_matching_in(Tx& tx, const TableSchema& schema, const Query& query) {
  if (query.filter.empty()) return count_detail::count_every_row(tx, schema);
  Access access = plan(schema, query.filter);
  const std::optional<KeyCount> keys = exact_key_count(schema, query.filter, access);
  if (keys && !keys->of_index) return count_detail::count_stored_keys(tx, schema, *keys);
  const std::optional<LiveRanges::Versions> versions =
      keys && keys->ranges.size() <= LiveRanges::kMaxRanges
          ? count_detail::index_versions(tx, schema, keys->tree)
          : std::nullopt;
  if (versions && LiveRanges::global().covers(*versions, keys->ranges)) {
    return count_keys_in(tx, *keys);
  }
  if (versions) {
    // Found live at earlier versions: the keys written since may show them live still. A
    // failure to read those (a damaged row) leaves the answer to the rows, as if not found.
    if (const std::optional<LiveRanges::Earlier> earlier =
            LiveRanges::global().covering_before(*versions, keys->ranges)) {
      const Result<count_detail::StillLive> found =
          count_detail::still_live(tx, schema, *keys, *earlier);
      if (found.ok() && found->live) {
        const Result<std::optional<uint64_t>> entries = count_detail::count_entries_naming_none_of(
            tx, *keys, schema.column(keys->column)->kind, found->unmatched_rows);
        if (entries.ok() && *entries) {
          LiveRanges::global().add(*versions, keys->ranges, **entries);
          return **entries;
        }
      }
    }
  }
  std::vector<std::string_view> names;
  for (const Expr& e : query.filter) e.columns(names);
  RowReader reader(schema, names);
  const BoundFilter bound(schema, query.filter, reader);
  if (std::holds_alternative<Access::FullScan>(access.path)) {
    return count_detail::count_scanned(tx, schema, reader, bound);
  }
  uint64_t count = 0;
  const Status walked = for_each_candidate(
      tx, schema, std::move(access), reader, [] { return kEveryCandidate; },
      [&](Candidate& c) -> Result<bool> {
        if (c.matches(schema, query, bound)) ++count;
        return true;
      });
  VUQ_TRY(walked);
  if (versions) {
    // Every matching row has one entry in the ranges: as many entries as rows means none is
    // stale, and later counts of these ranges at these versions may take the entries alone.
    VUQ_ASSIGN_OR_RETURN(const uint64_t entries, count_keys_in(tx, *keys));
    if (entries == count) LiveRanges::global().add(*versions, keys->ranges, entries);
  }
  return count;
}

}  // namespace vuqra
