// Counting rows: how many rows of a table match a filter, without building a row or a result
// per row. Where one access path answers the whole filter exactly, its keys are counted and no
// row is decoded: the primary key's paths check each record they find, as a count of every row
// does; an index path, once its range is known to hold only live entries at the trees' versions
// (LiveRanges), reads no row at all, and leaves a damaged one to verify_integrity, as a query
// that stops early leaves the rows past its stop. Every other count checks every row it reads as
// a select would read it, and a damaged one fails with the error a select gives for it.
// Thread-safety: none of its own; it runs on the thread that holds the transaction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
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
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/key_bounds.h"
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

// The versions an index's entries and its table's rows are read at, where the transaction names
// both.
template <StorageReadTx Tx>
std::optional<LiveRanges::Versions> index_versions(Tx& tx, const TableSchema& schema,
                                                   std::string_view index_tree) {
  if constexpr (StorageTreeVersions<Tx>) {
    const std::optional<TreeVersion> index = tx.tree_version(index_tree);
    const std::optional<TreeVersion> table = tx.tree_version(schema.tree_name());
    if (!index || !table) return std::nullopt;
    return LiveRanges::Versions{index_tree, *index, *table};
  } else {
    return std::nullopt;
  }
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
    if (entries == count) LiveRanges::global().add(*versions, keys->ranges);
  }
  return count;
}

}  // namespace vuqra
