// Pruning of a table's search indexes after a migration or a drop: first the vector indexes, then
// the full-text indexes, which stay only while their column is a Str column of the new definition.
// Thread-safety: runs on the thread holding the write transaction.
#pragma once

#include <string>
#include <string_view>

#include "core/relational/ann/retain.h"
#include "core/relational/fulltext/fulltext_registry.h"
#include "core/relational/schema/column_kind.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

// `schema` is the table's new definition, or nullptr when the table is dropped (every index goes).
// Writes nothing when every index stays.
template <StorageWriteTx Tx>
Status retain_valid_in(Tx& tx, std::string_view table, const TableSchema* schema) {
  VUQ_TRY(ann::retain_valid_in(tx, table, schema));
  return prune_column_registry(
      tx, fulltext::registry_key(table),
      [&](const std::string& column) {
        const ColumnSchema* col = schema == nullptr ? nullptr : schema->column(column);
        return col != nullptr && col->kind == ColumnKind::Str;
      },
      [&](const std::string& column) { return fulltext::drop_index_data(tx, table, column); });
}

}  // namespace vuqra
