// Row reads: one row by primary key, every row of a table, and the rows found through a secondary
// index (by value, value range or text prefix). They never write, and never trust an index entry
// whose row is gone or no longer yields that entry. Thread-safety: none of their own; they run on
// the thread that holds the transaction and see what it sees.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/relational/rows/row.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/schema/column_kind.h"
#include "core/relational/schema/key_bounds.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra {

// The row stored under `pk`, or none. A key without a sortable form finds no row (no error, no
// read). The row's pk is a copy of `pk`, not the stored key decoded.
template <StorageReadTx Tx>
Result<std::optional<Row>> get_in(Tx& tx, const TableSchema& schema, const PropValue& pk);

// The row stored under `key`, which must be sortable_key(pk), for a caller that holds the key
// bytes already: decoded straight from the bytes the engine lends (nothing is copied first),
// none when absent, or the record's decoding error, as get_in gives them. `pk` becomes the
// row's pk.
template <StorageReadTx Tx>
Result<std::optional<Row>> get_by_key_in(Tx& tx, const TableSchema& schema, std::string_view key,
                                         PropValue pk);

// Every row of the table in ascending primary-key order, decoded as the scan lends them.
template <StorageReadTx Tx>
Result<std::vector<Row>> scan_all_in(Tx& tx, const TableSchema& schema);

// The live rows whose `column` holds exactly `value`, in ascending primary-key order. A value
// without a sortable form is an Encoding error.
template <StorageReadTx Tx>
Result<std::vector<Row>> index_lookup_eq_in(Tx& tx, const TableSchema& schema,
                                            std::string_view column, const PropValue& value);

// index_lookup_eq_in over `tree`, the index tree of `column` as index_table names it, for a
// caller that looked the name up once for many lookups.
template <StorageReadTx Tx>
Result<std::vector<Row>> index_lookup_eq_in_tree(Tx& tx, const TableSchema& schema,
                                                 std::string_view column, std::string_view tree,
                                                 const PropValue& value);

// The live rows of every index entry inside the key range of the two value bounds, in (value,
// primary key) order. The bounds may admit more than the values asked for; callers filter.
template <StorageReadTx Tx>
Result<std::vector<Row>> index_lookup_range_in(Tx& tx, const TableSchema& schema,
                                               std::string_view column, const ValueBound& lower,
                                               const ValueBound& upper);

// The live rows whose Str `column` starts with `prefix` (every valued row for an empty prefix),
// in (value, primary key) order.
template <StorageReadTx Tx>
Result<std::vector<Row>> index_lookup_prefix_in(Tx& tx, const TableSchema& schema,
                                                std::string_view column, std::string_view prefix);

// Turns index entries of `column` (their values are not read) into rows, in entry order, skipping
// every stale entry (row gone, or its current value would give another entry). Stale entries are
// left where they are.
template <StorageReadTx Tx>
Result<std::vector<Row>> resolve_index_rows_in(Tx& tx, const TableSchema& schema,
                                               std::string_view column,
                                               std::vector<KeyValue> entries);

// resolve_index_rows_in over the entries a scan of the index tree lends, read as they come; the
// scan's error ends the call.
template <StorageReadTx Tx, StorageCursor Cursor>
Result<std::vector<Row>> resolve_index_scan_in(Tx& tx, const TableSchema& schema,
                                               std::string_view column, Cursor entries);

// The live rows of the index entries `entries` lends, handed to visit(Row&) in entry order as
// resolve_index_scan_in gives them, but read a batch at a time as they are needed: a batch holds
// at most want() entries (at least one, at most 16), so a caller that stops reads few rows past
// its stop. visit gives false to stop, or an error that ends the call. The errors are
// resolve_index_scan_in's, except that nothing after the stop is read or reported.
template <StorageReadTx Tx, StorageCursor Cursor, typename Want, typename Visit>
Status for_each_index_row(Tx& tx, const TableSchema& schema, std::string_view column,
                          Cursor entries, Want&& want, Visit&& visit);

// The value `column` contributes to an index: the pk for the primary-key column, else the row's
// entry; nullptr for an absent or Null value (Null is never indexed). Points into `row`.
const PropValue* indexable(const Row& row, const TableSchema& schema, std::string_view column);

