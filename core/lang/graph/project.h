// Running one graph query: the driver that binds the query's operands, picks where matching
// starts, searches depth first for complete matches and filters them by WHERE, and the projection
// that turns the matches into named columns and rows, grouped, made distinct, ordered and paged.
// Thread-safety: one call runs on the calling thread and shares nothing; the transaction is used
// only by that thread for the call's duration.
// The query templates are compiled once per storage engine (instances/graph_query.cc); their
// bodies are in project_impl.h, for that file and for tests over transactions of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/lang/graph/query.h"
#include "core/lang/graph/rows.h"
#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::graph {

// Evaluates an expression against the bindings of match number `match`.
using MatchEval = std::function<Result<PropValue>(size_t match, const GExpr& expr)>;

// The projection over `match_count` matches reached through `eval`: columns, one row per match
// (or per group when an item aggregates), DISTINCT, ORDER BY, then SKIP and LIMIT.
Result<QueryResult> project_rows(const MatchQuery& query, size_t match_count, const MatchEval& eval,
                                 uint64_t skip, std::optional<uint64_t> limit);

// Runs `query` on `tx` with `params`, its rows' values one after another. Only reads; inside a
// write transaction it sees the transaction's pending writes. Operands are bound before the first
// read, so a binding error touches no storage. The first error ends the query and nothing partial
// is returned. Matches go to the projection as they are found; the search stops early where the
// result allows it.
template <StorageReadTx Tx>
Result<GraphRows> execute_rows(Tx& tx, const MatchQuery& query, const Params& params);

// execute_rows with the rows as a QueryResult.
template <StorageReadTx Tx>
Result<QueryResult> execute(Tx& tx, const MatchQuery& query, const Params& params);

}  // namespace vuqra::lang::graph
