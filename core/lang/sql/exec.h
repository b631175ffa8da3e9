// The SQL executor: runs one parsed Statement against one storage transaction and returns its
// QueryResult. It keeps no state between calls and never commits or rolls back: the caller owns
// the transaction. Thread-safety: none of its own; it runs on the thread that holds `tx`.
// The statement templates are compiled once per storage engine (instances/sql_exec.cc); their
// bodies are in exec_impl.h, for that file alone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "core/lang/sql/statement.h"
#include "core/relational/query/agg.h"
#include "core/relational/query/query.h"
#include "core/relational/rows/expr.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::sql {

// Runs a Select on a read snapshot; every other statement is refused before `tx` is touched.
template <StorageReadTx Tx>
Result<QueryResult> execute_read(Tx& tx, const Statement& statement, const Params& params);

// Runs any statement on a write transaction, which it never commits or rolls back.
template <StorageWriteTx Tx>
Result<QueryResult> execute(Tx& tx, const Statement& statement, const Params& params);

// The SELECT path both entries share; `tx` may be a snapshot or a write transaction.
template <StorageReadTx Tx>
Result<QueryResult> execute_select(Tx& tx, const stmt::Select& select, const Params& params);

// A plain SELECT (no aggregate, no GROUP BY) with its parameters bound, for a caller that reads
// and writes out its rows itself: the rows are those select_values_in gives for `query` and
// `paths` on `schema`, under the output names `columns`.
struct BoundSelect {
  std::shared_ptr<const TableSchema> schema;
  Query query;
  std::vector<std::string> columns;
  std::vector<std::string> paths;
};

// The plain SELECT bound as execute_select binds it, with the same errors; nullopt for an
// aggregate SELECT, which only execute_select runs.
template <StorageReadTx Tx>
Result<std::optional<BoundSelect>> bind_plain_select(Tx& tx, const stmt::Select& select,
                                                     const Params& params);

// A WHERE condition with its parameters bound, as a relational filter expression.
Result<Expr> bind_expr(const Cond& cond, const Params& params);

// SchemaMismatch "unknown column '{}'" for the schema's table.
VuqError unknown_column(const TableSchema& schema, std::string_view name);

// The relational aggregate of a SELECT aggregate item, and its default output name.
Agg to_agg(SelectAgg func, const std::optional<std::string>& arg);
std::string agg_name(SelectAgg func, const std::optional<std::string>& arg);

}  // namespace vuqra::lang::sql
