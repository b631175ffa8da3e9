// ensure_table_in: makes the catalog hold a given definition whatever is stored now. It registers
// a new table, leaves an equal one alone, and otherwise migrates the rows, indexes, catalog entry
// and search indexes in the caller's write transaction, so a failure leaves everything as it was
// once the caller discards the transaction. Thread-safety: runs on the thread holding it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/relational/db/read.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/rebuild_index.h"
#include "core/relational/ddl/table_ddl.h"
#include "core/relational/rows/clear_table.h"
#include "core/relational/rows/row.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema.h"
#include "core/relational/search/retain.h"
#include "core/reserved.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra {

// Refuses a change of the primary key's name or kind, of auto-increment, or of a kept column's
// kind; a migrated row that breaks the new definition and a column made UNIQUE over duplicate
// values fail the whole call.
template <StorageWriteTx Tx>
Status ensure_table_in(Tx& tx, const TableSchema& schema);

// Tests whether `to` may replace `from` without touching a row: same key and auto-increment, no
// kept column changing kind. The error names `to`'s table.
Status check_migration(const TableSchema& from, const TableSchema& to);

// Brings one row's columns to the new definition: drops undeclared columns, fills columns that
// are new in `to` from their defaults, then validates. Gives whether the map changed.
Result<bool> migrate_row(const TableSchema& from, const TableSchema& to, Row& row);

// ---- Implementation ------------------------------------------------------------------------

template <StorageWriteTx Tx>
Status migrate_in(Tx& tx, const TableSchema& from, const TableSchema& to, Row& row) {
  VUQ_ASSIGN_OR_RETURN(const bool changed, migrate_row(from, to, row));
  if (!changed) return ok_status();
  VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(row.pk));
  VUQ_ASSIGN_OR_RETURN(std::string encoded, encode_row(row.values));
  tx.put(to.tree_name(), std::move(key), std::move(encoded));
  return ok_status();
}

template <StorageWriteTx Tx>
Status ensure_table_in(Tx& tx, const TableSchema& schema) {
  VUQ_TRY(check_table_name(schema.name()));
  VUQ_ASSIGN_OR_RETURN(std::optional<TableSchema> stored, load_schema_in(tx, schema.name()));
  if (!stored) return adopt_in(tx, schema);
  if (*stored == schema) return ok_status();
  VUQ_TRY(check_migration(*stored, schema));
  VUQ_ASSIGN_OR_RETURN(std::vector<Row> rows, scan_all_in(tx, *stored));
  for (Row& row : rows) {
    VUQ_TRY(migrate_in(tx, *stored, schema, row));
  }
  for (const std::string& column : stored->def().indexed_columns) {
    if (!schema.is_indexed(column)) VUQ_TRY(clear_table(tx, index_table(*stored, column)));
  }
  for (const std::string& column : schema.def().indexed_columns) {
    const ColumnSchema* now = schema.column(column);
    const ColumnSchema* before = stored->column(column);
    const bool becomes_unique =
        now != nullptr && now->unique && (before == nullptr || !before->unique);
    if (stored->is_indexed(column) && !becomes_unique) continue;
    VUQ_TRY(rebuild_index(tx, schema, column, rows));
  }
  VUQ_TRY(store_def(tx, schema));
  return retain_valid_in(tx, schema.name(), &schema);
}

}  // namespace vuqra
