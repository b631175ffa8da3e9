// Row writes: the only code that stores, replaces or removes a relational row. It validates the
// row, enforces UNIQUE columns, keeps the secondary indexes and the auto-increment counter in step
// and reports every change to the search hook. Everything goes into the caller's write
// transaction, which the caller commits or discards. Thread-safety: none of its own; it runs on
// the thread that holds the store's single write transaction.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/relational/db/bulk_keys.h"
#include "core/relational/db/read.h"
#include "core/relational/db/row_hook.h"
#include "core/relational/db/search_columns_memo.h"
#include "core/relational/rows/row.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/schema/key_bounds.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/pk_counter.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra {

// The key the row names itself: its primary-key entry unless absent or Null. Points into `values`.
const PropValue* explicit_pk(const TableSchema& schema, const ColumnMap& values);

// Whether the row takes an auto-increment id: the table generates keys and the row names none.
bool allocates_pk(const TableSchema& schema, const ColumnMap& values);

// Checks a row against the schema: key not Null and of the key's kind, every entry declared and
// of its column's kind (Null passes), every NOT NULL column present and not Null.
Status validate_row(const TableSchema& schema, const PropValue& pk, const ColumnMap& values);

// Fails when another row already holds the new row's value of a UNIQUE column. With `old`, columns
// whose value did not change are not looked up. Reads the indexes as they are before this write.
template <StorageReadTx Tx>
Status check_unique(Tx& tx, const TableSchema& schema, const Row& row, const Row* old);

// Stores one row under `pk`: defaults for omitted columns, validation, the duplicate-key test (or,
// with `replace`, the old row's removal), UNIQUE test, index entries, then the search hook.
// `values` may hold the primary-key column; it is not stored.
template <StorageWriteTx Tx>
Status write_row_in(Tx& tx, const TableSchema& schema, const PropValue& pk, const ColumnMap& values,
                    bool replace);

// The rows of a bulk write, handed over one at a time: size() rows; next() gives the next one
// (nullptr after the last) as a map the write may change, valid until the following call;
// rewind() goes back before the first.
template <typename F>
concept RowFeed = requires(F& feed) {
  { feed.size() } -> std::convertible_to<size_t>;
  { feed.next() } -> std::same_as<ColumnMap*>;
  feed.rewind();
};

// A feed over rows already held in core form.
class RowVectorFeed {
 public:
  explicit RowVectorFeed(std::vector<ColumnMap>& rows) : rows_(&rows) {}
  size_t size() const { return rows_->size(); }
  ColumnMap* next() { return at_ < rows_->size() ? &(*rows_)[at_++] : nullptr; }
  void rewind() { at_ = 0; }

 private:
  std::vector<ColumnMap>* rows_;
  size_t at_ = 0;
};

// Writes the rows in order and gives their keys. Ids for key-less rows of an auto-increment table
// are reserved once, before any row is written. A row whose key was generated here is always
// written as a plain insert, also by an upsert: a generated id never replaces a stored row.
// The first failure ends the call with the rows before it still pending in `tx`.
template <StorageWriteTx Tx, RowFeed Feed>
Result<std::vector<PropValue>> insert_feed_in(Tx& tx, const TableSchema& schema, Feed& rows,
                                              bool replace);

// Where a bulk write hands the rows' keys, in input order: reserve(n) once, then each written
// row's key. A std::vector<PropValue> is one; a caller that only passes the keys on (encoded for
// a host) takes them one by one instead of holding a value per row.
template <typename S>
concept KeySink = requires(S& keys, PropValue key, size_t n) {
  keys.reserve(n);
  keys.push_back(std::move(key));
};

// insert_feed_in handing the keys to `keys` as it goes. On failure `keys` may hold the keys of
// rows before the failing one; the caller drops them with the transaction.
template <StorageWriteTx Tx, RowFeed Feed, KeySink Keys>
Status insert_feed_to(Tx& tx, const TableSchema& schema, Feed& rows, bool replace, Keys& keys);

