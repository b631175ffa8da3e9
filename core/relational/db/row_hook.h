// The search hook: every row insert, upsert, update and delete reports here, inside the row's
// write transaction, so that the table's full-text and vector indexes follow the row.
// Thread-safety: runs on the thread holding the write transaction.
#pragma once

#include <string>
#include <vector>

#include "core/relational/ann/registry.h"
#include "core/relational/ann/vector_hook.h"
#include "core/relational/fulltext/fulltext_hook.h"
#include "core/relational/fulltext/fulltext_registry.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra {

// The columns a table's search indexes cover, as their registries name them.
struct SearchColumns {
  std::vector<std::string> text;    // full-text indexes
  std::vector<std::string> vector;  // vector indexes
};

// Reads both registries of the table.
template <StorageReadTx Tx>
Result<SearchColumns> search_columns_in(Tx& tx, const TableSchema& schema) {
  SearchColumns columns;
  VUQ_ASSIGN_OR_RETURN(columns.text, fulltext::fulltext_columns_in(tx, schema.name()));
  VUQ_ASSIGN_OR_RETURN(columns.vector, ann::columns_in(tx, schema.name()));
  return columns;
}

// `columns` are the table's registries (writing rows never changes them, so a call that writes
// many rows reads them once); `old_values` is the row before the change (nullptr for an insert),
// `new_values` the row after it (nullptr for a delete); neither holds the primary-key column. A
// table without search indexes costs nothing here. The vector indexes follow the row first, so
// that a vector error fails the write before any full-text index is touched.
// `vectors`, when given, keeps the vector indexes open across the rows of one call (its caller
// finishes it).
template <StorageWriteTx Tx>
Status on_row_change(Tx& tx, const TableSchema& schema, const SearchColumns& columns,
                     const PropValue& pk, const ColumnMap* old_values, const ColumnMap* new_values,
                     ann::VectorRowBatch* vectors = nullptr) {
  if (columns.text.empty() && columns.vector.empty()) return ok_status();
  VUQ_ASSIGN_OR_RETURN(std::string pk_key, sortable_encode(pk));
  if (!columns.vector.empty()) {
    if (vectors != nullptr) {
      VUQ_TRY(vectors->on_row_change(tx, schema, columns.vector, pk_key, old_values, new_values));
    } else {
      VUQ_TRY(ann::on_row_change(tx, schema, columns.vector, pk_key, old_values, new_values));
    }
  }
  if (columns.text.empty()) return ok_status();
  return fulltext::on_row_change_fulltext(tx, schema.name(), columns.text, pk_key, old_values,
                                          new_values);
}

// The same for one row change, reading the registries first.
template <StorageWriteTx Tx>
Status on_row_change(Tx& tx, const TableSchema& schema, const PropValue& pk,
                     const ColumnMap* old_values, const ColumnMap* new_values) {
  VUQ_ASSIGN_OR_RETURN(SearchColumns columns, search_columns_in(tx, schema));
  return on_row_change(tx, schema, columns, pk, old_values, new_values);
}

}  // namespace vuqra
