// The `sql` methods of the database and of the explicit transaction: parameters built from the
// boundary's positional list and named map, the statement parsed once per call (or taken from the
// database's SqlStatementCache) and run on a snapshot or a write transaction. A SELECT on the
// database is written into the boundary encoding on its snapshot, a plain one row by row as it is
// read; any other result after the engine lock (or the worker) is left. A failed allocation on
// the way is the query's InvalidQuery (query_out_of_memory), except once a write has committed
// on the database (committed_result_out_of_memory).
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/lang/sql/exec.h"
#include "core/lang/sql/parse.h"
#include "ffi/convert/lang.h"
#include "ffi/convert/sql_select.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/runtime/error.h"

namespace vuqra::ffi {

FfiResult<Encoded<FfiQueryResult>> VuqraEngine::sql(
    std::string query, std::vector<FfiPropValue> positional,
    std::optional<FfiMap<FfiPropValue>> named) const {
  return out_of_memory_as_error([&]() -> FfiResult<Encoded<FfiQueryResult>> {
    Params parameters = params(std::move(positional), std::move(named));
    // The one parse of the call chooses the road and is what runs.
    Result<std::shared_ptr<const lang::sql::Statement>> parsed =
        sql_statements_->get(query, lang::sql::parse);
    if (!parsed.ok()) return to_ffi_error(std::move(parsed).error());
    const lang::sql::Statement& statement = *parsed.value();
    if (const auto* select = std::get_if<lang::sql::stmt::Select>(&statement)) {
      // A plain SELECT streams its rows into the encoding as the snapshot yields them.
      return read([&](auto& tx) -> Result<Encoded<FfiQueryResult>> {
        VUQ_ASSIGN_OR_RETURN(std::optional<lang::sql::BoundSelect> bound,
                             lang::sql::bind_plain_select(tx, *select, std::as_const(parameters)));
        if (bound) return encode_plain_select(tx, *bound);
        VUQ_ASSIGN_OR_RETURN(QueryResult result,
                             lang::sql::execute_select(tx, *select, std::as_const(parameters)));
        return encode_query_result(result);
      });
    }
    FfiResult<QueryResult> result = write([&](auto& batch) {
      return lang::sql::execute(batch.tx(), statement, std::as_const(parameters));
    });
    if (!result.ok()) return std::move(result).error();
    try {
      return encode_query_result(result.value());
    } catch (const std::bad_alloc&) {
      return to_ffi_error(committed_result_out_of_memory());
    }
  });
}

FfiResult<Encoded<FfiQueryResult>> VuqraTransaction::sql(
    std::string query, std::vector<FfiPropValue> positional,
    std::optional<FfiMap<FfiPropValue>> named) {
  FfiResult<QueryResult> result =
      run([query = std::move(query), parameters = params(std::move(positional), std::move(named)),
           cache = sql_statements_](auto& batch) -> Result<QueryResult> {
        return out_of_memory_as_error([&]() -> Result<QueryResult> {
          VUQ_ASSIGN_OR_RETURN(const auto parsed, cache->get(query, lang::sql::parse));
          return lang::sql::execute(batch.tx(), *parsed, std::as_const(parameters));
        });
      });
  if (!result.ok()) return std::move(result).error();
  return out_of_memory_as_error(
      [&]() -> FfiResult<Encoded<FfiQueryResult>> { return encode_query_result(result.value()); });
}

}  // namespace vuqra::ffi
