// The catalog: one entry per registered table in "meta" ("relschema:" + name, the encoded
// definition). A table exists for every relational operation exactly when its entry does. Reads
// go to the given transaction every time; only the decoding of an entry's bytes is remembered
// (schema_entry_cache.h). These are the lookups and the entry's store, which every layer of the
// tables may use; creating and dropping a table reads rows and prunes search indexes, so it sits
// on top (ddl/table_ddl.h). Thread-safety: none of its own; each operation runs inside one
// transaction on the caller's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/relational/schema/key_bounds.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema.h"
#include "core/relational/schema/schema_entry_cache.h"
#include "core/relational/schema/table_def_codec.h"
#include "core/reserved.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

// The stored schema, or none without an entry. The definition is taken as stored (no validation,
// no reserved-name test, no comparison of its name with `table`).
template <StorageReadTx Tx>
Result<std::optional<TableSchema>> load_schema_in(Tx& tx, std::string_view table);

// load_schema_in without a copy: the schema the entry cache holds, or nullptr without an entry.
// The entry is decoded where the engine keeps it.
template <StorageReadTx Tx>
Result<std::shared_ptr<const TableSchema>> load_schema_ref_in(Tx& tx, std::string_view table);

// The stored schema; ReservedTableName for a reserved name, TableNotFound without an entry.
template <StorageReadTx Tx>
Result<TableSchema> require_schema_in(Tx& tx, std::string_view table);

// require_schema_in without a copy (never nullptr), for a call that reads the table once.
template <StorageReadTx Tx>
Result<std::shared_ptr<const TableSchema>> require_schema_ref_in(Tx& tx, std::string_view table);

// Every stored schema, ascending by the table name's bytes; one bad entry fails the whole list.
template <StorageReadTx Tx>
Result<std::vector<TableSchema>> list_schemas_in(Tx& tx);

// Writes (or replaces) the schema's catalog entry.
template <StorageWriteTx Tx>
Status store_def(Tx& tx, const TableSchema& schema);

// The SchemaMismatch of `schema`'s table with `message`.
VuqError mismatch(const TableSchema& schema, std::string message);

// ---- Implementation ------------------------------------------------------------------------

template <StorageReadTx Tx>
Result<std::optional<TableSchema>> load_schema_in(Tx& tx, std::string_view table) {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const TableSchema> schema, load_schema_ref_in(tx, table));
  if (!schema) return std::optional<TableSchema>();
  return std::optional<TableSchema>(*schema);
}

template <StorageReadTx Tx>
Result<std::shared_ptr<const TableSchema>> load_schema_ref_in(Tx& tx, std::string_view table) {
  std::optional<Result<std::shared_ptr<const TableSchema>>> schema;
  VUQ_ASSIGN_OR_RETURN(const bool found,
                       visit_point(tx, kMetaTree, catalog_key(table), [&](std::string_view entry) {
                         schema.emplace(schema_from_entry(entry));
                       }));
  if (!found) return std::shared_ptr<const TableSchema>();
  return std::move(*schema);
}

template <StorageReadTx Tx>
Result<TableSchema> require_schema_in(Tx& tx, std::string_view table) {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const TableSchema> schema, require_schema_ref_in(tx, table));
  return *schema;
}

template <StorageReadTx Tx>
Result<std::shared_ptr<const TableSchema>> require_schema_ref_in(Tx& tx, std::string_view table) {
  VUQ_TRY(check_table_name(table));
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const TableSchema> schema, load_schema_ref_in(tx, table));
  if (!schema) return VuqError::table_not_found(std::string(table));
  return schema;
}

template <StorageReadTx Tx>
Result<std::vector<TableSchema>> list_schemas_in(Tx& tx) {
  std::optional<std::string> upper = prefix_upper_bound(kCatalogKeyPrefix);
  VUQ_ASSIGN_OR_RETURN(auto entries,
                       tx.range(kMetaTree, Bound(Included{std::string(kCatalogKeyPrefix)}),
                                Bound(Excluded{std::move(*upper)})));
  std::vector<TableSchema> schemas;
  schemas.reserve(entries.size());
  for (const auto& entry : entries) {
    VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const TableSchema> schema, schema_from_entry(entry.value));
    schemas.push_back(*schema);
  }
  return schemas;
}

template <StorageWriteTx Tx>
Status store_def(Tx& tx, const TableSchema& schema) {
  VUQ_ASSIGN_OR_RETURN(std::string entry, encode_table_def(schema.def()));
  tx.put(kMetaTree, catalog_key(schema.name()), std::move(entry));
  return ok_status();
}

}  // namespace vuqra