// insert_feed_in writing every row one at a time, never as sorted runs: the reference the bulk
// path is held to (the same keys, stored bytes, errors and search-hook order).
template <StorageWriteTx Tx, RowFeed Feed>
Result<std::vector<PropValue>> insert_feed_row_by_row_in(Tx& tx, const TableSchema& schema,
                                                         Feed& rows, bool replace);

// insert_feed_in of rows held in core form.
template <StorageWriteTx Tx>
Result<std::vector<PropValue>> insert_bulk_in(Tx& tx, const TableSchema& schema,
                                              std::vector<ColumnMap> rows, bool replace);

// insert_bulk_in of the one row; gives its key.
template <StorageWriteTx Tx>
Result<PropValue> insert_in(Tx& tx, const TableSchema& schema, ColumnMap row, bool replace);

// Applies `mutate` to a copy of the stored row and writes it back (no defaults); false when no row
// is stored under `pk`. An assignment to the primary-key column has no effect.
template <StorageWriteTx Tx, std::invocable<ColumnMap&> Mutation>
Result<bool> update_row_in(Tx& tx, const TableSchema& schema, const PropValue& pk,
                           Mutation&& mutate);

// Removes the row and its index entries; false when no row is stored under `pk`.
template <StorageWriteTx Tx>
Result<bool> delete_row_in(Tx& tx, const TableSchema& schema, const PropValue& pk);

// ---- Implementation ------------------------------------------------------------------------

namespace write_detail {
// False when the index tree holds no entry at all for `value`, the usual answer of a UNIQUE
// check, found with one seek and nothing collected; true when there are entries to resolve or
// the probe failed (the full lookup then gives the error).
template <StorageReadTx Tx>
bool index_may_hold(Tx& tx, std::string_view tree, const PropValue& value) {
  Result<std::pair<Bound, Bound>> bounds = value_entry_bounds(value);
  if (!bounds.ok()) return true;
  auto cursor = tx.scan(tree, bounds->first, bounds->second);
  return cursor.next().has_value();
}
// Makes `values` the map that is stored: drops the key column and adds the defaults of the
// omitted columns.
void complete_stored_map(const TableSchema& schema, ColumnMap& values);
// The value `column` held before a change: the key for the key column, else the map's entry
// (Null included); nullptr when absent.
const PropValue* old_value(const Row& old, const TableSchema& schema, std::string_view column);
}  // namespace write_detail

template <StorageReadTx Tx>
Status check_unique(Tx& tx, const TableSchema& schema, const Row& row, const Row* old) {
  for (const TableSchema::IndexTree& index : schema.unique_trees()) {
    const PropValue* value = indexable(row, schema, index.column);
    if (value == nullptr) continue;
    if (old != nullptr) {
      const PropValue* before = write_detail::old_value(*old, schema, index.column);
      if (before != nullptr && *before == *value) continue;
    }
    if (!write_detail::index_may_hold(tx, index.tree, *value)) continue;
    VUQ_ASSIGN_OR_RETURN(std::vector<Row> holders,
                         index_lookup_eq_in_tree(tx, schema, index.column, index.tree, *value));
    for (const Row& holder : holders) {
      if (!(holder.pk == row.pk)) {
        return VuqError::constraint_violation(
            schema.name(),
            fmt::format("UNIQUE column '{}' already has value {}", index.column, value->debug()));
      }
    }
  }
  return ok_status();
}

