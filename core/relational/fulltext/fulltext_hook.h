// The full-text half of the row hook: after a row change, each full-text index of the table
// whose text changed drops the old document and adds the new one.
// Thread-safety: none of its own; runs on the thread holding the write transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/fulltext/fulltext_index.h"
#include "core/relational/rows/row.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::fulltext {

// `columns` is the table's full-text registry, `pk_key` the row's primary-key key; `old_values`
// and `new_values` the row's non-key columns before and after (nullptr when absent). An
// unchanged text writes nothing; the first error ends the call.
template <StorageWriteTx Tx>
Status on_row_change_fulltext(Tx& tx, std::string_view table,
                              const std::vector<std::string>& columns, std::string_view pk_key,
                              const ColumnMap* old_values, const ColumnMap* new_values) {
  for (const std::string& column : columns) {
    const std::optional<std::string_view> old_text = text_of(old_values, column);
    const std::optional<std::string_view> new_text = text_of(new_values, column);
    if (old_text && new_text && *old_text == *new_text) continue;
    if (old_text) VUQ_TRY(index_text(tx, table, column, pk_key, *old_text, -1));
    if (new_text) VUQ_TRY(index_text(tx, table, column, pk_key, *new_text, +1));
  }
  return ok_status();
}

}  // namespace vuqra::fulltext
