// Full-text search: the rows of a table whose text in one indexed column best matches a query,
// ranked by BM25 (score descending, ties by primary-key key bytes), filtered and limited.
// Thread-safety: reads only the snapshot it is given; its working state is private to the call.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/key_successor.h"
#include "core/relational/db/read.h"
#include "core/relational/fulltext/bm25.h"
#include "core/relational/fulltext/flat_postings_cache.h"
#include "core/relational/fulltext/flat_rank.h"
#include "core/relational/fulltext/fulltext_index.h"
#include "core/relational/fulltext/fulltext_registry.h"
#include "core/relational/fulltext/index_meta_memo.h"
#include "core/relational/fulltext/length_cursor.h"
#include "core/relational/fulltext/length_reader.h"
#include "core/relational/fulltext/length_table.h"
#include "core/relational/fulltext/length_table_cache.h"
#include "core/relational/fulltext/rank_order.h"
#include "core/relational/fulltext/text_query.h"
#include "core/relational/query/query.h"
#include "core/relational/rows/expr.h"
#include "core/relational/rows/row.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema.h"
#include "core/relational/search/scored_row.h"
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

// One posting: where its primary-key key lies in QueryPostings::keys, and its term frequency.
struct Posting {
  size_t key_at = 0;
  uint32_t key_size = 0;
  uint32_t tf = 0;
};

// The postings of one stored term reached by query term `term_index` (the term itself, or one
// expansion of a prefix), in primary-key key order, with the term's idf.
struct TermList {
  size_t term_index = 0;
  double idf = 0.0;
  std::vector<Posting> postings;
};

// Everything a search reads of the postings tree: the lists in scoring order (query term order,
// then expanded terms in ascending byte order) and their keys back to back.
struct QueryPostings {
  std::string keys;
  std::vector<TermList> lists;

  std::string_view key_of(const Posting& p) const {
    return std::string_view(keys).substr(p.key_at, p.key_size);
  }
};

// Every candidate scored in full and sorted; with `match_all` only those matching every term.
// Lengths are read once per candidate, in key order.
Result<std::vector<RankedKey>> rank_all(const QueryPostings& postings, size_t terms, bool match_all,
                                        double avgdl, LengthReader& lengths);

// The best `limit` candidates, the same keys and scores as the first `limit` of rank_all, found
// with a bounded heap. The `limit` candidates of highest score bound are scored first, so that
// the heap holds a k-th score at once; then, in key order, a candidate whose best possible score
// is below the current k-th is dropped without reading its length (one equal to it is read).
Result<std::vector<RankedKey>> rank_top(const QueryPostings& postings, size_t terms, bool match_all,
                                        uint64_t limit, double avgdl, LengthReader& lengths);

// Appends one query term's postings to `out`: one list per stored term it reaches.
template <StorageReadTx Tx>
Status read_term_postings(Tx& tx, std::string_view tree, const QueryTerm& term, size_t term_index,
                          uint64_t documents, QueryPostings& out) {
  std::string start = term.token;
  if (!term.prefix) start.push_back(kTermEnd);
  const std::optional<std::string> end = prefix_upper_bound(start);
  const Bound upper = end ? Bound(Excluded{*end}) : Bound(Unbounded{});
  const size_t first = out.lists.size();
  std::string current;
  for (ScanItem& item : tx.scan(tree, Included{start}, upper)) {
    if (!item.ok()) return std::move(item).error();
    const std::string_view key = item->key;
    const size_t split = key.find(kTermEnd);
    if (split == std::string_view::npos) return malformed_posting();
    const std::optional<uint32_t> tf = decode_count(item->value);
    if (!tf) return malformed_term_frequency();
    const std::string_view stored_term = key.substr(0, split);
    // An exact term reaches one stored term only.
    if (out.lists.size() == first || (term.prefix && current != stored_term)) {
      current = stored_term;
      out.lists.push_back(TermList{term_index, 0.0, {}});
    }
    const std::string_view pk_key = key.substr(split + 1);
    out.lists.back().postings.push_back(
        Posting{out.keys.size(), static_cast<uint32_t>(pk_key.size()), *tf});
    out.keys.append(pk_key);
  }
  for (size_t i = first; i < out.lists.size(); ++i) {
    out.lists[i].idf = bm25_idf(documents, out.lists[i].postings.size());
  }
  return ok_status();
}

