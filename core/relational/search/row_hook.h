// The search hook: every row insert, upsert, update and delete reports here, inside the row's
// write transaction, so that the table's full-text and vector indexes follow the row.
// Thread-safety: runs on the thread holding the write transaction.
#pragma once

#include <string>
#include <vector>

#include "core/relational/ann/registry.h"
#include "core/relational/row.h"
#include "core/relational/schema.h"
#include "core/relational/search/fulltext_hook.h"
#include "core/relational/search/fulltext_registry.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra {

// The maintenance of populated vector indexes has not been built yet; a row change on a table
// that has one is refused rather than leaving the index silently behind.
inline constexpr std::string_view kSearchMaintenanceMissing =
    "full-text/vector index maintenance is not available yet";

// `old_values` is the row before the change (nullptr for an insert), `new_values` the row after
// it (nullptr for a delete); neither holds the primary-key column. A table without search indexes
// costs two registry reads and nothing else.
template <StorageWriteTx Tx>
Status on_row_change(Tx& tx, const TableSchema& schema, const PropValue& pk,
                     const ColumnMap* old_values, const ColumnMap* new_values) {
  VUQ_ASSIGN_OR_RETURN(std::vector<std::string> text_columns,
                       fulltext::fulltext_columns_in(tx, schema.name()));
  VUQ_ASSIGN_OR_RETURN(std::vector<std::string> vector_columns, ann::columns_in(tx, schema.name()));
  if (text_columns.empty() && vector_columns.empty()) return ok_status();
  VUQ_ASSIGN_OR_RETURN(std::string pk_key, sortable_encode(pk));
  if (!vector_columns.empty()) return VuqError::backend(std::string(kSearchMaintenanceMissing));
  return fulltext::on_row_change_fulltext(tx, schema.name(), text_columns, pk_key, old_values,
                                          new_values);
}

}  // namespace vuqra