namespace write_detail {
// The key `row` is written under: the next of the reserved ids (`next_id`, then advanced, and
// `generated` set) when it takes one, else its own, past which an auto-increment counter is
// moved.
template <StorageWriteTx Tx>
Result<PropValue> key_of(Tx& tx, const TableSchema& schema, const ColumnMap& row, uint64_t& next_id,
                         bool& generated) {
  if (allocates_pk(schema, row)) {
    generated = true;
    return PropValue(static_cast<int64_t>(next_id++));
  }
  const PropValue* given = explicit_pk(schema, row);
  if (given == nullptr) {
    return VuqError::encoding(
        fmt::format("missing primary key column '{}'", schema.def().primary_key));
  }
  if (const int64_t* id = given->as_int(); id != nullptr && schema.def().auto_increment_pk) {
    VUQ_TRY(bump_pk_counter_past(tx, schema, *id));
  }
  return *given;
}

// The buffers a bulk write encodes each row into, kept from row to row: the row's record and an
// index entry.
struct RowScratch {
  RecordWriter record;
  std::string entry;
};

// write_row_in of a row whose values are already the stored map (complete_stored_map), with the
// schema's index trees. The key is encoded once, for the row and every index entry; a stored row
// is read where the engine keeps it. `search` holds the table's search registries once read: the
// first row that reaches the search hook reads them, the later rows of the same call reuse them.
// `vectors`, when given, keeps the table's vector indexes open across the rows of the call.
// `scratch`, when given, holds buffers reused from row to row: each row is encoded into them and
// handed to an engine that copies a put's bytes (put_viewed), with no string allocated per row.
template <StorageWriteTx Tx>
Status write_row(Tx& tx, const TableSchema& schema, const Row& row, bool replace,
                 std::optional<SearchColumns>& search, ann::VectorRowBatch* vectors = nullptr,
                 RowScratch* scratch = nullptr) {
  VUQ_TRY(validate_row(schema, row.pk, row.values));
  VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(row.pk));
  std::optional<Result<ColumnMap>> stored;
  VUQ_ASSIGN_OR_RETURN(const bool found,
                       visit_point(tx, schema.tree_name(), key, [&](std::string_view bytes) {
                         if (replace) stored.emplace(decode_row(bytes));
                       }));
  std::optional<Row> old;
  if (found) {
    if (!replace) return VuqError::duplicate_key(schema.name(), pk_display(row.pk));
    VUQ_ASSIGN_OR_RETURN(ColumnMap old_values, std::move(*stored));
    old = Row{row.pk, std::move(old_values)};
  }
  VUQ_TRY(check_unique(tx, schema, row, nullptr));
  // An entry is the value's sortable key followed by the row's (as index_key builds it).
  auto entry_of = [&key](const PropValue& value) -> Result<std::string> {
    VUQ_ASSIGN_OR_RETURN(std::string entry, sortable_encode(value));
    entry.append(key);
    return entry;
  };
  if (old) {
    for (const TableSchema::IndexTree& index : schema.index_trees()) {
      const PropValue* value = indexable(*old, schema, index.column);
      if (value == nullptr) continue;
      VUQ_ASSIGN_OR_RETURN(std::string entry, entry_of(*value));
      tx.del(index.tree, std::move(entry));
    }
  }
  // A single write encodes into buffers of its own; a bulk write's are kept from row to row.
  RowScratch own;
  RowScratch& buffers = scratch != nullptr ? *scratch : own;
  VUQ_TRY(encode_row_into(row.values, buffers.record));
  put_viewed(tx, schema.tree_name(), key, buffers.record.bytes());
  for (const TableSchema::IndexTree& index : schema.index_trees()) {
    const PropValue* value = indexable(row, schema, index.column);
    if (value == nullptr) continue;
    VUQ_ASSIGN_OR_RETURN(const std::string value_key, sortable_encode(*value));
    buffers.entry.assign(value_key).append(key);
    put_viewed(tx, index.tree, buffers.entry, std::string_view());
  }
  if (!search) {
    VUQ_ASSIGN_OR_RETURN(search, remembered_search_columns_in(tx, schema));
  }
  return on_row_change(tx, schema, *search, row.pk, old ? &old->values : nullptr, &row.values,
                       vectors);
}

// What the bulk write did (bulk_write.h).
enum class BulkWritten { kWritten, kRowByRow };

// Writes a batch as sorted runs when every row passes, else writes nothing (bulk_write.h).
template <StorageWriteTx Tx, RowFeed Feed>
Result<BulkWritten> write_rows_as_runs(Tx& tx, const TableSchema& schema, Feed& rows,
                                       bool replace, uint64_t next_id, BulkKeys& keys,
                                       std::optional<SearchColumns>& search,
                                       ann::VectorRowBatch& vectors);
}  // namespace write_detail

