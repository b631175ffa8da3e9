// Creating and dropping tables: registration over the rows a tree already holds, creation that
// leaves an equal definition alone, and a drop that removes the rows, indexes, counter, catalog
// entry and search indexes. Everything goes into the caller's write transaction.
// Thread-safety: none of its own; runs on the thread holding the write transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/db/read.h"
#include "core/relational/ddl/rebuild_index.h"
#include "core/relational/rows/clear_table.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema.h"
#include "core/relational/search/retain.h"
#include "core/reserved.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

// Registers the table over whatever rows its tree already holds: indexes them, then stores the
// entry. Rows are neither validated nor rewritten; the counter and search indexes are untouched.
template <StorageWriteTx Tx>
Status adopt_in(Tx& tx, const TableSchema& schema);

// True when registered now, false when an equal definition is already stored; a different stored
// definition is a SchemaMismatch and changes nothing.
template <StorageWriteTx Tx>
Result<bool> create_table_in(Tx& tx, const TableSchema& schema);

// Removes the table with its rows, indexes, counter, entry and search indexes; false when the
// table has no entry (nothing is written).
template <StorageWriteTx Tx>
Result<bool> drop_table_in(Tx& tx, std::string_view table);

// ---- Implementation ------------------------------------------------------------------------

template <StorageWriteTx Tx>
Status adopt_in(Tx& tx, const TableSchema& schema) {
  VUQ_ASSIGN_OR_RETURN(std::vector<Row> rows, scan_all_in(tx, schema));
  if (!rows.empty()) {
    for (const std::string& column : schema.def().indexed_columns) {
      VUQ_TRY(rebuild_index(tx, schema, column, rows));
    }
  }
  return store_def(tx, schema);
}

template <StorageWriteTx Tx>
Result<bool> create_table_in(Tx& tx, const TableSchema& schema) {
  VUQ_TRY(check_table_name(schema.name()));
  VUQ_ASSIGN_OR_RETURN(std::optional<TableSchema> stored, load_schema_in(tx, schema.name()));
  if (stored) {
    if (*stored == schema) return false;
    return mismatch(schema,
                    "table already exists with a different definition (use ensure_table to "
                    "migrate it)");
  }
  VUQ_TRY(adopt_in(tx, schema));
  return true;
}

template <StorageWriteTx Tx>
Result<bool> drop_table_in(Tx& tx, std::string_view table) {
  VUQ_TRY(check_table_name(table));
  VUQ_ASSIGN_OR_RETURN(std::optional<TableSchema> schema, load_schema_in(tx, table));
  if (!schema) return false;
  VUQ_TRY(clear_table(tx, schema->tree_name()));
  for (const std::string& column : schema->def().indexed_columns) {
    VUQ_TRY(clear_table(tx, index_table(*schema, column)));
  }
  tx.del(kMetaTree, row_counter_key(table));
  tx.del(kMetaTree, catalog_key(table));
  VUQ_TRY(retain_valid_in(tx, table, nullptr));
  return true;
}

}  // namespace vuqra
