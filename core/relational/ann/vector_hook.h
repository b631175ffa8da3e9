// The vector half of the row hook: a changed row's vector follows it into every vector index of
// its table, inside the row's write transaction; row by row, or across the rows of one call.
// Thread-safety: runs on the thread holding the write transaction.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/ann/ann_meta.h"
#include "core/relational/ann/hnsw.h"
#include "core/relational/ann/registry.h"
#include "core/relational/ann/vector_of.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra::ann {

namespace vector_hook_detail {

inline const PropValue* lookup(const ColumnMap* values, const std::string& column) {
  if (values == nullptr) return nullptr;
  const auto it = values->find(column);
  return it == values->end() ? nullptr : &it->second;
}

// Whether a change of the column from `before` to `after` (nullptr: absent) touches its index.
inline bool touches(const PropValue* before, const PropValue* after) {
  if (before == nullptr && after == nullptr) return false;
  return before == nullptr || after == nullptr || !(*before == *after);
}

// The row's old vector out of the index, its new one in; the metadata is left to the caller.
template <StorageWriteTx Tx>
Status follow(Tx& tx, Hnsw& index, std::string_view pk, const PropValue* before,
              const PropValue* after) {
  if (before != nullptr) VUQ_TRY(index.remove(tx, pk));
  if (after != nullptr) {
    if (std::optional<std::vector<float>> vector = vector_of(*after)) {
      VUQ_TRY(index.add(tx, pk, *vector));
    }
  }
  return ok_status();
}

inline VuqError no_metadata(const TableSchema& schema, const std::string& column) {
  return VuqError::corruption(
      fmt::format("vector index '{}.{}' has no metadata", schema.name(), column));
}

}  // namespace vector_hook_detail

// `columns` are the table's vector-indexed columns (its registry), `pk` is the row's pk key;
// `old_values` the row's columns before the change (nullptr for an insert), `new_values` after it
// (nullptr for a delete). Only the indexes whose column changed (by value equality, so Int 1 and
// Float 1.0 differ) are opened: the row's old vector is removed, its new one added, and the
// metadata saved.
template <StorageWriteTx Tx>
Status on_row_change(Tx& tx, const TableSchema& schema, const std::vector<std::string>& columns,
                     std::string_view pk, const ColumnMap* old_values,
                     const ColumnMap* new_values) {
  using namespace vector_hook_detail;
  for (const std::string& column : columns) {
    const PropValue* before = lookup(old_values, column);
    const PropValue* after = lookup(new_values, column);
    if (!touches(before, after)) continue;
    VUQ_ASSIGN_OR_RETURN(std::optional<Hnsw> index, Hnsw::load(tx, schema.name(), column));
    if (!index) return no_metadata(schema, column);
    VUQ_TRY(follow(tx, *index, pk, before, after));
    index->save(tx);
  }
  return ok_status();
}

// The same hook for a call that writes many rows of one table: each index is opened by the first
// row that changes its column and stays open, with its graph writes deferred, until `finish`
// writes each new node record, each changed list and the metadata once. What the transaction holds
// in the end is what on_row_change row by row leaves, also when a row fails (its index's metadata
// is then the one of the row before). Thread-safety: one thread, inside one write transaction.
class VectorRowBatch {
 public:
  template <StorageWriteTx Tx>
  Status on_row_change(Tx& tx, const TableSchema& schema, const std::vector<std::string>& columns,
                       std::string_view pk, const ColumnMap* old_values,
                       const ColumnMap* new_values) {
    using namespace vector_hook_detail;
    for (const std::string& column : columns) {
      const PropValue* before = lookup(old_values, column);
      const PropValue* after = lookup(new_values, column);
      if (!touches(before, after)) continue;
      VUQ_ASSIGN_OR_RETURN(Hnsw * index, opened(tx, schema, column));
      const AnnMeta kept = index->ann_meta();
      if (Status s = follow(tx, *index, pk, before, after); !s.ok()) {
        index->rewind_metadata(kept);
        return s;
      }
    }
    return ok_status();
  }

  // Writes what the open indexes hold back. Call it once after the last row, also after an error.
  template <StorageWriteTx Tx>
  void finish(Tx& tx) {
    for (Open& open : open_) {
      open.index.write_deferred(tx);
      open.index.save(tx);
    }
    open_.clear();
  }

 private:
  struct Open {
    std::string column;
    Hnsw index;
  };

  template <StorageWriteTx Tx>
  Result<Hnsw*> opened(Tx& tx, const TableSchema& schema, const std::string& column) {
    for (Open& open : open_) {
      if (open.column == column) return &open.index;
    }
    VUQ_ASSIGN_OR_RETURN(std::optional<Hnsw> index, Hnsw::load(tx, schema.name(), column));
    if (!index) return vector_hook_detail::no_metadata(schema, column);
    index->defer_writes();
    open_.push_back(Open{column, std::move(*index)});
    return &open_.back().index;
  }

  // Few: one per vector-indexed column of the table.
  std::vector<Open> open_;
};

}  // namespace vuqra::ann