template <StorageWriteTx Tx>
Status write_row_in(Tx& tx, const TableSchema& schema, const PropValue& pk, const ColumnMap& values,
                    bool replace) {
  Row row{pk, values};
  write_detail::complete_stored_map(schema, row.values);
  std::optional<SearchColumns> search;
  return write_detail::write_row(tx, schema, row, replace, search);
}

namespace write_detail {
template <StorageWriteTx Tx, RowFeed Feed, KeySink Keys>
Status insert_feed(Tx& tx, const TableSchema& schema, Feed& rows, bool replace, bool as_runs,
                   Keys& keys) {
  // Only an auto-increment table generates keys: the rows are counted for it alone.
  uint64_t to_allocate = 0;
  if (schema.def().auto_increment_pk) {
    while (const ColumnMap* row = rows.next()) {
      if (allocates_pk(schema, *row)) ++to_allocate;
    }
    rows.rewind();
  }
  uint64_t next_id = 0;
  if (to_allocate > 0) {
    VUQ_ASSIGN_OR_RETURN(next_id, reserve_pks(tx, schema, to_allocate));
  }
  keys.reserve(rows.size());
  std::optional<SearchColumns> search;
  // The vector indexes stay open across the rows and write each new node and changed list once,
  // when the rows are written or one failed.
  ann::VectorRowBatch vectors;
  RowScratch scratch;
  auto write_all = [&]() -> Status {
    // Only an engine that places a sorted run for less than its keys one by one gains from
    // the gathering: the in-memory engine takes a row-by-row write as an append to its write
    // buffer, where gathering first only adds copies (measured ~10% slower there).
    if constexpr (StorageSortedRun<Tx>) {
      if (as_runs) {
        // The sorted runs need every key at hand; the sink gets them after.
        BulkKeys held;
        VUQ_ASSIGN_OR_RETURN(const BulkWritten bulk,
                             write_rows_as_runs(tx, schema, rows, replace, next_id, held, search,
                                                vectors));
        if (bulk == BulkWritten::kWritten) {
          held.move_to(keys);
          return ok_status();
        }
      }
    }
    while (ColumnMap* values = rows.next()) {
      bool generated = false;
      VUQ_ASSIGN_OR_RETURN(PropValue pk,
                           write_detail::key_of(tx, schema, *values, next_id, generated));
      write_detail::complete_stored_map(schema, *values);
      // The map goes back to the feed, which frees it only when the call ends (or reuses it):
      // freeing each map while the tree's new nodes are being allocated would scatter the tree
      // through the heap, and every later scan of it would pay for that (measured: range reads
      // 2x slower after a bulk load).
      Row row{std::move(pk), std::move(*values)};
      Status written = write_detail::write_row(tx, schema, row, replace && !generated, search,
                                               &vectors, &scratch);
      *values = std::move(row.values);
      VUQ_TRY(written);
      keys.push_back(std::move(row.pk));
    }
    return ok_status();
  };
  Status written = write_all();
  vectors.finish(tx);
  return written;
}
}  // namespace write_detail

template <StorageWriteTx Tx, RowFeed Feed, KeySink Keys>
Status insert_feed_to(Tx& tx, const TableSchema& schema, Feed& rows, bool replace, Keys& keys) {
  return write_detail::insert_feed(tx, schema, rows, replace, true, keys);
}

template <StorageWriteTx Tx, RowFeed Feed>
Result<std::vector<PropValue>> insert_feed_in(Tx& tx, const TableSchema& schema, Feed& rows,
                                              bool replace) {
  std::vector<PropValue> keys;
  VUQ_TRY(write_detail::insert_feed(tx, schema, rows, replace, true, keys));
  return keys;
}

