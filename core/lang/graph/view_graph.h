// One graph query run on a transaction, as the graph views offer it: the text is parsed on every
// call, then executed on the view's transaction. It only reads, on a snapshot or inside a write
// transaction (whose pending writes it sees).
// Thread-safety: used on the thread that holds the transaction.
#pragma once

#include <string_view>
#include <utility>

#include "core/lang/graph/parse.h"
#include "core/lang/graph/project.h"
#include "core/lang/graph/query.h"
#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::graph {

// A parse error comes back before the transaction is touched.
template <StorageReadTx Tx>
Result<QueryResult> run_graph_query(Tx& tx, std::string_view text, Params params) {
  VUQ_ASSIGN_OR_RETURN(const MatchQuery query, parse(text));
  return execute(tx, query, std::as_const(params));
}

}  // namespace vuqra::lang::graph