// ---- Implementation ------------------------------------------------------------------------

namespace read_detail {
// The declared column, or the Encoding error every lookup gives for an unknown one.
Result<const ColumnSchema*> require_column(const TableSchema& schema, std::string_view column);

// Room made for the rows of an index read before its entries are counted: lookups of a few
// rows never regrow their result.
inline constexpr size_t kIndexRowsReserved = 16;

// Where the rows of one index's entries come from.
struct IndexEntries {
  std::string_view column;
  ColumnKind value_kind;
  ColumnKind pk_kind;
};

// Reads the rows stored under `keys` together (visit_points) and hands each present one, decoded
// from the bytes the engine lends, to take(i, values), in ascending i. The first record that
// fails to decode ends the handing and is the call's error.
template <StorageReadTx Tx, typename Take>
Status decode_rows_at(Tx& tx, const TableSchema& schema, std::span<const std::string_view> keys,
                      Take&& take) {
  std::optional<VuqError> damaged;
  VUQ_TRY(visit_points(tx, schema.tree_name(), keys, [&](size_t i, std::string_view record) {
    if (damaged) return;
    Result<ColumnMap> values = decode_row(record);
    if (!values.ok()) {
      damaged = std::move(values).error();
      return;
    }
    take(i, std::move(values).value());
  }));
  if (damaged) return std::move(*damaged);
  return ok_status();
}

// Index entries whose rows are read together: a scan lends an entry only until its next step,
// so the keys are copied side by side into one reused buffer.
class EntryBatch {
 public:
  static constexpr size_t kCapacity = 16;

  size_t size() const { return count_; }
  bool full() const { return count_ == kCapacity; }
  void add(std::string_view key) {
    bytes_.append(key);
    ends_[count_++] = bytes_.size();
  }
  void clear() {
    bytes_.clear();
    count_ = 0;
  }
  // Views into the buffer, valid until the next add or clear.
  std::span<const std::string_view> keys() {
    for (size_t i = 0; i < count_; ++i) {
      const size_t begin = i == 0 ? 0 : ends_[i - 1];
      views_[i] = std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }
    return std::span<const std::string_view>(views_).first(count_);
  }

 private:
  std::string bytes_;
  std::array<size_t, kCapacity> ends_{};
  std::array<std::string_view, kCapacity> views_{};
  size_t count_ = 0;
};

// Hands a scan's index entries to `flush` a batch at a time, each batch as large as `want()` still
// asks for (at most kCapacity). `flush` resolves the batch, clears it and returns false once its
// visitor has stopped. A failed step flushes the entries before it first, as reading one by one
// would have resolved them.
template <StorageCursor Cursor, typename Want, typename Flush>
Status feed_entry_batches(Cursor& entries, EntryBatch& batch, Want& want, Flush& flush) {
  auto batch_size = [&]() -> size_t {
    const uint64_t wanted = want();
    return wanted < EntryBatch::kCapacity ? static_cast<size_t>(wanted) : EntryBatch::kCapacity;
  };
  size_t size = std::max<size_t>(batch_size(), 1);
  while (std::optional<ScanItem> entry = entries.next()) {
    if (!entry->ok()) {
      VUQ_ASSIGN_OR_RETURN(bool go_on, flush());
      if (!go_on) return ok_status();
      return std::move(*entry).error();
    }
    batch.add((*entry)->key);
    if (batch.size() >= size) {
      VUQ_ASSIGN_OR_RETURN(bool go_on, flush());
      size = go_on ? batch_size() : 0;
      if (size == 0) return ok_status();
    }
  }
  // The last batch: whether the visitor stops at it or not, nothing follows.
  Result<bool> last = flush();
  if (!last.ok()) return std::move(last).error();
  return ok_status();
}

// Appends to `rows`, in entry order, the rows of the index entries `keys` (at most
// EntryBatch::kCapacity) that are live, skipping stale ones (row gone, or its value moved on).
// The rows are read together (visit_points), under the pk bytes each entry ends with. A damaged
// entry's error comes after the rows of the entries before it, as reading one by one gives it.
template <StorageReadTx Tx>
Status append_live_rows(Tx& tx, const TableSchema& schema, const IndexEntries& index,
                        std::span<const std::string_view> keys, std::vector<Row>& rows) {
  std::array<std::string_view, EntryBatch::kCapacity> row_keys;
  std::array<PropValue, EntryBatch::kCapacity> pks;
  std::optional<VuqError> failed;
  size_t n = 0;
  for (; n < keys.size(); ++n) {
    Result<size_t> value_bytes = index_key_value_bytes(index.value_kind, keys[n]);
    Result<PropValue> pk = value_bytes.ok()
                               ? decode_sortable(index.pk_kind, keys[n].substr(*value_bytes))
                               : Result<PropValue>(value_bytes.error());
    if (!pk.ok()) {
      failed = std::move(pk).error();
      break;
    }
    row_keys[n] = keys[n].substr(*value_bytes);
    pks[n] = std::move(pk).value();
  }
  VUQ_TRY(decode_rows_at(tx, schema, std::span(row_keys).first(n), [&](size_t i, ColumnMap values) {
    Row row{std::move(pks[i]), std::move(values)};
    // Live when the row's value still gives this entry: its sortable bytes are the entry's
    // value part.
    const PropValue* current = indexable(row, schema, index.column);
    if (current == nullptr) return;
    Result<std::string> value_key = sortable_encode(*current);
    const std::string_view value_part = keys[i].substr(0, keys[i].size() - row_keys[i].size());
    if (value_key.ok() && *value_key == value_part) rows.push_back(std::move(row));
  }));
  if (failed) return std::move(*failed);
  return ok_status();
}
}  // namespace read_detail