template <StorageWriteTx Tx, RowFeed Feed>
Result<std::vector<PropValue>> insert_feed_row_by_row_in(Tx& tx, const TableSchema& schema,
                                                         Feed& rows, bool replace) {
  std::vector<PropValue> keys;
  VUQ_TRY(write_detail::insert_feed(tx, schema, rows, replace, false, keys));
  return keys;
}

template <StorageWriteTx Tx>
Result<std::vector<PropValue>> insert_bulk_in(Tx& tx, const TableSchema& schema,
                                              std::vector<ColumnMap> rows, bool replace) {
  RowVectorFeed feed(rows);
  return insert_feed_in(tx, schema, feed, replace);
}

// The row is taken rather than copied: one map freed per call does not scatter the tree the way
// a bulk load's many do.
template <StorageWriteTx Tx>
Result<PropValue> insert_in(Tx& tx, const TableSchema& schema, ColumnMap row, bool replace) {
  uint64_t next_id = 0;
  if (allocates_pk(schema, row)) {
    VUQ_ASSIGN_OR_RETURN(next_id, reserve_pks(tx, schema, 1));
  }
  bool generated = false;
  VUQ_ASSIGN_OR_RETURN(PropValue pk, write_detail::key_of(tx, schema, row, next_id, generated));
  Row stored{std::move(pk), std::move(row)};
  write_detail::complete_stored_map(schema, stored.values);
  std::optional<SearchColumns> search;
  VUQ_TRY(write_detail::write_row(tx, schema, stored, replace && !generated, search));
  return std::move(stored.pk);
}

template <StorageWriteTx Tx, std::invocable<ColumnMap&> Mutation>
Result<bool> update_row_in(Tx& tx, const TableSchema& schema, const PropValue& pk,
                           Mutation&& mutate) {
  VUQ_ASSIGN_OR_RETURN(std::optional<Row> old, get_in(tx, schema, pk));
  if (!old) return false;
  Row row{old->pk, old->values};
  std::forward<Mutation>(mutate)(row.values);
  row.values.erase(schema.def().primary_key);
  VUQ_TRY(validate_row(schema, row.pk, row.values));
  VUQ_TRY(check_unique(tx, schema, row, &*old));
  for (const TableSchema::IndexTree& index : schema.index_trees()) {
    const PropValue* before = indexable(*old, schema, index.column);
    const PropValue* after = indexable(row, schema, index.column);
    if (before != nullptr && after != nullptr && *before == *after) continue;
    if (before != nullptr) {
      VUQ_ASSIGN_OR_RETURN(std::string entry, index_key(*before, old->pk));
      tx.del(index.tree, std::move(entry));
    }
    if (after != nullptr) {
      VUQ_ASSIGN_OR_RETURN(std::string entry, index_key(*after, row.pk));
      tx.put(index.tree, std::move(entry), std::string());
    }
  }
  VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(row.pk));
  VUQ_ASSIGN_OR_RETURN(std::string encoded, encode_row(row.values));
  tx.put(schema.tree_name(), std::move(key), std::move(encoded));
  VUQ_TRY(on_row_change(tx, schema, row.pk, &old->values, &row.values));
  return true;
}

template <StorageWriteTx Tx>
Result<bool> delete_row_in(Tx& tx, const TableSchema& schema, const PropValue& pk) {
  VUQ_ASSIGN_OR_RETURN(std::optional<Row> old, get_in(tx, schema, pk));
  if (!old) return false;
  VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(old->pk));
  tx.del(schema.tree_name(), std::move(key));
  for (const TableSchema::IndexTree& index : schema.index_trees()) {
    const PropValue* value = indexable(*old, schema, index.column);
    if (value == nullptr) continue;
    VUQ_ASSIGN_OR_RETURN(std::string entry, index_key(*value, old->pk));
    tx.del(index.tree, std::move(entry));
  }
  VUQ_TRY(on_row_change(tx, schema, old->pk, &old->values, nullptr));
  return true;
}

}  // namespace vuqra

// The bulk path's definitions.
#include "core/relational/db/bulk_write.h"  // IWYU pragma: export
