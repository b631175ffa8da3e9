// Select and count: run a Query against one table inside one storage transaction of either kind
// (a write transaction sees its own pending writes). Rows stream in access-path order when that
// order is the one asked for; otherwise every match is collected and stably sorted.
// Thread-safety: none of their own; they run on the thread that holds the transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "core/relational/query/plan.h"
#include "core/relational/query/query.h"
#include "core/relational/row.h"
#include "core/relational/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

// The matching rows, filtered, ordered, paged (offset first, then limit) and projected. The
// primary key is always kept. Nothing partial is returned: the first error ends the call.
template <StorageReadTx Tx>
Result<std::vector<Row>> select_in(Tx& tx, const TableSchema& schema, const Query& query);

// The number of matching rows; offset, limit, ordering and projection do not change it (their
// names are still checked).
template <StorageReadTx Tx>
Result<uint64_t> count_in(Tx& tx, const TableSchema& schema, const Query& query);

// Whether select_in can take the access path's order as it is: no ordering, or only the primary
// key ascending over a path that yields ascending primary keys (PkRange, FullScan).
bool streams_in_order(const TableSchema& schema, const Query& query, const Access& access);

// The rows at positions [offset, offset + limit) of the stable ORDER BY sort of `rows` (by
// total_cmp of each key's resolved value, absent ranking with Null), moved out of `rows`.
std::vector<Row> sort_and_page(const TableSchema& schema, const Query& query,
                               std::vector<Row> rows);

// Removes from each row every column the query's projection does not list.
void project(const Query& query, std::vector<Row>& rows);

// ---- Implementation ------------------------------------------------------------------------

template <StorageReadTx Tx>
Result<std::vector<Row>> select_in(Tx& tx, const TableSchema& schema, const Query& query) {
  VUQ_TRY(query.check_columns(schema));
  Access access = plan(schema, query.filter);
  std::vector<Row> rows;
  if (streams_in_order(schema, query, access)) {
    // Offset rows are counted off as they come instead of being held; no further candidate is
    // pulled (nor read from storage) once `limit` rows are held.
    uint64_t to_skip = query.offset;
    VUQ_ASSIGN_OR_RETURN(CandidateStream<Tx> stream, candidates(tx, schema, std::move(access)));
    while (!query.limit || rows.size() < *query.limit) {
      std::optional<Result<Row>> item = stream.next();
      if (!item) break;
      if (!item->ok()) return std::move(*item).error();
      if (!query.matches(schema, **item)) continue;
      if (to_skip > 0) {
        --to_skip;
        continue;
      }
      rows.push_back(std::move(**item));
    }
  } else {
    // matching_rows over the path already planned.
    VUQ_ASSIGN_OR_RETURN(CandidateStream<Tx> stream, candidates(tx, schema, std::move(access)));
    MatchingRows<Tx> matching(std::move(stream), schema, query);
    while (std::optional<Result<Row>> item = matching.next()) {
      if (!item->ok()) return std::move(*item).error();
      rows.push_back(std::move(**item));
    }
    rows = sort_and_page(schema, query, std::move(rows));
  }
  project(query, rows);
  return rows;
}

template <StorageReadTx Tx>
Result<uint64_t> count_in(Tx& tx, const TableSchema& schema, const Query& query) {
  VUQ_TRY(query.check_columns(schema));
  VUQ_ASSIGN_OR_RETURN(MatchingRows<Tx> matching, matching_rows(tx, schema, query));
  uint64_t count = 0;
  while (std::optional<Result<Row>> item = matching.next()) {
    if (!item->ok()) return std::move(*item).error();
    ++count;
  }
  return count;
}

}  // namespace vuqra
