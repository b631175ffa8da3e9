// Update and delete by query: the rows select_in picks (filter, order, offset and limit; never
// the projection) are rewritten or removed one by one through the row writer, inside the caller's
// write transaction. Thread-safety: none of their own; they run on the thread that holds the
// store's single write transaction.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/relational/db/write.h"
#include "core/relational/query/query.h"
#include "core/relational/query/select.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

// One assignment of an update: column name and new value.
using ColumnAssignment = std::pair<std::string, PropValue>;

// Removes every selected row; gives how many were removed. All rows are selected before the first
// delete. A failure leaves the deletes made so far pending in `tx` for its owner to discard.
template <StorageWriteTx Tx>
Result<uint64_t> delete_in(Tx& tx, const TableSchema& schema, const Query& query);

// Sets the assignments, in order (a later one of the same column wins), on every selected row;
// gives how many rows were rewritten. Refuses an assignment to the primary-key column before
// anything else.
template <StorageWriteTx Tx>
Result<uint64_t> update_in(Tx& tx, const TableSchema& schema, const Query& query,
                           std::vector<ColumnAssignment> set);

// The query with its projection dropped: what update and delete select by.
Query selection_of(const Query& query);

// ---- Implementation ------------------------------------------------------------------------

template <StorageWriteTx Tx>
Result<uint64_t> delete_in(Tx& tx, const TableSchema& schema, const Query& query) {
  VUQ_ASSIGN_OR_RETURN(std::vector<Row> rows, select_in(tx, schema, selection_of(query)));
  uint64_t removed = 0;
  for (const Row& row : rows) {
    VUQ_ASSIGN_OR_RETURN(bool existed, delete_row_in(tx, schema, row.pk));
    if (existed) ++removed;
  }
  return removed;
}

template <StorageWriteTx Tx>
Result<uint64_t> update_in(Tx& tx, const TableSchema& schema, const Query& query,
                           std::vector<ColumnAssignment> set) {
  for (const ColumnAssignment& a : set) {
    if (a.first == schema.def().primary_key) {
      return VuqError::schema_mismatch(
          schema.name(), fmt::format("cannot set primary key column '{}' via update", a.first));
    }
  }
  VUQ_ASSIGN_OR_RETURN(std::vector<Row> rows, select_in(tx, schema, selection_of(query)));
  auto mutation = [&set](ColumnMap& values) {
    for (const ColumnAssignment& a : set) values.insert_or_assign(a.first, a.second);
  };
  uint64_t rewritten = 0;
  for (const Row& row : rows) {
    VUQ_ASSIGN_OR_RETURN(bool existed, update_row_in(tx, schema, row.pk, mutation));
    if (existed) ++rewritten;
  }
  return rewritten;
}

}  // namespace vuqra
