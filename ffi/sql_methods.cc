// The `sql` methods of the database and of the explicit transaction: parameters built from the
// boundary's positional list and named map, the statement run through a relational view, the
// tabular result converted after the engine lock (or the worker) is left.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lang/sql/view_sql.h"
#include "core/relational/txn/views.h"
#include "ffi/engine.h"
#include "ffi/lang.h"
#include "ffi/transaction.h"

namespace vuqra::ffi {

FfiResult<FfiQueryResult> VuqraEngine::sql(std::string query, std::vector<FfiPropValue> positional,
                                           std::optional<FfiMap<FfiPropValue>> named) const {
  Params parameters = params(std::move(positional), std::move(named));
  // Parsed here only to choose the road; the view parses the text again to run it.
  Result<bool> select = lang::sql::is_select(query);
  if (!select.ok()) return to_ffi_error(std::move(select).error());
  FfiResult<QueryResult> result =
      select.value()
          ? read([&](auto& tx) {
              return lang::sql::run_sql(RelReadView(tx), query, std::move(parameters));
            })
          : write([&](auto& batch) {
              return lang::sql::run_sql(RelBatchView(batch.tx()), query, std::move(parameters));
            });
  if (!result.ok()) return std::move(result).error();
  return to_ffi_query_result(std::move(result).value());
}

FfiResult<FfiQueryResult> VuqraTransaction::sql(std::string query,
                                                std::vector<FfiPropValue> positional,
                                                std::optional<FfiMap<FfiPropValue>> named) {
  FfiResult<QueryResult> result =
      run([query = std::move(query),
           parameters = params(std::move(positional), std::move(named))](auto& batch) mutable {
        return lang::sql::run_sql(RelBatchView(batch.tx()), query, std::move(parameters));
      });
  if (!result.ok()) return std::move(result).error();
  return to_ffi_query_result(std::move(result).value());
}

}  // namespace vuqra::ffi
