// The table operations that the database handle and the explicit transaction share, written once
// against the storage concepts: each takes the storage transaction (a write batch or a read
// snapshot) first, looks the table up in the catalog on every call, converts the boundary values
// its caller left unconverted, runs one table operation and gives the core result or the records
// of the boundary. Errors are the core's, unchanged.
// Thread-safety: none of their own; they run on the thread that holds the transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/migrate.h"
#include "core/relational/query/modify.h"
#include "core/relational/query/select.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema_builder.h"
#include "core/relational/txn/views.h"
#include "core/result.h"
#include "core/storage.h"
#include "ffi/convert/record_encoding.h"
#include "ffi/convert/table_records.h"
#include "ffi/convert/types.h"
#include "ffi/convert/value_encoding.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/encoded.h"
#include "instances/relational_query.h"

namespace vuqra::ffi::ops {

// ---- writes, on a write batch ----

// The row's primary key (generated for an auto-increment table); `upsert` replaces a stored row.
// The insert writes look their table up once and write on that schema: a table handle would look
// it up a second time in the same transaction, to the same result, and copy it twice.
template <StorageWriteTx Tx>
Result<PropValue> insert(DbWriteBatch<Tx>& batch, std::string_view table, ColumnMap row,
                         bool upsert) {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const TableSchema> schema,
                       require_schema_ref_in(batch.tx(), table));
  return insert_in(batch.tx(), *schema, std::move(row), upsert);
}

// The rows' primary keys, in row order. `rows`: a RowFeed, or the rows in core form.
template <StorageWriteTx Tx, typename Rows>
Result<std::vector<PropValue>> insert_many(DbWriteBatch<Tx>& batch, std::string_view table,
                                           Rows rows, bool upsert) {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const TableSchema> schema,
                       require_schema_ref_in(batch.tx(), table));
  if constexpr (RowFeed<Rows>) {
    return insert_feed_in(batch.tx(), *schema, rows, upsert);
  } else {
    return insert_bulk_in(batch.tx(), *schema, std::move(rows), upsert);
  }
}

// insert_many of a feed with the keys encoded for the host as the rows are written: no value is
// held per row, and a large batch's keys take a tenth of the memory.
template <StorageWriteTx Tx, RowFeed Rows>
Result<Encoded<Sequence<FfiPropValue>>> insert_many_encoded(DbWriteBatch<Tx>& batch,
                                                            std::string_view table, Rows& rows,
                                                            bool upsert) {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const TableSchema> schema,
                       require_schema_ref_in(batch.tx(), table));
  struct EncodedKeys {
    BoundaryWriter out;
    size_t count = 0;
    // An integer key, the usual kind, takes a tag and eight bytes.
    void reserve(size_t n) { out.reserve(kLengthBytes + n * (kLengthBytes + sizeof(int64_t))); }
    void push_back(const PropValue& key) {
      put_value(out, key);
      ++count;
    }
  };
  EncodedKeys keys;
  const size_t count_at = keys.out.put_length_placeholder();
  VUQ_TRY(insert_feed_to(batch.tx(), *schema, rows, upsert, keys));
  keys.out.put_length_at(count_at, keys.count);
  return Encoded<Sequence<FfiPropValue>>(std::move(keys.out).finish());
}

// The number of rows changed.
template <StorageWriteTx Tx>
Result<uint64_t> update_rows(DbWriteBatch<Tx>& batch, std::string_view table, const Query& query,
                             FfiMap<FfiPropValue> set) {
  std::vector<ColumnAssignment> pairs;
  pairs.reserve(set.size());
  for (auto [column, value] : set) pairs.emplace_back(column, ffi_value_to_core(std::move(value)));
  VUQ_ASSIGN_OR_RETURN(BatchTable<Tx> t, RelBatchView<Tx>(batch.tx()).table_named(table));
  return t.update_where(query, pairs);
}

// The number of rows removed.
template <StorageWriteTx Tx>
Result<uint64_t> delete_rows(DbWriteBatch<Tx>& batch, std::string_view table, const Query& query) {
  VUQ_ASSIGN_OR_RETURN(BatchTable<Tx> t, RelBatchView<Tx>(batch.tx()).table_named(table));
  return t.delete_where(query);
}

