// The approximate road of vector search: the column's HNSW index proposes rows, which are re-read,
// filtered and scored exactly. It gives no answer (and the caller scans) when the index is missing,
// built for another metric, empty, cannot reach every vector it holds within a walk shorter than
// the beam, or cannot find enough rows that pass the filter.
// Thread-safety: read-only, on the thread holding the snapshot.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/relational/ann/distance_memo.h"
#include "core/relational/ann/flat_table.h"
#include "core/relational/ann/hnsw.h"
#include "core/relational/ann/vector_column.h"
#include "core/relational/ann/vector_metric.h"
#include "core/relational/ann/vector_of.h"
#include "core/relational/query/plan.h"
#include "core/relational/query/query.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/schema.h"
#include "core/relational/search/record_hit.h"
#include "core/relational/search/scored_row.h"
#include "core/relational/search/vector_score.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra::ann {

// The beam width without ef_search: four candidates per wanted hit, and never below this.
inline constexpr uint64_t kMinDefaultEf = 64;
inline constexpr uint64_t kEfPerHit = 4;
// A filtered search that finds too few hits widens ef this many times over, while ef is at
// most kMaxWidenedFromEf and below the index's vector count; then the caller scans exactly.
inline constexpr uint64_t kEfGrowth = 4;
inline constexpr uint64_t kMaxWidenedFromEf = 16383;

// The beam width of a search for `limit` hits.
inline uint64_t beam_width(uint64_t limit, std::optional<uint64_t> ef_search) {
  uint64_t ef = 0;
  if (ef_search) {
    ef = *ef_search;
  } else {
    const uint64_t wide = limit > std::numeric_limits<uint64_t>::max() / kEfPerHit
                              ? std::numeric_limits<uint64_t>::max()
                              : limit * kEfPerHit;
    ef = std::max(wide, kMinDefaultEf);
  }
  return std::max<uint64_t>({ef, limit, 1});
}

