#include "core/relational/search/text_search.h"

#include <numeric>

#include "core/relational/fulltext/rank_order.h"

namespace vuqra::fulltext {
namespace {

bool better_than(double score, std::string_view key, const RankedKey& b) {
  return ranks_before(score, key, b.score, b.key);
}

bool better(const RankedKey& a, const RankedKey& b) { return better_than(a.score, a.key, b); }

// No document length makes a contribution larger than length 0 does (every step of the formula
// is monotone under rounding); a negative idf contributes at most 0.
double contribution_bound(double idf, uint32_t tf, double avgdl) {
  return idf >= 0.0 ? bm25_contribution(idf, tf, 0.0, avgdl) : 0.0;
}

// One posting of a candidate: which list holds it and its term frequency.
struct Hit {
  uint32_t list = 0;
  uint32_t tf = 0;
};

// A primary-key key that some list holds: its hits (in list order, the order the score adds
// them), the terms it matches and its score bound.
struct Candidate {
  std::string_view key;
  size_t first_hit = 0;
  uint32_t hits = 0;
  uint64_t mask = 0;
  double bound = 0.0;
};

struct Candidates {
  std::vector<Candidate> all;  // ascending key order
  std::vector<Hit> hits;
};

// Walks every list at once in key order, one candidate at a time; with `match_all` only the
// candidates that hold every term are kept.
Candidates gather(const QueryPostings& postings, size_t terms, bool match_all, double avgdl) {
  const std::vector<TermList>& lists = postings.lists;
  size_t total = 0;
  for (const TermList& list : lists) total += list.postings.size();
  Candidates out;
  out.all.reserve(lists.size() == 1 ? total : total / 2 + 1);
  out.hits.reserve(total);

  const uint64_t full = full_mask(terms);
  auto add = [&](const Candidate& c) {
    if (!match_all || c.mask == full) {
      out.all.push_back(c);
    } else {
      out.hits.resize(c.first_hit);
    }
  };
  if (lists.size() == 1) {
    const TermList& list = lists.front();
    const uint64_t bit = term_bit(list.term_index);
    for (const Posting& p : list.postings) {
      out.hits.push_back(Hit{0, p.tf});
      add(Candidate{postings.key_of(p), out.hits.size() - 1, 1, bit,
                    0.0 + contribution_bound(list.idf, p.tf, avgdl)});
    }
    return out;
  }

  // The head of each unfinished list, in a heap whose front is the smallest key (lowest list on
  // equal keys).
  struct Head {
    std::string_view key;
    size_t list;
  };
  auto later = [](const Head& a, const Head& b) {
    const int order = a.key.compare(b.key);
    return order != 0 ? order > 0 : a.list > b.list;
  };
  std::vector<size_t> at(lists.size(), 0);
  std::vector<Head> frontier;
  for (size_t j = 0; j < lists.size(); ++j) {
    if (!lists[j].postings.empty())
      frontier.push_back(Head{postings.key_of(lists[j].postings[0]), j});
  }
  std::make_heap(frontier.begin(), frontier.end(), later);

  std::vector<size_t> here;
  while (!frontier.empty()) {
    here.clear();
    const std::string_view key = frontier.front().key;
    while (!frontier.empty() && frontier.front().key == key) {
      std::pop_heap(frontier.begin(), frontier.end(), later);
      here.push_back(frontier.back().list);
      frontier.pop_back();
    }
    std::sort(here.begin(), here.end());
    Candidate c{key, out.hits.size(), static_cast<uint32_t>(here.size()), 0, 0.0};
    for (size_t j : here) {
      const uint32_t tf = lists[j].postings[at[j]].tf;
      c.mask |= term_bit(lists[j].term_index);
      c.bound = c.bound + contribution_bound(lists[j].idf, tf, avgdl);
      out.hits.push_back(Hit{static_cast<uint32_t>(j), tf});
    }
    add(c);
    for (size_t j : here) {
      if (++at[j] < lists[j].postings.size()) {
        frontier.push_back(Head{postings.key_of(lists[j].postings[at[j]]), j});
        std::push_heap(frontier.begin(), frontier.end(), later);
      }
    }
  }
  return out;
}

// The candidate's score at document length `dl`, its contributions added in list order.
double score_of(const Candidates& candidates, const Candidate& c,
                const std::vector<TermList>& lists, double dl, double avgdl) {
  double score = 0.0;
  for (size_t h = c.first_hit; h < c.first_hit + c.hits; ++h) {
    const Hit& hit = candidates.hits[h];
    score = score + bm25_contribution(lists[hit.list].idf, hit.tf, dl, avgdl);
  }
  return score;
}

}  // namespace

VuqError no_text_index(std::string_view table, std::string_view column) {
  return VuqError::invalid_query(
      fmt::format("'{}.{}' has no full-text index (create one first)", table, column));
}

VuqError malformed_posting() { return VuqError::corruption("malformed full-text posting"); }

VuqError malformed_term_frequency() { return VuqError::corruption("malformed term frequency"); }

Result<std::vector<RankedKey>> rank_all(const QueryPostings& postings, size_t terms, bool match_all,
                                        double avgdl, LengthReader& lengths) {
  const Candidates candidates = gather(postings, terms, match_all, avgdl);
  std::vector<RankedKey> ranked;
  ranked.reserve(candidates.all.size());
  lengths.start_run(candidates.all.size());
  for (const Candidate& c : candidates.all) {
    VUQ_ASSIGN_OR_RETURN(const double dl, lengths.next(c.key));
    ranked.push_back(
        RankedKey{std::string(c.key), score_of(candidates, c, postings.lists, dl, avgdl)});
  }
  std::sort(ranked.begin(), ranked.end(), better);
  return ranked;
}

Result<std::vector<RankedKey>> rank_top(const QueryPostings& postings, size_t terms, bool match_all,
                                        uint64_t limit, double avgdl, LengthReader& lengths) {
  const Candidates candidates = gather(postings, terms, match_all, avgdl);
  const std::vector<Candidate>& all = candidates.all;
  std::vector<RankedKey> top;  // a heap whose front is the worst kept candidate
  auto offer = [&](const Candidate& c, bool in_order) -> Status {
    VUQ_ASSIGN_OR_RETURN(const double dl, in_order ? lengths.next(c.key) : lengths.lookup(c.key));
    const double score = score_of(candidates, c, postings.lists, dl, avgdl);
    if (top.size() < limit) {
      top.push_back(RankedKey{std::string(c.key), score});
      std::push_heap(top.begin(), top.end(), better);
    } else if (better_than(score, c.key, top.front())) {
      std::pop_heap(top.begin(), top.end(), better);
      top.back().key.assign(c.key);
      top.back().score = score;
      std::push_heap(top.begin(), top.end(), better);
    }
    return ok_status();
  };

  // Seeds: the `limit` candidates of highest bound, scored first, each read on its own.
  std::vector<char> seeded;
  if (all.size() > limit) {
    std::vector<size_t> seeds(all.size());
    std::iota(seeds.begin(), seeds.end(), size_t{0});
    const auto higher_bound = [&](size_t a, size_t b) {
      return total_order_key(all[a].bound) > total_order_key(all[b].bound);
    };
    std::nth_element(seeds.begin(), seeds.begin() + static_cast<ptrdiff_t>(limit), seeds.end(),
                     higher_bound);
    seeds.resize(static_cast<size_t>(limit));
    std::sort(seeds.begin(), seeds.end());
    seeded.assign(all.size(), 0);
    for (size_t s : seeds) {
      VUQ_TRY(offer(all[s], false));
      seeded[s] = 1;
    }
  }
  // A candidate whose bound is below the k-th score cannot enter (one equal to it can, by key).
  const auto hopeless = [&](size_t i) {
    return (!seeded.empty() && seeded[i] != 0) ||
           (top.size() == limit &&
            total_order_key(all[i].bound) < total_order_key(top.front().score));
  };
  size_t hopeful = 0;
  for (size_t i = 0; i < all.size(); ++i) hopeful += hopeless(i) ? 0 : 1;
  lengths.start_run(hopeful);
  for (size_t i = 0; i < all.size(); ++i) {
    if (!hopeless(i)) VUQ_TRY(offer(all[i], true));
  }
  std::sort_heap(top.begin(), top.end(), better);
  return top;
}

}  // namespace vuqra::fulltext
