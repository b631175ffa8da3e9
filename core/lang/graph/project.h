// Running one graph query: the driver that binds the query's operands, picks where matching
// starts, searches depth first for complete matches and filters them by WHERE, and the projection
// that turns the matches into named columns and rows, grouped, made distinct, ordered and paged.
// Thread-safety: one call runs on the calling thread and shares nothing; the transaction is used
// only by that thread for the call's duration.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/lang/graph/query.h"
#include "core/lang/operand.h"
#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "core/error.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::graph {

// The SKIP or LIMIT count: absent without an operand, else its bound value, which must be a
// non-negative Int. `name` ("SKIP" or "LIMIT") names it in the message.
Result<std::optional<uint64_t>> bind_count(const std::optional<Operand>& operand,
                                           const Params& params, std::string_view name);

// Runs `query` on `tx` with `params`. Only reads; inside a write transaction it sees the
// transaction's pending writes. The first error ends the query and nothing partial is returned.
template <StorageReadTx Tx>
Result<QueryResult> execute(Tx& tx, const MatchQuery& query, const Params& params) {
  (void)tx;
  (void)query;
  (void)params;
  return VuqError::invalid_query("graph queries are not available yet");
}

}  // namespace vuqra::lang::graph