// The best `limit` rows by the index, best first, as their stored records, or none when the
// index cannot answer. `filter` is the validated filter, or nullptr. InvalidQuery when the index
// is usable for the metric but holds vectors of another dimension than the query.
template <StorageReadTx Tx>
Result<std::optional<std::vector<RecordHit>>> search_records_in(
    Tx& tx, const TableSchema& schema, std::string_view column, std::span<const float> query,
    uint64_t limit, VectorMetric metric, const Query* filter, std::optional<uint64_t> ef_search) {
  using Answer = std::optional<std::vector<RecordHit>>;
  VUQ_ASSIGN_OR_RETURN(std::optional<Hnsw> index, Hnsw::load(tx, schema.name(), column));
  if (!index) return Answer();
  const AnnMeta& meta = index->ann_meta();
  if (index->vector_metric() != metric || meta.count == 0) return Answer();
  if (query.size() != meta.dim) {
    return VuqError::invalid_query(
        fmt::format("vector index '{}' holds {}-dimensional vectors, the query has {}",
                    index->label(), meta.dim, query.size()));
  }
  const std::optional<std::vector<float>> prepared = index->prepare(query);
  if (!prepared) return Answer(std::vector<RecordHit>());
  const double norm = query_norm(query);
  const ColumnKind pk_kind = schema.primary_key_column().kind;

  // Proposed rows are read in place: only the filter's columns are decoded, the vector is read
  // straight out of the record, and a row is decoded whole only when it is among the hits
  // returned. Most rows of a selective filter fail it, so their vectors are never copied. Every
  // load walks the whole record with decode_row's checks, so the columns asked for change no
  // error.
  const std::string_view vector_column[] = {column};
  std::optional<RowReader> filter_reader;
  if (filter != nullptr) filter_reader.emplace(schema, query_columns(*filter));
  RowReader vector_reader(schema, vector_column);
  struct Hit {
    double key;
    std::string pk;
    PropValue pk_value;
    // The record, kept only while the hit ranked among the best `limit` met so far; a returned
    // hit without one is read again at the end.
    std::optional<std::string> record;
    double score;
  };
  // The keys of the best `limit` hits met so far, worst on top: a hit that ranks below all of
  // them cannot be returned, and its record is not copied.
  std::vector<double> best_keys;
  const auto worse_first = [](double a, double b) { return total_order(a, b) > 0; };
  auto may_be_returned = [&](double key) {
    if (best_keys.size() < limit) {
      best_keys.push_back(key);
      std::push_heap(best_keys.begin(), best_keys.end(), worse_first);
      return true;
    }
    if (total_order(key, best_keys.front()) < 0) return false;
    std::pop_heap(best_keys.begin(), best_keys.end(), worse_first);
    best_keys.back() = key;
    std::push_heap(best_keys.begin(), best_keys.end(), worse_first);
    return true;
  };
  // Filters and scores one proposed row from its record: its hit, or none when the row fails
  // the filter, holds no vector or cannot be scored.
  std::vector<float> vector;
  auto examine = [&](const std::string& pk, PropValue pk_value,
                     std::string_view record) -> Result<std::optional<Hit>> {
    if (filter_reader) {
      VUQ_TRY(filter_reader->load(pk, record));
      if (!filter->matches(schema, filter_reader->row())) return std::optional<Hit>();
    }
    // The vector straight from the record when the record is intact and holds one in the form
    // read_vector_column reads; otherwise the column decoded, with the decoder's outcome.
    if (!read_vector_column(record, column, vector)) {
      VUQ_TRY(vector_reader.load(pk, record));
      const Row& row = vector_reader.row();
      const auto value = row.values.find(column);
      if (value == row.values.end()) return std::optional<Hit>();
      if (!vector_into(value->second, vector)) return std::optional<Hit>();
    }
    const std::optional<VectorScore> scored = score(metric, vector, query, norm);
    if (!scored) return std::optional<Hit>();
    std::optional<std::string> kept;
    if (may_be_returned(scored->key)) kept.emplace(record);
    return std::optional<Hit>(
        Hit{scored->key, pk, std::move(pk_value), std::move(kept), scored->score});
  };
  // A filtered search may widen and propose the same rows again. All attempts read one
  // snapshot, so a row's verdict stands: each row is examined once and its verdict (its place in
  // `found`, or kNoHit) remembered; each attempt still searches afresh and builds a fresh list.
  constexpr uint32_t kNoHit = std::numeric_limits<uint32_t>::max();
  constexpr uint32_t kPending = kNoHit - 1;
  // What examining one proposed row gave, beside kNoHit and a place in `found`: the row was not
  // met (absent, or the read failed before it), or examining it failed (its error in `failures`).
  constexpr uint32_t kNotMet = kNoHit - 2;
  constexpr uint32_t kFailed = kNoHit - 3;
  FlatTable<std::string, uint32_t, BytesHash> verdicts;
  std::vector<Hit> found;
  std::vector<uint32_t> hits;
  std::vector<size_t> to_read;  // positions in pks of the rows this attempt examines
  std::vector<std::string_view> keys;
  std::vector<uint32_t> outcomes;  // per row read, in the order of to_read
  std::vector<std::pair<size_t, VuqError>> failures;
  // Only a filtered search searches more than once.
  DistanceMemo memo;
  memo.allow_dense_below(meta.next_id);
  DistanceMemo* const reused = filter != nullptr ? &memo : nullptr;
  uint64_t ef = beam_width(limit, ef_search);
  while (true) {
    VUQ_ASSIGN_OR_RETURN(const std::vector<std::string> pks,
                         index->search(tx, *prepared, static_cast<size_t>(ef), reused));
    // The rows not judged before are read together; a row proposed twice in one attempt is
    // examined twice without a filter, and once (its verdict then reused) with one.
    to_read.clear();
    keys.clear();
    for (size_t i = 0; i < pks.size(); ++i) {
      if (filter != nullptr) {
        const auto [verdict, fresh] = verdicts.insert(pks[i]);
        if (!fresh) continue;
        *verdict = kPending;
      }
      to_read.push_back(i);
      keys.push_back(pks[i]);
    }
    // The rows are met in ascending k, so hits join `found` in the order the rows were
    // proposed.
    outcomes.assign(to_read.size(), kNotMet);
    failures.clear();
    const Status read =
        visit_points(tx, schema.tree_name(), keys, [&](size_t k, std::string_view record) {
          Result<PropValue> pk_value = decode_sortable(pk_kind, keys[k]);
          if (!pk_value.ok()) {
            outcomes[k] = kFailed;
            failures.emplace_back(k, std::move(pk_value).error());
            return;
          }
          Result<std::optional<Hit>> hit = examine(pks[to_read[k]], std::move(*pk_value), record);
          if (!hit.ok()) {
            outcomes[k] = kFailed;
            failures.emplace_back(k, std::move(hit).error());
          } else if (*hit) {
            outcomes[k] = static_cast<uint32_t>(found.size());
            found.push_back(std::move(**hit));
          } else {
            outcomes[k] = kNoHit;
          }
        });
    // Outcomes in the order the rows were proposed, as if each had been read in turn: the first
    // error wins, a read error after the rows judged before it.
    hits.clear();
    size_t next = 0;
    for (size_t i = 0; i < pks.size(); ++i) {
      uint32_t verdict = kNoHit;
      if (next < to_read.size() && to_read[next] == i) {
        const size_t k = next++;
        const uint32_t o = outcomes[k];
        if (o == kNotMet && read.ok()) {
          // A row that is gone gives no hit, but its key must still decode.
          VUQ_TRY(decode_sortable(pk_kind, pks[i]));
        }
        if (o == kFailed) {
          for (auto& [at, error] : failures) {
            if (at == k) return std::move(error);
          }
        }
        if (o == kNotMet && !read.ok()) return read.error();
        if (o != kNotMet) verdict = o;
        if (filter != nullptr) *verdicts.insert(pks[i]).first = verdict;
      } else {
        verdict = *verdicts.find(pks[i]);
      }
      if (verdict != kNoHit) hits.push_back(verdict);
    }
    VUQ_TRY(read);
    // A walk that returns fewer keys than ef has met every node it can reach from the entry
    // point. That is the whole index only when it returned as many keys as the index holds:
    // copies of one vector, and graphs under Dot, can leave nodes that no list leads to, and
    // rows among them would be missing from the answer, so the scan answers instead.
    if (pks.size() < ef) {
      if (pks.size() < meta.count) return Answer();
      break;
    }
    if (filter == nullptr || hits.size() >= limit) break;
    if (ef >= meta.count || ef > kMaxWidenedFromEf) return Answer();
    ef *= kEfGrowth;
  }
  std::sort(hits.begin(), hits.end(), [&](uint32_t a, uint32_t b) {
    if (const auto c = total_order(found[a].key, found[b].key); c != 0) return c > 0;
    return found[a].pk < found[b].pk;
  });
  if (hits.size() > limit) hits.resize(static_cast<size_t>(limit));
  std::vector<RecordHit> out;
  out.reserve(hits.size());
  for (const uint32_t at : hits) {
    // Copied, not moved: a row proposed twice in one attempt is listed twice.
    const Hit& hit = found[at];
    std::optional<Result<RecordHit>> returned;
    if (hit.record) {
      returned.emplace(record_hit_of(hit.pk_value, *hit.record, hit.score));
    } else {
      // Read again from the same snapshot: the same record.
      VUQ_TRY(visit_point(tx, schema.tree_name(), hit.pk, [&](std::string_view record) {
        returned.emplace(record_hit_of(hit.pk_value, record, hit.score));
      }));
    }
    if (!returned)
      return VuqError::backend(fmt::format("row of vector index '{}' vanished", index->label()));
    VUQ_ASSIGN_OR_RETURN(RecordHit kept, std::move(*returned));
    out.push_back(std::move(kept));
  }
  return Answer(std::move(out));
}

// search_records_in with the rows decoded.
template <StorageReadTx Tx>
Result<std::optional<std::vector<ScoredRow>>> search_in(
    Tx& tx, const TableSchema& schema, std::string_view column, std::span<const float> query,
    uint64_t limit, VectorMetric metric, const Query* filter, std::optional<uint64_t> ef_search) {
  VUQ_ASSIGN_OR_RETURN(
      std::optional<std::vector<RecordHit>> hits,
      search_records_in(tx, schema, column, query, limit, metric, filter, ef_search));
  if (!hits) return std::optional<std::vector<ScoredRow>>();
  VUQ_ASSIGN_OR_RETURN(std::vector<ScoredRow> rows, scored_rows_of(std::move(*hits)));
  return std::optional<std::vector<ScoredRow>>(std::move(rows));
}

}  // namespace vuqra::ann
