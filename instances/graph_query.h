// The graph query driver compiled once for the transactions of both storage engines, in
// graph_query.cc: a file that sees the driver's bodies (project_impl.h) and includes this header
// calls those instances and compiles none of its own for the engines' transactions. Other
// transaction types (tests' wrappers) still compile the driver where they are used.
// Thread-safety: as the driver's.
#pragma once

#include <string_view>

#include "core/lang/graph/project.h"
#include "core/lang/graph/view_graph.h"
#include "storage-lsm/db/lsm_read_tx.h"
#include "storage-lsm/db/lsm_write_tx.h"
#include "storage-mem/mem_storage.h"

// `prefix` is `extern template` here and `template` in graph_query.cc.
#define VUQRA_GRAPH_QUERY_FOR(prefix, Tx)                                           \
  prefix Result<GraphRows> execute_rows<Tx>(Tx&, const MatchQuery&, const Params&); \
  prefix Result<QueryResult> execute<Tx>(Tx&, const MatchQuery&, const Params&);    \
  prefix Result<QueryResult> run_graph_query<Tx>(Tx&, std::string_view, Params);

#define VUQRA_GRAPH_QUERY(prefix)           \
  VUQRA_GRAPH_QUERY_FOR(prefix, MemReadTx)  \
  VUQRA_GRAPH_QUERY_FOR(prefix, MemWriteTx) \
  VUQRA_GRAPH_QUERY_FOR(prefix, LsmReadTx)  \
  VUQRA_GRAPH_QUERY_FOR(prefix, LsmWriteTx)

namespace vuqra::lang::graph {

VUQRA_GRAPH_QUERY(extern template)

}  // namespace vuqra::lang::graph
