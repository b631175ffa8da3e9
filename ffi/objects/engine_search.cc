// The search methods of the database handle: index writes through VuqraEngine::write (the flag
// test, the read lock, the closed test, one storage write transaction), listings and searches
// through VuqraEngine::read on one snapshot; results become boundary records after the lock is
// released. The searches build their filter before anything else, so a refused filter is
// reported whatever the database's state; a failed allocation while searching is the query's
// InvalidQuery (query_out_of_memory).
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/relational/fulltext/fulltext_registry.h"
#include "core/relational/search/fulltext_lifecycle.h"
#include "core/relational/search/vector_lifecycle.h"
#include "core/relational/txn/views.h"
#include "ffi/convert/build_expr.h"
#include "ffi/convert/graph_records.h"
#include "ffi/convert/hit_encoding.h"
#include "ffi/convert/search_records.h"
#include "ffi/convert/value_encoding.h"
#include "ffi/objects/engine.h"
#include "ffi/runtime/error.h"

namespace vuqra::ffi {
namespace {

// Turns the rows of a text search into the boundary encoding, or passes the error on. It is called
// on what read returned, so the encoding runs with the read transaction already finished.
FfiResult<Encoded<Sequence<FfiScoredRow>>> hits_to_ffi(FfiResult<std::vector<ScoredRow>> hits) {
  if (!hits.ok()) return std::move(hits).error();
  return encode_scored_rows(*hits);
}

// Gives the search a pointer into the optional, or null when there is no filter. The optional must
// outlive the search: both callers keep it as a local of the method, and a temporary would leave
// the pointer dangling.
const Expr* filter_ptr(const std::optional<Expr>& filter) { return filter ? &*filter : nullptr; }

}  // namespace

FfiResult<bool> VuqraEngine::create_fulltext_index(std::string table, std::string column) const {
  return write(
      [&](auto& batch) { return fulltext::create_fulltext_index_in(batch.tx(), table, column); });
}

FfiResult<bool> VuqraEngine::drop_fulltext_index(std::string table, std::string column) const {
  return write(
      [&](auto& batch) { return fulltext::drop_fulltext_index_in(batch.tx(), table, column); });
}

FfiResult<std::vector<std::string>> VuqraEngine::list_fulltext_indexes(std::string table) const {
  // The column names are already strings, a type the boundary takes as it is, so no conversion
  // follows.
  return read([&](auto& tx) { return fulltext::fulltext_columns_in(tx, table); });
}

FfiResult<bool> VuqraEngine::create_vector_index(std::string table, std::string column,
                                                 FfiVectorMetric metric, uint32_t m,
                                                 uint32_t ef_construction) const {
  // Converted before write is entered, so that only the index work runs under the lock.
  const ann::VectorMetric core_metric = metric_from_ffi(metric);
  return write([&](auto& batch) {
    // The core takes the metric last, while this method takes it third. m and ef_construction are
    // widened from 32 to 64 bits, which cannot change them, and no range is tested here: an m of 0
    // reaches ann::create_in as 0.
    return ann::create_in(batch.tx(), table, column, uint64_t{m}, uint64_t{ef_construction},
                          core_metric);
  });
}

FfiResult<bool> VuqraEngine::drop_vector_index(std::string table, std::string column) const {
  return write([&](auto& batch) { return ann::drop_in(batch.tx(), table, column); });
}

FfiResult<std::vector<FfiVectorIndexInfo>> VuqraEngine::list_vector_indexes(
    std::string table) const {
  // The macro returns read's error from the method, so the conversion below sees only a successful
  // list.
  VUQ_ASSIGN_OR_RETURN(std::vector<ann::VectorIndexInfo> infos,
                       read([&](auto& tx) { return ann::list_in(tx, table); }));
  return map_to_ffi<FfiVectorIndexInfo>(std::move(infos), vector_index_info_to_ffi);
}

FfiResult<Encoded<Sequence<FfiScoredRow>>> VuqraEngine::search_text(
    std::string table, std::string column, std::string query, uint32_t limit, bool match_all,
    std::vector<FfiExprNode> filter) const {
  VUQ_ASSIGN_OR_RETURN(std::optional<Expr> expr, build_expr(std::move(filter)));
  // The wrapper covers the search and the encoding of its hits, since hits_to_ffi runs inside it.
  // Building the filter above stays outside, so an allocation failing there is not turned into a
  // query error here.
  return out_of_memory_as_error([&] {
    return hits_to_ffi(read([&](auto& tx) {
      // The lambda borrows table, column, query and expr from the enclosing method, all of which
      // stay alive until read returns.
      return RelReadView(tx).search_text(table, column, query, uint64_t{limit}, match_all,
                                         filter_ptr(expr));
    }));
  });
}

FfiResult<Encoded<Sequence<FfiScoredRow>>> VuqraEngine::search_vector(
    std::string table, std::string column, std::vector<float> vector, uint32_t limit,
    FfiVectorMetric metric, std::vector<FfiExprNode> filter, bool exact,
    std::optional<uint32_t> ef_search) const {
  VUQ_ASSIGN_OR_RETURN(std::optional<Expr> expr, build_expr(std::move(filter)));
  VectorSearchOptions options;
  // Without a value the option keeps the default of VectorSearchOptions. A given 0 is passed on as
  // 0 and not taken for absent.
  if (ef_search) options.ef_search = uint64_t{*ef_search};
  options.exact = exact;
  const ann::VectorMetric core_metric = metric_from_ffi(metric);
  // The return type is written out because the exits differ: an error on one path and a converted
  // result on the other.
  return out_of_memory_as_error([&]() -> FfiResult<Encoded<Sequence<FfiScoredRow>>> {
    FfiResult<VectorHits> hits = read([&](auto& tx) {
      // The span borrows the vector parameter, so the query's floats are not copied; the parameter
      // outlives the search.
      return RelReadView(tx).search_vector_hits_with(table, column, std::span<const float>(vector),
                                                     uint64_t{limit}, core_metric, filter_ptr(expr),
                                                     options);
    });
    if (!hits.ok()) return std::move(hits).error();
    // Encoding vector hits can itself fail, unlike the encoding in hits_to_ffi, so its core result
    // goes through to_ffi_result to turn such an error into a boundary one.
    return to_ffi_result(encode_vector_hits(*hits));
  });
}

}  // namespace vuqra::ffi
