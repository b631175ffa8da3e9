// Full-text ranking from flat postings: the same candidates, scores (bit for bit: contributions
// added in list order, as the storage path adds them) and order as ranking postings read from
// storage, with lists merged as arrays of document positions instead of key bytes.
// Thread-safety: reads only the immutable flat form; its scratch space is per thread (16 bytes
// per document of the largest index a thread has merged several lists of, kept for reuse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/relational/fulltext/flat_postings.h"
#include "core/relational/fulltext/rank_order.h"
#include "core/relational/fulltext/text_query.h"

namespace vuqra::fulltext {

// The postings of one stored term reached by query term `term_index`, with the term's idf.
struct FlatList {
  size_t term_index = 0;
  double idf = 0.0;
  std::span<const FlatPosting> postings;
};

// The lists `terms` reach in scoring order (query term order, then expanded terms in ascending
// byte order), or none when a term reached is unusable and storage must be read instead.
std::optional<std::vector<FlatList>> flat_lists(const FlatPostings& flat,
                                                const std::vector<QueryTerm>& terms,
                                                uint64_t documents);

// Every candidate scored and sorted (what rank_all gives), or the best `limit` of them (what
// rank_top gives); with `match_all` only those matching every term.
std::vector<RankedKey> flat_rank_all(const FlatPostings& flat, const std::vector<FlatList>& lists,
                                     size_t terms, bool match_all, double avgdl);
std::vector<RankedKey> flat_rank_top(const FlatPostings& flat, const std::vector<FlatList>& lists,
                                     size_t terms, bool match_all, uint64_t limit, double avgdl);

}  // namespace vuqra::fulltext
