// Full-text search: the rows of a table whose text in one indexed column best matches a query,
// ranked by BM25 (score descending, ties by primary-key key bytes), filtered and limited.
// Thread-safety: reads only the snapshot it is given; its working maps are private to the call.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/key_successor.h"
#include "core/relational/db/read.h"
#include "core/relational/expr.h"
#include "core/relational/keys.h"
#include "core/relational/query/query.h"
#include "core/relational/row.h"
#include "core/relational/schema.h"
#include "core/relational/search/bm25.h"
#include "core/relational/search/fulltext_index.h"
#include "core/relational/search/fulltext_registry.h"
#include "core/relational/search/scored_row.h"
#include "core/relational/search/text_query.h"
#include "core/relational/search/validated_filter.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra::fulltext {

// InvalidQuery "'{table}.{column}' has no full-text index (create one first)".
VuqError no_text_index(std::string_view table, std::string_view column);
// Corruption "malformed full-text posting" / "malformed term frequency".
VuqError malformed_posting();
VuqError malformed_term_frequency();

// The accumulated score of one candidate row and the query terms it matched (bit min(i, 63)).
struct Candidate {
  double score = 0.0;
  uint64_t mask = 0;
  std::optional<double> length;  // the document length used for it, read once per search
};

// The mask a row must hold under match_all: one bit per term, the 64th shared by the rest.
uint64_t full_match_mask(size_t terms);

// The candidates ranked best first: score descending under the total order of doubles, equal
// scores by key bytes ascending.
std::vector<std::pair<std::string, double>> rank_candidates(
    std::unordered_map<std::string, Candidate>& candidates, bool match_all, size_t terms);

// The postings of one stored term: (primary-key key, term frequency) in key order.
struct TermPostings {
  std::string term;
  std::vector<std::pair<std::string, uint32_t>> postings;
};

// Every stored term that `term` reaches (itself, or each expansion of a prefix) with its
// postings, in ascending term order.
template <StorageReadTx Tx>
Result<std::vector<TermPostings>> read_term_postings(Tx& tx, std::string_view tree,
                                                     const QueryTerm& term) {
  std::string start = term.token;
  if (!term.prefix) start.push_back(kTermEnd);
  const std::optional<std::string> end = prefix_upper_bound(start);
  const Bound upper = end ? Bound(Excluded{*end}) : Bound(Unbounded{});
  std::vector<TermPostings> out;
  for (ScanItem& item : tx.scan(tree, Included{start}, upper)) {
    if (!item.ok()) return std::move(item).error();
    const std::string_view key = item->key;
    const size_t split = key.find(kTermEnd);
    if (split == std::string_view::npos) return malformed_posting();
    const std::optional<uint32_t> tf = decode_count(item->value);
    if (!tf) return malformed_term_frequency();
    const std::string_view stored_term = key.substr(0, split);
    if (out.empty() || out.back().term != stored_term) {
      out.push_back(TermPostings{std::string(stored_term), {}});
    }
    out.back().postings.emplace_back(std::string(key.substr(split + 1)), *tf);
  }
  return out;
}

// At most `limit` hits best first. Checks in order: the column's index (InvalidQuery), the
// filter's columns (SchemaMismatch); then a limit of 0 or a query without terms gives no hits
// and reads nothing more. Rows gone since indexing and rows the filter rejects are skipped
// without counting toward `limit`.
template <StorageReadTx Tx>
Result<std::vector<ScoredRow>> search_text_in(Tx& tx, const TableSchema& schema,
                                              std::string_view column, std::string_view query,
                                              uint64_t limit, bool match_all, const Expr* filter) {
  const std::string& table = schema.name();
  VUQ_ASSIGN_OR_RETURN(std::vector<std::string> columns, fulltext_columns_in(tx, table));
  if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
    return no_text_index(table, column);
  }
  VUQ_ASSIGN_OR_RETURN(std::optional<Query> checked, validated_filter(schema, filter));
  const std::vector<QueryTerm> terms = parse_text_query(query);
  std::vector<ScoredRow> hits;
  if (limit == 0 || terms.empty()) return hits;

  VUQ_ASSIGN_OR_RETURN(IndexStats stats, read_stats(tx, table, column));
  const double avgdl = average_length(stats.documents, stats.total_tokens);
  const std::string_view postings_tree = postings_table(table, column);
  const std::string_view docs_tree = docs_table(table, column);

  std::unordered_map<std::string, Candidate> candidates;
  for (size_t i = 0; i < terms.size(); ++i) {
    VUQ_ASSIGN_OR_RETURN(std::vector<TermPostings> expanded,
                         read_term_postings(tx, postings_tree, terms[i]));
    const uint64_t bit = uint64_t{1} << std::min<size_t>(i, 63);
    for (const TermPostings& term : expanded) {
      const double idf = bm25_idf(stats.documents, term.postings.size());
      for (const auto& [pk_key, tf] : term.postings) {
        Candidate& candidate = candidates[pk_key];
        if (!candidate.length) {
          VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored, tx.get(docs_tree, pk_key));
          const std::optional<uint32_t> dl = stored ? decode_count(*stored) : std::nullopt;
          candidate.length = dl ? static_cast<double>(*dl) : avgdl;
        }
        candidate.score = candidate.score + bm25_contribution(idf, tf, *candidate.length, avgdl);
        candidate.mask |= bit;
      }
    }
  }

  const ColumnKind pk_kind = schema.primary_key_column().kind;
  for (const auto& [pk_key, score] : rank_candidates(candidates, match_all, terms.size())) {
    VUQ_ASSIGN_OR_RETURN(PropValue pk, decode_sortable(pk_kind, pk_key));
    VUQ_ASSIGN_OR_RETURN(std::optional<Row> row, get_in(tx, schema, pk));
    if (!row) continue;
    if (checked && !checked->matches(schema, *row)) continue;
    hits.push_back(ScoredRow{std::move(*row), score});
    if (hits.size() == limit) break;
  }
  return hits;
}

}  // namespace vuqra::fulltext
