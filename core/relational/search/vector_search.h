// Vector search: the `limit` rows nearest to a query vector in one List or Bytes column, best
// first. It answers through the column's vector index when one fits the metric, and otherwise (or
// when asked to) by an exact scan that reads only the vector column and the filter's columns of
// each row. Either way each hit's score is computed exactly from the stored value.
// Thread-safety: read-only, on the thread holding the snapshot.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/relational/ann/vector_column.h"
#include "core/relational/ann/vector_metric.h"
#include "core/relational/ann/vector_of.h"
#include "core/relational/query/plan.h"
#include "core/relational/query/query.h"
#include "core/relational/rows/expr.h"
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/schema.h"
#include "core/relational/search/ann_search.h"
#include "core/relational/search/record_hit.h"
#include "core/relational/search/scored_row.h"
#include "core/relational/search/validated_filter.h"
#include "core/relational/search/vector_score.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

struct VectorSearchOptions {
  std::optional<uint64_t> ef_search;  // beam width of the approximate road
  bool exact = false;                 // scan even when an index could answer
};

// `filter` is optional (nullptr): a row must satisfy it to be a hit.
template <StorageReadTx Tx>
Result<VectorHits> search_vector_hits_in(Tx& tx, const TableSchema& schema,
                                         std::string_view column, std::span<const float> query,
                                         uint64_t limit, ann::VectorMetric metric,
                                         const Expr* filter, VectorSearchOptions options);

// search_vector_hits_in with every hit a row.
template <StorageReadTx Tx>
Result<std::vector<ScoredRow>> search_vector_in(Tx& tx, const TableSchema& schema,
                                                std::string_view column,
                                                std::span<const float> query, uint64_t limit,
                                                ann::VectorMetric metric, const Expr* filter,
                                                VectorSearchOptions options);

// ---- Implementation ------------------------------------------------------------------------

namespace vector_search_detail {

// One row held by the exact scan.
struct Candidate {
  Row row;
  double key;    // ranking key, higher is better
  uint64_t seq;  // position in the scan: ties keep the row met first
  double score;
};

// Whether `a` ranks before `b`: higher key (IEEE total order), then earlier in the scan.
inline bool better(const Candidate& a, const Candidate& b) {
  if (const auto c = total_order(a.key, b.key); c != 0) return c > 0;
  return a.seq < b.seq;
}

template <StorageReadTx Tx>
Result<std::vector<ScoredRow>> exact_scan(Tx& tx, const TableSchema& schema,
                                          std::string_view column, std::span<const float> query,
                                          uint64_t limit, ann::VectorMetric metric,
                                          const Query& rows) {
  const double norm = query_norm(query);
  // The vector is read straight out of each record; the reader decodes only what the filter
  // needs, and the vector column is decoded as a value only when the record does not hold a
  // vector there in the form read_vector_column reads (then with the decoder's outcome).
  RowReader reader(schema, query_columns(rows));
  const std::string_view vector_name[] = {column};
  RowReader vector_reader(schema, vector_name);
  // A max-heap by rank: its top is the worst row held.
  std::vector<Candidate> heap;
  const auto worse_on_top = [](const Candidate& a, const Candidate& b) { return better(a, b); };
  uint64_t seq = 0;
  std::vector<float> vector;
  const Status walked = for_each_candidate(
      tx, schema, plan(schema, rows.filter), reader, [] { return kEveryCandidate; },
      [&](vuqra::Candidate& c) -> Result<bool> {
        if (!rows.matches(schema, c.row())) return true;
        const uint64_t position = seq++;
        const std::string_view* record = c.record();
        if (!record || !ann::read_vector_column(*record, column, vector)) {
          const Row* row = &c.row();
          if (record) {
            VUQ_ASSIGN_OR_RETURN(row, c.read_with(vector_reader));
          }
          const auto value = row->values.find(column);
          if (value == row->values.end()) return true;
          if (!ann::vector_into(value->second, vector)) return true;
        }
        if (vector.size() != query.size()) {
          return VuqError::invalid_query(
              fmt::format("row {} has a {}-dimensional vector, the query has {}",
                          c.row().pk.debug(), vector.size(), query.size()));
        }
        const std::optional<VectorScore> scored = score(metric, vector, query, norm);
        if (!scored) return true;
        Candidate next{Row{}, scored->key, position, scored->score};
        // A row that would be pushed and popped straight away is never materialised.
        if (heap.size() >= limit && !better(next, heap.front())) return true;
        VUQ_ASSIGN_OR_RETURN(next.row, c.take());
        heap.push_back(std::move(next));
        std::push_heap(heap.begin(), heap.end(), worse_on_top);
        if (heap.size() > limit) {
          std::pop_heap(heap.begin(), heap.end(), worse_on_top);
          heap.pop_back();
        }
        return true;
      });
  VUQ_TRY(walked);
  std::sort(heap.begin(), heap.end(), better);
  std::vector<ScoredRow> out;
  out.reserve(heap.size());
  for (Candidate& c : heap) out.push_back(ScoredRow{std::move(c.row), c.score});
  return out;
}

}  // namespace vector_search_detail

template <StorageReadTx Tx>
Result<VectorHits> search_vector_hits_in(Tx& tx, const TableSchema& schema,
                                         std::string_view column, std::span<const float> query,
                                         uint64_t limit, ann::VectorMetric metric,
                                         const Expr* filter, VectorSearchOptions options) {
  const ColumnSchema* col = schema.column(column);
  if (col == nullptr) return unknown_column(schema, column);
  if (col->kind != ColumnKind::List && col->kind != ColumnKind::Bytes) {
    return VuqError::schema_mismatch(
        schema.name(),
        fmt::format("vector search needs a List or Bytes column; '{}' isn't one", column));
  }
  if (query.empty()) return VuqError::invalid_query("the query vector is empty");
  VUQ_ASSIGN_OR_RETURN(std::optional<Query> validated, validated_filter(schema, filter));
  if (limit == 0) return VectorHits(std::vector<ScoredRow>());
  if (!options.exact) {
    VUQ_ASSIGN_OR_RETURN(std::optional<std::vector<RecordHit>> answer,
                         ann::search_records_in(tx, schema, column, query, limit, metric,
                                                validated ? &*validated : nullptr,
                                                options.ef_search));
    if (answer) return VectorHits(std::move(*answer));
  }
  VUQ_ASSIGN_OR_RETURN(std::vector<ScoredRow> scanned,
                       vector_search_detail::exact_scan(tx, schema, column, query, limit, metric,
                                                        validated ? *validated : Query()));
  return VectorHits(std::move(scanned));
}

template <StorageReadTx Tx>
Result<std::vector<ScoredRow>> search_vector_in(Tx& tx, const TableSchema& schema,
                                                std::string_view column,
                                                std::span<const float> query, uint64_t limit,
                                                ann::VectorMetric metric, const Expr* filter,
                                                VectorSearchOptions options) {
  VUQ_ASSIGN_OR_RETURN(
      VectorHits hits,
      search_vector_hits_in(tx, schema, column, query, limit, metric, filter, options));
  if (std::vector<ScoredRow>* rows = std::get_if<std::vector<ScoredRow>>(&hits)) {
    return std::move(*rows);
  }
  return scored_rows_of(std::move(std::get<std::vector<RecordHit>>(hits)));
}

}  // namespace vuqra
