// One graph query run on a transaction, as the graph views offer it: the text is parsed on every
// call, then executed on the view's transaction. It only reads, on a snapshot or inside a write
// transaction (whose pending writes it sees).
// Thread-safety: used on the thread that holds the transaction.
// Compiled once per storage engine with the driver (body in project_impl.h).
#pragma once

#include <string_view>

#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::graph {

// A parse error comes back before the transaction is touched.
template <StorageReadTx Tx>
Result<QueryResult> run_graph_query(Tx& tx, std::string_view text, Params params);

}  // namespace vuqra::lang::graph
