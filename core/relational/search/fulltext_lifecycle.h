// Creating and dropping a full-text index on one text column of a table: the checks, the
// registry entry, the removal of leftovers and the backfill from the stored rows.
// Thread-safety: none of its own; runs on the thread holding the write transaction.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/db/read.h"
#include "core/relational/fulltext/fulltext_build.h"
#include "core/relational/fulltext/fulltext_index.h"
#include "core/relational/fulltext/fulltext_registry.h"
#include "core/relational/query/query.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/column_kind.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra::fulltext {

// SchemaMismatch (table, "full-text indexes need a non-key Str column; '{column}' isn't one").
VuqError not_a_text_column(const TableSchema& schema, std::string_view column);

// True when the index was created and filled from the table's rows, false when the column was
// indexed already (nothing written). Checks in order: the table (ReservedTableName,
// TableNotFound), the column (unknown column), its kind and role (non-key Str).
template <StorageWriteTx Tx>
Result<bool> create_fulltext_index_in(Tx& tx, std::string_view table, std::string_view column) {
  VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(tx, table));
  const ColumnSchema* col = schema.column(column);
  if (col == nullptr) return unknown_column(schema, column);
  if (col->kind != ColumnKind::Str || col->name == schema.def().primary_key) {
    return not_a_text_column(schema, column);
  }
  VUQ_ASSIGN_OR_RETURN(std::vector<std::string> columns, fulltext_columns_in(tx, table));
  if (std::find(columns.begin(), columns.end(), column) != columns.end()) return false;
  // Leftovers of an earlier index of the same name would corrupt the new one's statistics.
  VUQ_TRY(drop_index_data(tx, table, column));
  columns.emplace_back(column);
  VUQ_TRY(save_columns(tx, table, columns));
  VUQ_TRY(build_fulltext_index(tx, schema, column));
  return true;
}

// True when the column's index was dropped with its data, false when it had none. The table
// itself is not looked up.
template <StorageWriteTx Tx>
Result<bool> drop_fulltext_index_in(Tx& tx, std::string_view table, std::string_view column) {
  VUQ_ASSIGN_OR_RETURN(std::vector<std::string> columns, fulltext_columns_in(tx, table));
  auto it = std::find(columns.begin(), columns.end(), column);
  if (it == columns.end()) return false;
  columns.erase(it);
  VUQ_TRY(drop_index_data(tx, table, column));
  VUQ_TRY(save_columns(tx, table, columns));
  return true;
}

}  // namespace vuqra::fulltext