// Adds (`create`) or removes the column's secondary index by rewriting the table's declaration.
// Removing also clears the column's UNIQUE flag: a UNIQUE column is enforced through its index.
// Reads the catalog without the reserved-name test, so a reserved name is TableNotFound.
template <StorageWriteTx Tx>
Status set_index(DbWriteBatch<Tx>& batch, std::string_view table, std::string_view column,
                 bool create) {
  VUQ_ASSIGN_OR_RETURN(std::optional<TableSchema> stored, load_schema_in(batch.tx(), table));
  if (!stored) return VuqError::table_not_found(std::string(table));
  TableSchemaBuilder builder = stored->to_builder();
  if (create) {
    builder.index(column);
  } else {
    builder.drop_index(column);
  }
  VUQ_ASSIGN_OR_RETURN(TableSchema schema, std::move(builder).build());
  return ensure_table_in(batch.tx(), schema);
}

// ---- reads: on a snapshot, or on a write transaction, which sees its writes ----
// Each looks its table up once and runs the core read on that schema (through a table handle it
// would be looked up a second time in the same transaction, to the same result).

// The bytes a streamed select result starts with room for.
inline constexpr size_t kStreamedRowsReserve = 1024;

// The rows found, in their order, written straight into the boundary encoding of sequence<FfiRow>:
// rows that stream from a path that reads them in place go from their stored records to the
// output without being decoded (put_record_row), the others as select_in gives them.
template <StorageReadTx Tx>
Result<Encoded<Sequence<FfiRow>>> select(Tx& tx, std::string_view table, const Query& query) {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const TableSchema> schema, require_schema_ref_in(tx, table));
  std::optional<Encoded<Sequence<FfiRow>>> collected;
  BoundaryWriter w;
  // Room for a few short rows, so that a small result does not regrow the buffer row by row.
  w.reserve(kStreamedRowsReserve);
  const size_t count_at = w.put_length_placeholder();
  size_t count = 0;
  const bool keep_all = !query.columns.has_value();
  const std::span<const std::string> keep =
      keep_all ? std::span<const std::string>() : std::span<const std::string>(*query.columns);
  VUQ_TRY(select_each_in(
      tx, *schema, query,
      [&](Candidate& c) -> Status {
        const std::string_view* record = c.record();
        if (record != nullptr && put_record_row(w, c.row().pk, *record, keep_all, keep)) {
          c.mark_checked();
        } else {
          VUQ_ASSIGN_OR_RETURN(Row row, c.take());
          project_row(query, row);
          put_row(w, row);
        }
        ++count;
        return ok_status();
      },
      [&](std::vector<Row> rows) -> Status {
        collected.emplace(encode_rows(rows));
        return ok_status();
      }));
  if (collected) return std::move(*collected);
  w.put_length_at(count_at, count);
  return Encoded<Sequence<FfiRow>>(std::move(w).finish());
}

template <StorageReadTx Tx>
Result<uint64_t> count(Tx& tx, std::string_view table, const Query& query) {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const TableSchema> schema, require_schema_ref_in(tx, table));
  return count_in(tx, *schema, query);
}

template <StorageReadTx Tx>
Result<Encoded<Optional<FfiRow>>> get_row(Tx& tx, std::string_view table, const PropValue& pk) {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const TableSchema> schema, require_schema_ref_in(tx, table));
  VUQ_ASSIGN_OR_RETURN(std::optional<Row> row, get_in(tx, *schema, pk));
  return encode_optional_row(row);
}

template <StorageReadTx Tx>
Result<std::vector<FfiAggregateRow>> aggregate(Tx& tx, std::string_view table, const Query& query,
                                               std::span<const std::string> group_by,
                                               const std::vector<Agg>& aggs) {
  VUQ_ASSIGN_OR_RETURN(ReadTable<Tx> t, RelReadView<Tx>(tx).table_named(table));
  VUQ_ASSIGN_OR_RETURN(std::vector<AggregateRow> rows, t.aggregate(query, group_by, aggs));
  std::vector<FfiAggregateRow> out;
  out.reserve(rows.size());
  for (AggregateRow& row : rows) out.push_back(aggregate_row_to_ffi(std::move(row)));
  return out;
}

}  // namespace vuqra::ffi::ops
