// Where a table's full-text indexes live: the registry of indexed columns ("relfts:" + table in
// "meta"), each index's statistics key and its two trees, and the removal of one index's data.
// Thread-safety: pure names, except the interned tree names (interning lock); the rest runs on the
// thread holding the transaction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/relational/rows/clear_table.h"
#include "core/relational/schema/column_registry.h"
#include "core/relational/schema/keys.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::fulltext {

// "relfts:{table}": the registry of the table's full-text indexed columns.
std::string registry_key(std::string_view table);
// "relftsstat:{table}:{column}": document count and total token count of one index.
std::string stats_key(std::string_view table, std::string_view column);
// The interned trees "{table}__fts_{column}" (postings) and "{table}__ftsdoc_{column}" (lengths).
std::string_view postings_table(std::string_view table, std::string_view column);
std::string_view docs_table(std::string_view table, std::string_view column);

// The table's full-text indexed columns in creation order; none when the registry is absent.
template <StorageReadTx Tx>
Result<std::vector<std::string>> fulltext_columns_in(Tx& tx, std::string_view table) {
  return read_column_registry(tx, registry_key(table));
}

// Stores the registry, deleting its key when `columns` is empty.
template <StorageWriteTx Tx>
Status save_columns(Tx& tx, std::string_view table, const std::vector<std::string>& columns) {
  return save_column_registry(tx, registry_key(table), columns);
}

// Removes one index's postings, document lengths and statistics; the registry is not touched.
template <StorageWriteTx Tx>
Status drop_index_data(Tx& tx, std::string_view table, std::string_view column) {
  VUQ_TRY(clear_table(tx, postings_table(table, column)));
  VUQ_TRY(clear_table(tx, docs_table(table, column)));
  tx.del(kMetaTree, stats_key(table, column));
  return ok_status();
}

}  // namespace vuqra::fulltext
