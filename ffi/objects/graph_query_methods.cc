// The `graph_query` methods of the database and of the explicit transaction: parameters built
// from the boundary's positional list and named map, the read-only query run on a snapshot of the
// last commit (database) or on the transaction's write transaction (transaction), the tabular
// result written straight into the boundary encoding after the engine lock (or the worker) is
// left. Texts are parsed once per database and kept (GraphQueryCache). A failed allocation on the
// way is the query's InvalidQuery (query_out_of_memory).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lang/graph/parse.h"
#include "core/lang/graph/project.h"
#include "core/lang/graph/rows.h"
#include "ffi/convert/lang.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/runtime/error.h"

namespace vuqra::ffi {

FfiResult<Encoded<FfiQueryResult>> VuqraEngine::graph_query(
    std::string query, std::vector<FfiPropValue> positional,
    std::optional<FfiMap<FfiPropValue>> named) const {
  return out_of_memory_as_error([&]() -> FfiResult<Encoded<FfiQueryResult>> {
    Params parameters = params(std::move(positional), std::move(named));
    // Not parsed beforehand: the closed test comes first, even for text that does not parse.
    FfiResult<lang::graph::GraphRows> result =
        read([&](auto& tx) -> Result<lang::graph::GraphRows> {
          VUQ_ASSIGN_OR_RETURN(const auto parsed, graph_queries_->get(query, lang::graph::parse));
          return lang::graph::execute_rows(tx, *parsed, std::as_const(parameters));
        });
    if (!result.ok()) return std::move(result).error();
    return encode_query_rows(result.value().columns, result.value().values);
  });
}

FfiResult<Encoded<FfiQueryResult>> VuqraTransaction::graph_query(
    std::string query, std::vector<FfiPropValue> positional,
    std::optional<FfiMap<FfiPropValue>> named) {
  FfiResult<lang::graph::GraphRows> result =
      run([query = std::move(query), parameters = params(std::move(positional), std::move(named)),
           cache = graph_queries_](auto& batch) -> Result<lang::graph::GraphRows> {
        return out_of_memory_as_error([&]() -> Result<lang::graph::GraphRows> {
          VUQ_ASSIGN_OR_RETURN(const auto parsed, cache->get(query, lang::graph::parse));
          return lang::graph::execute_rows(batch.tx(), *parsed, std::as_const(parameters));
        });
      });
  if (!result.ok()) return std::move(result).error();
  return out_of_memory_as_error([&]() -> FfiResult<Encoded<FfiQueryResult>> {
    return encode_query_rows(result.value().columns, result.value().values);
  });
}

}  // namespace vuqra::ffi
