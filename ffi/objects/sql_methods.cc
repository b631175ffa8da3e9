// The `sql` methods of the database and of the explicit transaction: parameters built from the
// boundary's positional list and named map, the statement parsed once per call (or taken from the
// database's SqlStatementCache) and run on a snapshot or a write transaction. A SELECT is written
// into the boundary encoding where it runs (the database's snapshot, the transaction's worker),
// a plain one row by row as it is read, so that both measure and bound its result alike; any
// other result of the database after the engine lock is left. A failed allocation on the way is
// the query's InvalidQuery (query_out_of_memory), except once a write has committed on the
// database (committed_result_out_of_memory).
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

namespace {

// A SELECT written into the boundary encoding on `tx`: a plain one streamed, an aggregate one
// from execute_select's result.
template <StorageReadTx Tx>
Result<Encoded<FfiQueryResult>> encode_select(Tx& tx, const lang::sql::stmt::Select& select,
                                              const Params& parameters) {
  VUQ_ASSIGN_OR_RETURN(std::optional<lang::sql::BoundSelect> bound,
                       lang::sql::bind_plain_select(tx, select, parameters));
  if (bound) return encode_plain_select(tx, *bound);
  VUQ_ASSIGN_OR_RETURN(QueryResult result, lang::sql::execute_select(tx, select, parameters));
  return encode_query_result(result);
}

}  // namespace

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
        return encode_select(tx, *select, std::as_const(parameters));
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
  // Every result is encoded on the worker: a SELECT as the database writes it, so that the same
  // statement answers or fails alike on both.
  return run([query = std::move(query),
              parameters = params(std::move(positional), std::move(named)),
              cache = sql_statements_](auto& batch) -> Result<Encoded<FfiQueryResult>> {
    return out_of_memory_as_error([&]() -> Result<Encoded<FfiQueryResult>> {
      VUQ_ASSIGN_OR_RETURN(const auto parsed, cache->get(query, lang::sql::parse));
      const Params& bound = parameters;
      if (const auto* select = std::get_if<lang::sql::stmt::Select>(parsed.get())) {
        return encode_select(batch.tx(), *select, bound);
      }
      VUQ_ASSIGN_OR_RETURN(QueryResult result, lang::sql::execute(batch.tx(), *parsed, bound));
      return encode_query_result(result);
    });
  });
}

}  // namespace vuqra::ffi
