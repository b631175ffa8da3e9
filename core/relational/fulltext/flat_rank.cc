#include "core/relational/fulltext/flat_rank.h"

#include <algorithm>
#include <string>

#include "core/relational/fulltext/bm25.h"
#include "core/relational/fulltext/fulltext_index.h"

namespace vuqra::fulltext {
namespace {

struct Scored {
  uint32_t doc = 0;
  double score = 0.0;
};

// Ranking order; document positions follow key order, as the length table's keys are sorted.
bool before(const Scored& a, const Scored& b) {
  const int64_t ka = total_order_key(a.score);
  const int64_t kb = total_order_key(b.score);
  if (ka != kb) return ka > kb;
  return a.doc < b.doc;
}

double contribution(const FlatList& list, size_t at, double avgdl) {
  const FlatPosting& p = list.postings[at];
  return bm25_contribution(list.idf, p.tf, static_cast<double>(p.dl), avgdl);
}

// A list at most this many times longer than the driving one is stepped through, not galloped.
constexpr size_t kStepRatio = 16;

// The first position in [from, docs.size()) whose document is not below `doc`: stepping, or
// galloping ahead and searching the last step.
size_t seek(std::span<const FlatPosting> docs, size_t from, uint32_t doc, bool step_through) {
  if (step_through) {
    while (from < docs.size() && docs[from].doc < doc) ++from;
    return from;
  }
  size_t step = 1;
  size_t low = from;
  while (low + step < docs.size() && docs[low + step].doc < doc) {
    low += step;
    step *= 2;
  }
  const auto end = docs.begin() + static_cast<ptrdiff_t>(std::min(docs.size(), low + step + 1));
  return static_cast<size_t>(
      std::lower_bound(docs.begin() + static_cast<ptrdiff_t>(low), end, doc,
                       [](const FlatPosting& p, uint32_t d) { return p.doc < d; }) -
      docs.begin());
}

// Every list belongs to its own term, in term order: match_all is then an intersection.
bool one_list_per_term(const std::vector<FlatList>& lists, size_t terms) {
  if (lists.size() != terms || terms >= kMaskBits) return false;
  for (size_t j = 0; j < lists.size(); ++j) {
    if (lists[j].term_index != j) return false;
  }
  return true;
}

// Per-thread sums and masks over a whole index's documents, all zero between searches.
struct Scratch {
  std::vector<double> sums;
  std::vector<uint64_t> masks;
  std::vector<uint32_t> touched;
};

// Calls `visit(doc, score)` once for every candidate, in no particular order.
template <typename Visit>
void score_candidates(const FlatPostings& flat, const std::vector<FlatList>& lists, size_t terms,
                      bool match_all, double avgdl, Visit&& visit) {
  const LengthTable& lengths = flat.lengths();
  const uint64_t full = full_mask(terms);
  if (lists.size() == 1) {
    const FlatList& list = lists.front();
    if (match_all && term_bit(list.term_index) != full) return;
    for (size_t i = 0; i < list.postings.size(); ++i) {
      visit(list.postings[i].doc, 0.0 + contribution(list, i, avgdl));
    }
    return;
  }
  if (lists.empty()) return;
  if (match_all && one_list_per_term(lists, terms)) {
    // Driven by the shortest list; the others step or gallop to each of its documents.
    size_t driver = 0;
    for (size_t j = 1; j < lists.size(); ++j) {
      if (lists[j].postings.size() < lists[driver].postings.size()) driver = j;
    }
    std::vector<size_t> at(lists.size(), 0);
    std::vector<char> step_through(lists.size(), 0);
    for (size_t j = 0; j < lists.size(); ++j) {
      step_through[j] =
          lists[j].postings.size() / kStepRatio <= lists[driver].postings.size() ? 1 : 0;
    }
    for (size_t i = 0; i < lists[driver].postings.size(); ++i) {
      const uint32_t doc = lists[driver].postings[i].doc;
      at[driver] = i;
      bool everywhere = true;
      for (size_t j = 0; j < lists.size() && everywhere; ++j) {
        if (j == driver) continue;
        at[j] = seek(lists[j].postings, at[j], doc, step_through[j] != 0);
        if (at[j] == lists[j].postings.size()) return;
        everywhere = lists[j].postings[at[j]].doc == doc;
      }
      if (!everywhere) continue;
      double score = 0.0;
      for (size_t j = 0; j < lists.size(); ++j) {
        score = score + contribution(lists[j], at[j], avgdl);
      }
      visit(doc, score);
    }
    return;
  }
  // Term at a time into per-document sums: each sum adds its contributions in list order.
  thread_local Scratch scratch;
  if (scratch.sums.size() < lengths.size()) {
    scratch.sums.resize(lengths.size(), 0.0);
    scratch.masks.resize(lengths.size(), 0);
  }
  std::vector<uint32_t>& touched = scratch.touched;
  touched.clear();
  for (const FlatList& list : lists) {
    const uint64_t bit = term_bit(list.term_index);
    for (size_t i = 0; i < list.postings.size(); ++i) {
      const uint32_t doc = list.postings[i].doc;
      if (scratch.masks[doc] == 0) touched.push_back(doc);
      scratch.masks[doc] |= bit;
      scratch.sums[doc] = scratch.sums[doc] + contribution(list, i, avgdl);
    }
  }
  for (const uint32_t doc : touched) {
    if (!match_all || scratch.masks[doc] == full) visit(doc, scratch.sums[doc]);
    scratch.sums[doc] = 0.0;
    scratch.masks[doc] = 0;
  }
}

std::vector<RankedKey> keyed(const FlatPostings& flat, const std::vector<Scored>& ranked) {
  // The keys lie scattered over the length table: asking for every one before copying any lets
  // their cache misses overlap instead of following one another.
  const LengthTable& lengths = flat.lengths();
  for (const Scored& s : ranked) lengths.prefetch_offset(s.doc);
  for (const Scored& s : ranked) lengths.prefetch_key(s.doc);
  std::vector<RankedKey> out;
  out.reserve(ranked.size());
  for (const Scored& s : ranked)
    out.push_back(RankedKey{std::string(lengths.key_at(s.doc)), s.score});
  return out;
}

}  // namespace

std::optional<std::vector<FlatList>> flat_lists(const FlatPostings& flat,
                                                const std::vector<QueryTerm>& terms,
                                                uint64_t documents) {
  std::vector<FlatList> lists;
  for (size_t t = 0; t < terms.size(); ++t) {
    // A token holding the separator is beyond what the flat form's term names can match.
    if (terms[t].token.find(kTermEnd) != std::string::npos) return std::nullopt;
    const auto [first, last] = flat.reach(terms[t]);
    for (size_t s = first; s < last; ++s) {
      if (!flat.usable(s)) return std::nullopt;
      const std::span<const FlatPosting> postings = flat.postings(s);
      lists.push_back(FlatList{t, bm25_idf(documents, postings.size()), postings});
    }
  }
  return lists;
}

std::vector<RankedKey> flat_rank_all(const FlatPostings& flat, const std::vector<FlatList>& lists,
                                     size_t terms, bool match_all, double avgdl) {
  std::vector<Scored> all;
  score_candidates(flat, lists, terms, match_all, avgdl, [&](uint32_t doc, double score) {
    all.push_back(Scored{doc, score});
  });
  std::sort(all.begin(), all.end(), before);
  return keyed(flat, all);
}

std::vector<RankedKey> flat_rank_top(const FlatPostings& flat, const std::vector<FlatList>& lists,
                                     size_t terms, bool match_all, uint64_t limit, double avgdl) {
  size_t postings = 0;
  for (const FlatList& list : lists) postings += list.postings.size();
  // Per-thread and reused: a search's candidates never outlive the call. A buffer grown past
  // what ordinary limits need is let go afterwards rather than kept for the thread's life.
  constexpr size_t kKeptCandidates = 1024;
  thread_local std::vector<Scored> top;
  top.clear();
  top.reserve(static_cast<size_t>(std::min<uint64_t>(limit, postings)));
  const auto ranked = [&] {
    std::vector<RankedKey> out = keyed(flat, top);
    if (top.capacity() > kKeptCandidates) std::vector<Scored>().swap(top);
    return out;
  };
  if (postings <= limit) {
    // No more candidates than postings: every one is kept, so one sort ranks them.
    score_candidates(flat, lists, terms, match_all, avgdl, [&](uint32_t doc, double score) {
      flat.lengths().prefetch_offset(doc);  // each kept candidate's key is read next
      top.push_back(Scored{doc, score});
    });
    std::sort(top.begin(), top.end(), before);
    return ranked();
  }
  // A heap whose front is the worst kept candidate.
  score_candidates(flat, lists, terms, match_all, avgdl, [&](uint32_t doc, double score) {
    const Scored s{doc, score};
    if (top.size() < limit) {
      top.push_back(s);
      std::push_heap(top.begin(), top.end(), before);
    } else if (before(s, top.front())) {
      std::pop_heap(top.begin(), top.end(), before);
      top.back() = s;
      std::push_heap(top.begin(), top.end(), before);
    }
  });
  std::sort_heap(top.begin(), top.end(), before);
  return ranked();
}

}  // namespace vuqra::fulltext
