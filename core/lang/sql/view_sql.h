// One SQL statement run through a per-transaction relational view: parsed on every call, then
// executed on the view's transaction. A write view runs any statement and leaves its writes
// pending; a read view runs a SELECT only.
// Thread-safety: used on the thread that holds the view's transaction.
#pragma once

#include <string_view>
#include <utility>

#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "core/lang/sql/exec.h"
#include "core/lang/sql/parse.h"
#include "core/lang/sql/statement.h"
#include "core/relational/txn/views.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::sql {

// Any statement kind inside the write transaction; a SELECT sees its pending writes. A parse
// error comes back before the transaction is touched; writes made before a failure stay pending
// for the transaction's owner to discard.
template <StorageWriteTx Tx>
Result<QueryResult> run_sql(const RelBatchView<Tx>& view, std::string_view text, Params params) {
  VUQ_ASSIGN_OR_RETURN(Statement statement, parse(text));
  return execute(view.tx(), statement, std::as_const(params));
}

// A SELECT on the snapshot; any other statement is refused with InvalidQuery and reads nothing.
template <StorageReadTx Tx>
Result<QueryResult> run_sql(const RelReadView<Tx>& view, std::string_view text, Params params) {
  VUQ_ASSIGN_OR_RETURN(Statement statement, parse(text));
  return execute_read(view.tx(), statement, std::as_const(params));
}

}  // namespace vuqra::lang::sql
