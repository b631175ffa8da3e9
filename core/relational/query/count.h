// Counting rows: how many rows of a table match a filter, without building a row or a result
// per row. Every row read is still checked as a select would read it, and a damaged one fails
// with the error a select gives for it.
// Thread-safety: none of its own; it runs on the thread that holds the transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/relational/expr.h"
#include "core/relational/key_bounds.h"
#include "core/relational/query/bound_filter.h"
#include "core/relational/query/plan.h"
#include "core/relational/query/query.h"
#include "core/relational/record_checker.h"
#include "core/relational/row_reader.h"
#include "core/relational/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra {

// The number of rows matching the query's filter (its other parts are not looked at, nor
// checked: the caller checks the names it must).
template <StorageReadTx Tx>
Result<uint64_t> count_matching_in(Tx& tx, const TableSchema& schema, const Query& query);

// ---- Implementation ------------------------------------------------------------------------

namespace count_detail {

// Every row of the table, each key and record checked: an intact row whose text is ASCII by the
// record checker, any other row by the reader, which gives the exact error.
template <StorageReadTx Tx>
Result<uint64_t> count_every_row(Tx& tx, const TableSchema& schema) {
  static const ValueBound kUnbounded = Unbounded{};
  VUQ_ASSIGN_OR_RETURN(Bound lower, lower_bound_bytes(kUnbounded));
  VUQ_ASSIGN_OR_RETURN(Bound upper, upper_bound_bytes(kUnbounded));
  RowReader reader(schema, std::span<const std::string_view>());
  RecordChecker checker;
  const bool int_key = schema.primary_key_column().kind == ColumnKind::Int;
  uint64_t count = 0;
  auto cursor = tx.scan(schema.tree_name(), lower, upper);
  while (std::optional<ScanItem> item = cursor.next()) {
    if (!item->ok()) return std::move(*item).error();
    const std::string_view key = (*item)->key;
    const std::string_view record = (*item)->value;
    // An Int key is intact when it has its width; a key of another kind goes to the reader.
    const bool key_intact = int_key ? key.size() == kSortableIntBytes : reader.try_load_key(key);
    if (!key_intact || !checker.ascii_record(record)) {
      VUQ_TRY(reader.load(key, record));
    }
    ++count;
  }
  return count;
}

}  // namespace count_detail

template <StorageReadTx Tx>
Result<uint64_t> count_matching_in(Tx& tx, const TableSchema& schema, const Query& query) {
  if (query.filter.empty()) return count_detail::count_every_row(tx, schema);
  std::vector<std::string_view> names;
  for (const Expr& e : query.filter) e.columns(names);
  RowReader reader(schema, names);
  const BoundFilter bound(schema, query.filter, reader);
  uint64_t count = 0;
  const Status walked = for_each_candidate(
      tx, schema, plan(schema, query.filter), reader, [] { return kEveryCandidate; },
      [&](Candidate& c) -> Result<bool> {
        if (c.matches(schema, query, bound)) ++count;
        return true;
      });
  VUQ_TRY(walked);
  return count;
}

}  // namespace vuqra
