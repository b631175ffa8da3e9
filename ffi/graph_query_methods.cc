// The `graph_query` methods of the database and of the explicit transaction: parameters built
// from the boundary's positional list and named map, the read-only query run on a snapshot of the
// last commit (database) or on the transaction's write transaction (transaction), the tabular
// result written straight into the boundary encoding after the engine lock (or the worker) is
// left. Texts are parsed once per database and kept (GraphQueryCache).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lang/graph/view_graph.h"
#include "ffi/engine.h"
#include "ffi/lang.h"
#include "ffi/transaction.h"

namespace vuqra::ffi {

FfiResult<Encoded<FfiQueryResult>> VuqraEngine::graph_query(
    std::string query, std::vector<FfiPropValue> positional,
    std::optional<FfiMap<FfiPropValue>> named) const {
  Params parameters = params(std::move(positional), std::move(named));
  // Not parsed beforehand: the closed test comes first, even for text that does not parse.
  FfiResult<QueryResult> result = read([&](auto& tx) -> Result<QueryResult> {
    VUQ_ASSIGN_OR_RETURN(const auto parsed, graph_queries_->get(query, lang::graph::parse));
    return lang::graph::execute(tx, *parsed, std::as_const(parameters));
  });
  if (!result.ok()) return std::move(result).error();
  return encode_query_result(result.value());
}

FfiResult<Encoded<FfiQueryResult>> VuqraTransaction::graph_query(
    std::string query, std::vector<FfiPropValue> positional,
    std::optional<FfiMap<FfiPropValue>> named) {
  FfiResult<QueryResult> result =
      run([query = std::move(query), parameters = params(std::move(positional), std::move(named)),
           cache = graph_queries_](auto& batch) -> Result<QueryResult> {
        VUQ_ASSIGN_OR_RETURN(const auto parsed, cache->get(query, lang::graph::parse));
        return lang::graph::execute(batch.tx(), *parsed, std::as_const(parameters));
      });
  if (!result.ok()) return std::move(result).error();
  return encode_query_result(result.value());
}

}  // namespace vuqra::ffi