template <StorageReadTx Tx>
Result<std::optional<Row>> get_in(Tx& tx, const TableSchema& schema, const PropValue& pk) {
  std::optional<std::string> key = sortable_key(pk);
  if (!key) return std::optional<Row>();
  return get_by_key_in(tx, schema, *key, pk);
}

template <StorageReadTx Tx>
Result<std::optional<Row>> get_by_key_in(Tx& tx, const TableSchema& schema, std::string_view key,
                                         PropValue pk) {
  std::optional<Row> row;
  std::optional<VuqError> damaged;
  VUQ_TRY(visit_point(tx, schema.tree_name(), key, [&](std::string_view record) {
    Result<ColumnMap> values = decode_row(record);
    if (values.ok()) {
      row.emplace(Row{std::move(pk), std::move(values).value()});
    } else {
      damaged = std::move(values).error();
    }
  }));
  if (damaged) return std::move(*damaged);
  return row;
}

template <StorageReadTx Tx>
Result<std::vector<Row>> scan_all_in(Tx& tx, const TableSchema& schema) {
  // Decoded straight from the lent pairs: the stored bytes are never copied.
  auto cursor = tx.scan(schema.tree_name(), Bound(Unbounded{}), Bound(Unbounded{}));
  const ColumnKind pk_kind = schema.primary_key_column().kind;
  std::vector<Row> rows;
  while (std::optional<ScanItem> item = cursor.next()) {
    if (!item->ok()) return std::move(*item).error();
    VUQ_ASSIGN_OR_RETURN(PropValue pk, decode_sortable(pk_kind, (*item)->key));
    VUQ_ASSIGN_OR_RETURN(ColumnMap values, decode_row((*item)->value));
    rows.push_back(Row{std::move(pk), std::move(values)});
  }
  return rows;
}

template <StorageReadTx Tx>
Result<std::vector<Row>> index_lookup_eq_in(Tx& tx, const TableSchema& schema,
                                            std::string_view column, const PropValue& value) {
  return index_lookup_eq_in_tree(tx, schema, column, index_table(schema, column), value);
}

template <StorageReadTx Tx>
Result<std::vector<Row>> index_lookup_eq_in_tree(Tx& tx, const TableSchema& schema,
                                                 std::string_view column, std::string_view tree,
                                                 const PropValue& value) {
  VUQ_ASSIGN_OR_RETURN(auto bounds, value_entry_bounds(value));
  return resolve_index_scan_in(tx, schema, column, tx.scan(tree, bounds.first, bounds.second));
}

