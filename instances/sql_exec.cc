// The SQL executor compiled for the transactions of both storage engines, here once rather than in
// every file that runs a statement.
#include "core/lang/sql/exec_impl.h"
#include "instances/relational_query.h"
#include "storage-lsm/db/lsm_read_tx.h"
#include "storage-lsm/db/lsm_write_tx.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::lang::sql {

// There is no prefix parameter here, unlike in the relational macros: this one only emits
// definitions. A signature that differs from the template's in exec_impl.h fails to compile.
#define VUQRA_SQL_READ(Tx)                                                                    \
  template Result<QueryResult> execute_read<Tx>(Tx&, const Statement&, const Params&);        \
  template Result<QueryResult> execute_select<Tx>(Tx&, const stmt::Select&, const Params&);   \
  template Result<std::optional<BoundSelect>> bind_plain_select<Tx>(Tx&, const stmt::Select&, \
                                                                    const Params&);           \
  template Result<QueryResult> run_sql<Tx>(const RelReadView<Tx>&, std::string_view, Params);
// For a write transaction run_sql is instantiated twice, here over RelBatchView and above over
// RelReadView; the view parameter tells the two apart.
#define VUQRA_SQL_WRITE(Tx)                                                       \
  template Result<QueryResult> execute<Tx>(Tx&, const Statement&, const Params&); \
  template Result<QueryResult> run_sql<Tx>(const RelBatchView<Tx>&, std::string_view, Params);

// Four entries for four types and two for the two write types make 20 instances.
VUQRA_SQL_READ(MemReadTx)
VUQRA_SQL_READ(MemWriteTx)
VUQRA_SQL_READ(LsmReadTx)
VUQRA_SQL_READ(LsmWriteTx)
VUQRA_SQL_WRITE(MemWriteTx)
VUQRA_SQL_WRITE(LsmWriteTx)

}  // namespace vuqra::lang::sql
