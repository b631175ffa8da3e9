// The table methods of the database handle: conversions, then VuqraEngine::write or ::read (the
// flag test, the read lock, the closed test and one storage transaction) around one shared table
// operation, then the conversion of the result outside the lock.
#include <utility>

#include "core/relational/catalog.h"
#include "core/relational/migrate.h"
#include "ffi/engine.h"
#include "ffi/table_ops.h"
#include "ffi/table_records.h"
#include "ffi/types.h"

namespace vuqra::ffi {
FfiResult<bool> VuqraEngine::create_table(FfiTableSchema schema) const {
  // A schema that cannot be converted returns here, before the flag test and the lock, so its
  // error is reported even when a transaction is open or the engine is closed.
  VUQ_ASSIGN_OR_RETURN(TableSchema converted, schema_from_ffi(std::move(schema)));
  return write([&](auto& batch) { return create_table_in(batch.tx(), converted); });
}

// Same path as create_table, but the caller learns only success or failure, with no bool.
FfiResult<void> VuqraEngine::ensure_table(FfiTableSchema schema) const {
  VUQ_ASSIGN_OR_RETURN(TableSchema converted, schema_from_ffi(std::move(schema)));
  return write([&](auto& batch) { return ensure_table_in(batch.tx(), converted); });
}

FfiResult<bool> VuqraEngine::drop_table(std::string name) const {
  return write([&](auto& batch) { return drop_table_in(batch.tx(), name); });
}

FfiResult<std::vector<FfiTableSchema>> VuqraEngine::list_tables() const {
  // The read is complete and the lock released once this statement ends; the loop works on its own
  // copy of the schemas.
  VUQ_ASSIGN_OR_RETURN(std::vector<TableSchema> schemas,
                       read([](auto& tx) { return list_schemas_in(tx); }));
  std::vector<FfiTableSchema> out;
  out.reserve(schemas.size());
  for (const TableSchema& schema : schemas) {
    // One schema that fails to convert fails the whole call; no partial list is returned.
    VUQ_ASSIGN_OR_RETURN(FfiTableSchema converted, schema_to_ffi(schema));
    out.push_back(std::move(converted));
  }
  return out;
}

FfiResult<std::optional<FfiTableSchema>> VuqraEngine::table_schema(std::string name) const {
  VUQ_ASSIGN_OR_RETURN(std::optional<TableSchema> schema,
                       read([&](auto& tx) { return load_schema_in(tx, name); }));
  // An unknown table is a success with an empty optional. The test also guards the dereference
  // below.
  if (!schema) return std::optional<FfiTableSchema>();
  VUQ_ASSIGN_OR_RETURN(FfiTableSchema converted, schema_to_ffi(*schema));
  return std::optional<FfiTableSchema>(std::move(converted));
}

// Creating and dropping share ops::set_index; the last argument alone chooses between them.
FfiResult<void> VuqraEngine::create_index(std::string table, std::string column) const {
  return write([&](auto& batch) { return ops::set_index(batch, table, column, true); });
}

FfiResult<void> VuqraEngine::drop_index(std::string table, std::string column) const {
  return write([&](auto& batch) { return ops::set_index(batch, table, column, false); });
}

// The row is already in core form and is moved in only when the write is admitted. The final
// `false` is all that separates this from upsert, which passes `true`.
FfiResult<FfiPropValue> VuqraEngine::insert(std::string table, ColumnMap values) const {
  return key_to_ffi(
      write([&](auto& batch) { return ops::insert(batch, table, std::move(values), false); }));
}

FfiResult<FfiPropValue> VuqraEngine::upsert(std::string table, ColumnMap values) const {
  return key_to_ffi(
      write([&](auto& batch) { return ops::insert(batch, table, std::move(values), true); }));
}

// All rows share one storage transaction, so if the operation fails on a later row, the earlier
// ones are discarded too. The stream is moved into the operation and can be consumed only once.
FfiResult<Encoded<Sequence<FfiPropValue>>> VuqraEngine::insert_many(std::string table,
                                                                    RowStream rows) const {
  return keys_to_ffi(
      write([&](auto& batch) { return ops::insert_many(batch, table, std::move(rows), false); }));
}

FfiResult<Encoded<Sequence<FfiPropValue>>> VuqraEngine::upsert_many(std::string table,
                                                                    RowStream rows) const {
  return keys_to_ffi(
      write([&](auto& batch) { return ops::insert_many(batch, table, std::move(rows), true); }));
}

FfiResult<Encoded<Optional<FfiRow>>> VuqraEngine::get_row(std::string table,
                                                          FfiPropValue pk) const {
  // This conversion has no failure path, hence no macro, unlike the query conversions below.
  PropValue key = ffi_value_to_core(std::move(pk));
  return read([&](auto& tx) { return ops::get_row(tx, table, key); });
}

FfiResult<Encoded<Sequence<FfiRow>>> VuqraEngine::select(std::string table, FfiQuery query) const {
  // Query errors come first: a query that cannot be converted reports its own error even on a
  // closed engine, not DatabaseClosed.
  VUQ_ASSIGN_OR_RETURN(Query converted, query_from_ffi(std::move(query)));
  return read([&](auto& tx) { return ops::select(tx, table, converted); });
}

FfiResult<uint64_t> VuqraEngine::count(std::string table, FfiQuery query) const {
  VUQ_ASSIGN_OR_RETURN(Query converted, query_from_ffi(std::move(query)));
  return read([&](auto& tx) { return ops::count(tx, table, converted); });
}

FfiResult<std::vector<FfiAggregateRow>> VuqraEngine::aggregate(
    std::string table, FfiQuery query, std::vector<std::string> group_by,
    std::vector<FfiAgg> aggregates) const {
  VUQ_ASSIGN_OR_RETURN(Query converted, query_from_ffi(std::move(query)));
  // Runs after the query conversion, so when both arguments are bad the query's error is the one
  // reported.
  VUQ_ASSIGN_OR_RETURN(std::vector<Agg> aggs, aggs_from_ffi(std::move(aggregates)));
  return read([&](auto& tx) { return ops::aggregate(tx, table, converted, group_by, aggs); });
}

FfiResult<uint64_t> VuqraEngine::update_rows(std::string table, FfiQuery query,
                                             FfiMap<FfiPropValue> set) const {
  VUQ_ASSIGN_OR_RETURN(Query converted, query_from_ffi(std::move(query)));
  // The converted query is only borrowed, while `set` is moved into the operation, so the lambda
  // is good for one run. A failure undoes the updates already made to other rows.
  return write(
      [&](auto& batch) { return ops::update_rows(batch, table, converted, std::move(set)); });
}

FfiResult<uint64_t> VuqraEngine::delete_rows(std::string table, FfiQuery query) const {
  VUQ_ASSIGN_OR_RETURN(Query converted, query_from_ffi(std::move(query)));
  // The count comes from the operation itself and is returned only if the transaction commits.
  return write([&](auto& batch) { return ops::delete_rows(batch, table, converted); });
}

}  // namespace vuqra::ffi
