// The graph query driver compiled for the transactions of both storage engines, here once rather
// than in every file that runs a query.
#include "core/lang/graph/project_impl.h"
#include "storage-lsm/db/lsm_read_tx.h"
#include "storage-lsm/db/lsm_write_tx.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::lang::graph {

#define VUQRA_GRAPH_QUERY(Tx)                                                         \
  template Result<GraphRows> execute_rows<Tx>(Tx&, const MatchQuery&, const Params&); \
  template Result<QueryResult> execute<Tx>(Tx&, const MatchQuery&, const Params&);    \
  template Result<QueryResult> run_graph_query<Tx>(Tx&, std::string_view, Params);

VUQRA_GRAPH_QUERY(MemReadTx)
VUQRA_GRAPH_QUERY(MemWriteTx)
VUQRA_GRAPH_QUERY(LsmReadTx)
VUQRA_GRAPH_QUERY(LsmWriteTx)

}  // namespace vuqra::lang::graph