template <StorageReadTx Tx>
Result<std::vector<Row>> index_lookup_range_in(Tx& tx, const TableSchema& schema,
                                               std::string_view column, const ValueBound& lower,
                                               const ValueBound& upper) {
  VUQ_ASSIGN_OR_RETURN(Bound lower_key, lower_bound_bytes(lower));
  VUQ_ASSIGN_OR_RETURN(Bound upper_key, upper_bound_bytes(upper));
  return resolve_index_scan_in(tx, schema, column,
                               tx.scan(index_table(schema, column), lower_key, upper_key));
}

template <StorageReadTx Tx>
Result<std::vector<Row>> index_lookup_prefix_in(Tx& tx, const TableSchema& schema,
                                                std::string_view column, std::string_view prefix) {
  VUQ_ASSIGN_OR_RETURN(const ColumnSchema* col, read_detail::require_column(schema, column));
  if (col->kind != ColumnKind::Str) {
    return VuqError::encoding(
        fmt::format("prefix search is only supported on Str columns, '{}' is {}", column,
                    kind_name(col->kind)));
  }
  auto [lower_key, upper_key] = sortable_str_prefix_bounds(prefix);
  return resolve_index_scan_in(tx, schema, column,
                               tx.scan(index_table(schema, column), lower_key, upper_key));
}

template <StorageReadTx Tx>
Result<std::vector<Row>> resolve_index_rows_in(Tx& tx, const TableSchema& schema,
                                               std::string_view column,
                                               std::vector<KeyValue> entries) {
  VUQ_ASSIGN_OR_RETURN(const ColumnSchema* col, read_detail::require_column(schema, column));
  const read_detail::IndexEntries index{column, col->kind, schema.primary_key_column().kind};
  std::vector<Row> rows;
  rows.reserve(entries.size());
  std::array<std::string_view, read_detail::EntryBatch::kCapacity> keys;
  for (size_t first = 0; first < entries.size(); first += keys.size()) {
    const size_t n = std::min(keys.size(), entries.size() - first);
    for (size_t j = 0; j < n; ++j) keys[j] = entries[first + j].key;
    VUQ_TRY(read_detail::append_live_rows(tx, schema, index, std::span(keys).first(n), rows));
  }
  return rows;
}

template <StorageReadTx Tx, StorageCursor Cursor>
Result<std::vector<Row>> resolve_index_scan_in(Tx& tx, const TableSchema& schema,
                                               std::string_view column, Cursor entries) {
  std::vector<Row> rows;
  rows.reserve(read_detail::kIndexRowsReserved);
  VUQ_TRY(for_each_index_row(
      tx, schema, column, std::move(entries), [] { return read_detail::EntryBatch::kCapacity; },
      [&](Row& row) -> Result<bool> {
        rows.push_back(std::move(row));
        return true;
      }));
  return rows;
}

template <StorageReadTx Tx, StorageCursor Cursor, typename Want, typename Visit>
Status for_each_index_row(Tx& tx, const TableSchema& schema, std::string_view column,
                          Cursor entries, Want&& want, Visit&& visit) {
  VUQ_ASSIGN_OR_RETURN(const ColumnSchema* col, read_detail::require_column(schema, column));
  const read_detail::IndexEntries index{column, col->kind, schema.primary_key_column().kind};
  std::vector<Row> rows;
  read_detail::EntryBatch batch;
  // Resolves the batch and visits its live rows; false once the visitor has stopped.
  auto flush = [&]() -> Result<bool> {
    rows.clear();
    const Status read = read_detail::append_live_rows(tx, schema, index, batch.keys(), rows);
    batch.clear();
    // The rows before a damaged entry come first, as reading one by one gives them.
    for (Row& row : rows) {
      VUQ_ASSIGN_OR_RETURN(bool go_on, visit(row));
      if (!go_on) return false;
    }
    VUQ_TRY(read);
    return true;
  };
  return read_detail::feed_entry_batches(entries, batch, want, flush);
}

}  // namespace vuqra
