// Where a table's vector indexes live: the registry of indexed columns ("relann:" + table in
// "meta"), each index's metadata key and its three trees, and the removal of one index's data.
// Thread-safety: pure names, except the interned tree names (interning lock); the rest runs on the
// thread holding the transaction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/relational/rows/clear_table.h"
#include "core/relational/schema/column_registry.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::ann {

// "relann:{table}": the registry of the table's vector-indexed columns.
std::string registry_key(std::string_view table);
// "relannmeta:{table}:{column}": the index's metadata record.
std::string meta_key(std::string_view table, std::string_view column);
// The interned trees "{table}__ann_{column}", "{table}__annlnk_{column}",
// "{table}__annpk_{column}".
std::string_view nodes_table(std::string_view table, std::string_view column);
std::string_view links_table(std::string_view table, std::string_view column);
std::string_view pks_table(std::string_view table, std::string_view column);

// Whether `column` can carry a vector index in `schema`: a Bytes or List column that is not the
// primary key.
bool is_vector_column(const TableSchema& schema, std::string_view column);

// The table's vector-indexed columns in creation order; none when the registry is absent.
template <StorageReadTx Tx>
Result<std::vector<std::string>> columns_in(Tx& tx, std::string_view table) {
  return read_column_registry(tx, registry_key(table));
}

// Stores the registry, deleting its key when `columns` is empty.
template <StorageWriteTx Tx>
Status save_columns(Tx& tx, std::string_view table, const std::vector<std::string>& columns) {
  return save_column_registry(tx, registry_key(table), columns);
}

// Removes one index's node, link and pk trees, then its metadata; the registry is not touched.
template <StorageWriteTx Tx>
Status drop_data(Tx& tx, std::string_view table, std::string_view column) {
  VUQ_TRY(clear_table(tx, nodes_table(table, column)));
  VUQ_TRY(clear_table(tx, links_table(table, column)));
  VUQ_TRY(clear_table(tx, pks_table(table, column)));
  tx.del(kMetaTree, meta_key(table, column));
  return ok_status();
}

}  // namespace vuqra::ann