// Reads the rows of `ranked` in order until `limit` hits; a row that is gone or that the filter
// rejects is skipped. `complete` tells whether every ranked key yielded its row. A ranked key is
// the table key itself (the postings hold it as stored), so each row is read under those bytes
// and decoded from the engine's own straight into its place among the hits; the key is still
// decoded first, for the row's primary key and for the error a key of another kind gives. The
// rows still needed are read together (visit_points), a few at a time, so that no more rows are
// read than hits can still be taken. Each candidate's hit is made before its row is read (the
// key decoded straight into it), and the few whose rows are gone are dropped afterwards.
template <StorageReadTx Tx>
Result<std::vector<ScoredRow>> rows_of(Tx& tx, const TableSchema& schema,
                                       const std::vector<RankedKey>& ranked, uint64_t limit,
                                       const Query* filter, bool& complete) {
  constexpr size_t kBatch = 16;
  const ColumnKind pk_kind = schema.primary_key_column().kind;
  std::vector<ScoredRow> hits;
  hits.reserve(static_cast<size_t>(std::min<uint64_t>(limit, ranked.size())));
  complete = true;
  std::array<std::string_view, kBatch> keys;
  size_t next = 0;
  while (next < ranked.size() && hits.size() < limit) {
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(kBatch, limit - hits.size()));
    const size_t before = hits.size();
    size_t n = 0;
    std::optional<VuqError> bad_key;
    for (; n < wanted && next < ranked.size(); ++next) {
      const RankedKey& candidate = ranked[next];
      Result<PropValue> pk = decode_sortable(pk_kind, candidate.key);
      if (!pk.ok()) {
        bad_key = std::move(pk).error();
        break;
      }
      // A Str key holding 0x00 before its end decodes, yet no row key can hold it.
      const std::string* text = pk->as_str();
      if (text != nullptr && text->find(kSortableStrTerminator) != std::string::npos) {
        complete = false;
        continue;
      }
      ScoredRow& hit = hits.emplace_back();
      hit.row.pk = std::move(pk).value();
      hit.score = candidate.score;
      keys[n] = candidate.key;
      ++n;
    }
    std::array<bool, kBatch> found{};
    size_t read = 0;
    VUQ_TRY(read_detail::decode_rows_at(tx, schema, std::span(keys).first(n),
                                        [&](size_t i, ColumnMap values) {
                                          hits[before + i].row.values = std::move(values);
                                          found[i] = true;
                                          ++read;
                                        }));
    if (bad_key) return std::move(*bad_key);
    if (read < n) {
      complete = false;  // rows gone since indexing
      size_t kept = before;
      for (size_t i = 0; i < n; ++i) {
        if (!found[i]) continue;
        if (kept != before + i) hits[kept] = std::move(hits[before + i]);
        ++kept;
      }
      hits.erase(hits.begin() + static_cast<std::ptrdiff_t>(kept), hits.end());
    }
    if (filter != nullptr) {
      const auto rejected = std::remove_if(
          hits.begin() + static_cast<std::ptrdiff_t>(before), hits.end(),
          [&](const ScoredRow& hit) { return !filter->matches(schema, hit.row); });
      if (rejected != hits.end()) complete = false;
      hits.erase(rejected, hits.end());
    }
  }
  return hits;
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
  // An unchanged "meta" holds the registry and statistics read last time.
  const std::optional<TreeVersion> meta = meta_version(tx);
  IndexMetaMemo& memo = IndexMetaMemo::of_thread();
  const IndexMeta* known = meta ? memo.find(*meta, table, column) : nullptr;
  if (known == nullptr) {
    VUQ_ASSIGN_OR_RETURN(std::vector<std::string> columns, fulltext_columns_in(tx, table));
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
      return no_text_index(table, column);
    }
  }
  VUQ_ASSIGN_OR_RETURN(std::optional<Query> checked, validated_filter(schema, filter));
  const std::vector<QueryTerm> terms = parse_text_query(query);
  if (limit == 0 || terms.empty()) return std::vector<ScoredRow>();

  IndexMeta index;
  if (known != nullptr) {
    index = *known;
  } else {
    VUQ_ASSIGN_OR_RETURN(index.stats, read_stats(tx, table, column));
    index.postings_tree = postings_table(table, column);
    index.docs_tree = docs_table(table, column);
    if (meta) memo.keep(*meta, table, column, index);
  }
  const IndexStats& stats = index.stats;
  const std::string_view postings_tree = index.postings_tree;
  const std::string_view docs_tree = index.docs_tree;
  const Query* row_filter = checked ? &*checked : nullptr;
  const double avgdl = average_length(stats.documents, stats.total_tokens);
  // The index's flat postings serve this snapshot when its terms decoded; else storage is read.
  if (std::shared_ptr<const FlatPostings> flat = flat_postings_for(
          tx, postings_tree, docs_tree, FlatPostingsCache::global(), LengthTableCache::global())) {
    if (std::optional<std::vector<FlatList>> lists = flat_lists(*flat, terms, stats.documents)) {
      bool complete = false;
      if (row_filter == nullptr) {
        const std::vector<RankedKey> top =
            flat_rank_top(*flat, *lists, terms.size(), match_all, limit, avgdl);
        VUQ_ASSIGN_OR_RETURN(std::vector<ScoredRow> hits,
                             rows_of(tx, schema, top, limit, nullptr, complete));
        if (complete) return hits;
      }
      return rows_of(tx, schema, flat_rank_all(*flat, *lists, terms.size(), match_all, avgdl),
                     limit, row_filter, complete);
    }
  }
  QueryPostings postings;
  for (size_t i = 0; i < terms.size(); ++i) {
    VUQ_TRY(read_term_postings(tx, postings_tree, terms[i], i, stats.documents, postings));
  }
  // Lengths come from the index's decoded table when one serves this snapshot, else from storage.
  std::optional<TableLengthReader> from_table;
  std::optional<LengthCursor<Tx>> from_storage;
  size_t reads = 0;
  for (const TermList& list : postings.lists) reads += list.postings.size();
  if (std::shared_ptr<const LengthTable> decoded =
          length_table_for(tx, docs_tree, reads, stats.documents, LengthTableCache::global())) {
    from_table.emplace(std::move(decoded), avgdl);
  } else {
    from_storage.emplace(tx, docs_tree, avgdl, stats.documents);
  }
  LengthReader& lengths = from_table ? static_cast<LengthReader&>(*from_table) : *from_storage;

  // Without a filter the best `limit` candidates are all that is read, unless one of their rows
  // is gone; then, as with a filter, every candidate is ranked and rows are read down the list.
  if (row_filter == nullptr) {
    VUQ_ASSIGN_OR_RETURN(std::vector<RankedKey> top,
                         rank_top(postings, terms.size(), match_all, limit, avgdl, lengths));
    bool complete = false;
    VUQ_ASSIGN_OR_RETURN(std::vector<ScoredRow> hits,
                         rows_of(tx, schema, top, limit, nullptr, complete));
    if (complete) return hits;
  }
  VUQ_ASSIGN_OR_RETURN(std::vector<RankedKey> ranked,
                       rank_all(postings, terms.size(), match_all, avgdl, lengths));
  bool complete = false;
  return rows_of(tx, schema, ranked, limit, row_filter, complete);
}

}  // namespace vuqra::fulltext
