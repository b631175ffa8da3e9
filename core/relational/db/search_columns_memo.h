// The search columns of a table (search_columns_in), remembered per thread for the version of
// "meta" they were read at. Every row write reads both search registries of its table, and a run
// of one-row transactions would read and decode them again for each row although "meta" did not
// change in between. Thread-safety: one remembered table per thread; it serves only a
// transaction naming exactly its engine instance and "meta" version (a transaction that wrote
// "meta" names none and always reads afresh), and only reads that succeeded are remembered.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/relational/db/row_hook.h"
#include "core/relational/fulltext/index_meta_memo.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

template <StorageReadTx Tx>
Result<SearchColumns> remembered_search_columns_in(Tx& tx, const TableSchema& schema) {
  const std::optional<TreeVersion> meta = fulltext::meta_version(tx);
  if (!meta) return search_columns_in(tx, schema);
  struct Entry {
    TreeVersion meta;
    std::string table;
    SearchColumns columns;
  };
  thread_local std::optional<Entry> last;
  if (last && last->meta == *meta && last->table == schema.name()) return last->columns;
  VUQ_ASSIGN_OR_RETURN(SearchColumns columns, search_columns_in(tx, schema));
  last = Entry{*meta, schema.name(), columns};
  return columns;
}

}  // namespace vuqra
