// The vector half of the row hook: a changed row's vector follows it into every vector index of
// its table, inside the row's write transaction.
// Thread-safety: runs on the thread holding the write transaction.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/ann/hnsw.h"
#include "core/relational/ann/registry.h"
#include "core/relational/ann/vector_of.h"
#include "core/relational/row.h"
#include "core/relational/schema.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra::ann {

// `columns` are the table's vector-indexed columns (its registry), `pk` is the row's pk key;
// `old_values` the row's columns before the change (nullptr for an insert), `new_values` after it
// (nullptr for a delete). Only the indexes whose column changed (by value equality, so Int 1 and
// Float 1.0 differ) are opened: the row's old vector is removed, its new one added, and the
// metadata saved.
template <StorageWriteTx Tx>
Status on_row_change(Tx& tx, const TableSchema& schema, const std::vector<std::string>& columns,
                     std::string_view pk, const ColumnMap* old_values,
                     const ColumnMap* new_values) {
  auto lookup = [](const ColumnMap* values, const std::string& column) -> const PropValue* {
    if (values == nullptr) return nullptr;
    const auto it = values->find(column);
    return it == values->end() ? nullptr : &it->second;
  };
  for (const std::string& column : columns) {
    const PropValue* before = lookup(old_values, column);
    const PropValue* after = lookup(new_values, column);
    if (before == nullptr && after == nullptr) continue;
    if (before != nullptr && after != nullptr && *before == *after) continue;
    VUQ_ASSIGN_OR_RETURN(std::optional<Hnsw> index, Hnsw::load(tx, schema.name(), column));
    if (!index) {
      return VuqError::corruption(
          fmt::format("vector index '{}.{}' has no metadata", schema.name(), column));
    }
    if (before != nullptr) VUQ_TRY(index->remove(tx, pk));
    if (after != nullptr) {
      if (std::optional<std::vector<float>> vector = vector_of(*after)) {
        VUQ_TRY(index->add(tx, pk, *vector));
      }
    }
    index->save(tx);
  }
  return ok_status();
}

}  // namespace vuqra::ann
