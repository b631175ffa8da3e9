// One SQL statement run through a per-transaction relational view: parsed on every call, then
// executed on the view's transaction. A write view runs any statement and leaves its writes
// pending; a read view runs a SELECT only. Compiled once per storage engine with the executor
// (bodies in exec_impl.h).
// Thread-safety: used on the thread that holds the view's transaction.
#pragma once

#include <string_view>

#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

template <StorageWriteTx Tx>
class RelBatchView;
template <StorageReadTx Tx>
class RelReadView;

}  // namespace vuqra

namespace vuqra::lang::sql {

// Any statement kind inside the write transaction; a SELECT sees its pending writes. A parse
// error comes back before the transaction is touched; writes made before a failure stay pending
// for the transaction's owner to discard.
template <StorageWriteTx Tx>
Result<QueryResult> run_sql(const RelBatchView<Tx>& view, std::string_view text, Params params);

// A SELECT on the snapshot; any other statement is refused with InvalidQuery and reads nothing.
template <StorageReadTx Tx>
Result<QueryResult> run_sql(const RelReadView<Tx>& view, std::string_view text, Params params);

}  // namespace vuqra::lang::sql
