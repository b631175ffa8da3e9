#include "core/relational/search/text_search.h"

#include <unordered_map>

namespace vuqra::fulltext {
namespace {

constexpr size_t kMaskBits = 64;

uint64_t term_bit(size_t term_index) { return uint64_t{1} << std::min(term_index, kMaskBits - 1); }

// The mask a row must hold under match_all: one bit per term, the last shared by the rest.
uint64_t full_mask(size_t terms) {
  return terms < kMaskBits ? (uint64_t{1} << terms) - 1 : ~uint64_t{0};
}

// Ranking order: score descending under the total order of doubles, then key bytes ascending.
bool better(const RankedKey& a, const RankedKey& b) {
  const int64_t ka = total_order_key(a.score);
  const int64_t kb = total_order_key(b.score);
  if (ka != kb) return ka > kb;
  return a.key < b.key;
}

// No document length makes a contribution larger than length 0 does (every step of the formula
// is monotone under rounding); a negative idf contributes at most 0.
double contribution_bound(double idf, uint32_t tf, double avgdl) {
  return idf >= 0.0 ? bm25_contribution(idf, tf, 0.0, avgdl) : 0.0;
}

struct Candidate {
  double score = 0.0;
  uint64_t mask = 0;
  std::optional<double> length;  // read once per search
};

}  // namespace

VuqError no_text_index(std::string_view table, std::string_view column) {
  return VuqError::invalid_query(
      fmt::format("'{}.{}' has no full-text index (create one first)", table, column));
}

VuqError malformed_posting() { return VuqError::corruption("malformed full-text posting"); }

VuqError malformed_term_frequency() { return VuqError::corruption("malformed term frequency"); }

Result<std::vector<RankedKey>> rank_all(const QueryPostings& postings, size_t terms, bool match_all,
                                        double avgdl, void* context, LengthReader length) {
  std::unordered_map<std::string_view, Candidate> candidates;
  for (const TermList& list : postings.lists) {
    const uint64_t bit = term_bit(list.term_index);
    for (const Posting& p : list.postings) {
      const std::string_view key = postings.key_of(p);
      Candidate& c = candidates[key];
      if (!c.length) {
        VUQ_ASSIGN_OR_RETURN(c.length, length(context, key));
      }
      c.score = c.score + bm25_contribution(list.idf, p.tf, *c.length, avgdl);
      c.mask |= bit;
    }
  }
  const uint64_t full = full_mask(terms);
  std::vector<RankedKey> ranked;
  ranked.reserve(candidates.size());
  for (const auto& [key, c] : candidates) {
    if (match_all && c.mask != full) continue;
    ranked.push_back(RankedKey{std::string(key), c.score});
  }
  std::sort(ranked.begin(), ranked.end(), better);
  return ranked;
}

Result<std::vector<RankedKey>> rank_top(const QueryPostings& postings, size_t terms, bool match_all,
                                        uint64_t limit, double avgdl, void* context,
                                        LengthReader length) {
  const std::vector<TermList>& lists = postings.lists;
  // Walks every list at once in primary-key key order, one candidate at a time, so that each is
  // scored completely (in list order, as rank_all adds) before it meets the heap.
  std::vector<size_t> at(lists.size(), 0);
  auto key_at = [&](size_t j) { return postings.key_of(lists[j].postings[at[j]]); };
  auto later = [&](size_t a, size_t b) {
    const std::string_view ka = key_at(a);
    const std::string_view kb = key_at(b);
    return ka != kb ? ka > kb : a > b;
  };
  std::vector<size_t> frontier;
  for (size_t j = 0; j < lists.size(); ++j) {
    if (!lists[j].postings.empty()) frontier.push_back(j);
  }
  std::make_heap(frontier.begin(), frontier.end(), later);

  const uint64_t full = full_mask(terms);
  std::vector<RankedKey> top;  // a heap whose front is the worst kept candidate
  std::vector<size_t> here;
  while (!frontier.empty()) {
    here.clear();
    const std::string_view key = key_at(frontier.front());
    while (!frontier.empty() && key_at(frontier.front()) == key) {
      std::pop_heap(frontier.begin(), frontier.end(), later);
      here.push_back(frontier.back());
      frontier.pop_back();
    }
    std::sort(here.begin(), here.end());
    uint64_t mask = 0;
    double bound = 0.0;
    for (size_t j : here) {
      mask |= term_bit(lists[j].term_index);
      bound = bound + contribution_bound(lists[j].idf, lists[j].postings[at[j]].tf, avgdl);
    }
    const bool full_heap = top.size() == limit;
    const bool can_enter =
        !full_heap || total_order_key(bound) >= total_order_key(top.front().score);
    if ((!match_all || mask == full) && can_enter) {
      VUQ_ASSIGN_OR_RETURN(const double dl, length(context, key));
      double score = 0.0;
      for (size_t j : here) {
        score = score + bm25_contribution(lists[j].idf, lists[j].postings[at[j]].tf, dl, avgdl);
      }
      RankedKey candidate{std::string(key), score};
      if (!full_heap) {
        top.push_back(std::move(candidate));
        std::push_heap(top.begin(), top.end(), better);
      } else if (better(candidate, top.front())) {
        std::pop_heap(top.begin(), top.end(), better);
        top.back() = std::move(candidate);
        std::push_heap(top.begin(), top.end(), better);
      }
    }
    for (size_t j : here) {
      if (++at[j] < lists[j].postings.size()) {
        frontier.push_back(j);
        std::push_heap(frontier.begin(), frontier.end(), later);
      }
    }
  }
  std::sort_heap(top.begin(), top.end(), better);
  return top;
}

}  // namespace vuqra::fulltext
