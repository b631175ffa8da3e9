#include "core/relational/search/text_search.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace vuqra::fulltext {
namespace {

// Document lengths by key, counting the reads; a key in `failing` gives a storage error.
struct Lengths final : LengthReader {
  std::map<std::string, double, std::less<>> by_key;
  std::string failing;
  size_t reads = 0;

  void start_run(size_t /*keys*/) override {}
  // Sequential and single reads share one path, so both count toward `reads` and both can fail.
  Result<double> next(std::string_view key) override { return lookup(key); }
  Result<double> lookup(std::string_view key) override {
    ++reads;
    if (key == failing) return VuqError::backend("disk gone");
    // The key must be in by_key; an absent one would dereference end().
    return by_key.find(key)->second;
  }
};

// Random lists over `docs` keys. Keys of different lengths, some a prefix of others ("k1" and
// "k10"), and small tf and length ranges make equal scores common; a few lists get a negative
// idf (as damaged statistics would give).
QueryPostings random_postings(std::mt19937& rng, size_t terms, size_t docs, Lengths& lengths) {
  QueryPostings out;
  for (size_t d = 0; d < docs; ++d) {
    lengths.by_key[fmt::format("k{}", d)] = static_cast<double>(1 + rng() % 3);
  }
  for (size_t t = 0; t < terms; ++t) {
    const size_t expansions = 1 + rng() % 2;
    for (size_t e = 0; e < expansions; ++e) {
      // Lists of one term share term_index t, as the expansions of a prefix do, so match_all must
      // count them as one matched term.
      TermList list{t, 0.0, {}};
      // The map iterates in byte order ("k1", "k10", "k2"), which gives each list the ascending
      // keys that the merge in gather relies on.
      for (const auto& [key, dl] : lengths.by_key) {
        if (rng() % 3 != 0) continue;
        // key_at is the size of `keys` before the append below, so the two steps cannot be
        // swapped.
        list.postings.push_back(Posting{out.keys.size(), static_cast<uint32_t>(key.size()),
                                        static_cast<uint32_t>(1 + rng() % 2)});
        out.keys.append(key);
      }
      list.idf = bm25_idf(rng() % 5 == 0 ? 0 : docs, list.postings.size());
      out.lists.push_back(std::move(list));
    }
  }
  return out;
}

// The ranking written out plainly: every posting of every list in order adds its contribution to
// its key's entry (lengths read once per key), then a full sort.
std::vector<RankedKey> reference_ranking(const QueryPostings& postings, size_t terms,
                                         bool match_all, double avgdl, const Lengths& lengths) {
  struct Entry {
    double score = 0.0;
    uint64_t mask = 0;
  };
  std::unordered_map<std::string, Entry> entries;
  for (const TermList& list : postings.lists) {
    for (const Posting& p : list.postings) {
      const std::string key(postings.key_of(p));
      Entry& e = entries[key];
      // Floating-point addition depends on order, so contributions are added in list order, as
      // score_of does; another order could change the last bits.
      e.score = e.score + bm25_contribution(list.idf, p.tf, lengths.by_key.at(key), avgdl);
      e.mask |= uint64_t{1} << std::min<size_t>(list.term_index, 63);
    }
  }
  // Three terms give 0b111. Shifting by 64 is undefined, hence the separate case for 64 terms or
  // more.
  const uint64_t full = terms < 64 ? (uint64_t{1} << terms) - 1 : ~uint64_t{0};
  std::vector<RankedKey> ranked;
  for (const auto& [key, e] : entries) {
    if (!match_all || e.mask == full) ranked.push_back(RankedKey{key, e.score});
  }
  // Keys are unique, so the tie-break leaves one possible order and the map's iteration order
  // cannot show.
  std::sort(ranked.begin(), ranked.end(), [](const RankedKey& a, const RankedKey& b) {
    const int64_t ka = total_order_key(a.score);
    const int64_t kb = total_order_key(b.score);
    return ka != kb ? ka > kb : a.key < b.key;
  });
  return ranked;
}

void expect_prefix_of(const std::vector<RankedKey>& got, const std::vector<RankedKey>& want,
                      uint64_t limit) {
  const size_t n = std::min<size_t>(limit, want.size());
  ASSERT_EQ(got.size(), n);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(got[i].key, want[i].key) << i;
    // Comparing bits also tells 0.0 from -0.0, which == would treat as equal.
    EXPECT_EQ(std::bit_cast<uint64_t>(got[i].score), std::bit_cast<uint64_t>(want[i].score)) << i;
  }
}

TEST(TextSearchTest, RankingsAgreeWithAPlainReference) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    Lengths lengths;
    const size_t terms = 1 + rng() % 3;
    const QueryPostings postings = random_postings(rng, terms, 20 + rng() % 100, lengths);
    for (const bool match_all : {false, true}) {
      SCOPED_TRACE(fmt::format("round {} match_all {}", round, match_all));
      const std::vector<RankedKey> want =
          reference_ranking(postings, terms, match_all, 2.0, lengths);
      Result<std::vector<RankedKey>> all = rank_all(postings, terms, match_all, 2.0, lengths);
      ASSERT_TRUE(all.ok());
      expect_prefix_of(*all, want, want.size());
      // A round has at most 119 keys, so the last two limits exceed the candidates and skip the
      // seeding, while small limits usually go through it.
      for (const uint64_t limit :
           {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{10}, uint64_t{1000}, ~uint64_t{0}}) {
        SCOPED_TRACE(limit);
        Result<std::vector<RankedKey>> top =
            rank_top(postings, terms, match_all, limit, 2.0, lengths);
        ASSERT_TRUE(top.ok());
        expect_prefix_of(*top, want, limit);
      }
    }
  }
}

TEST(TextSearchTest, TopRankingSkipsLengthsOfHopelessCandidates) {
  // One term over 1000 documents; one holds it 5 times, the rest once.
  QueryPostings postings;
  Lengths lengths;
  TermList list{0, bm25_idf(1000, 1000), {}};
  for (int d = 0; d < 1000; ++d) {
    // Zero padding makes byte order equal to loop order, so the postings are appended in key
    // order.
    const std::string key = fmt::format("k{:04}", d);
    lengths.by_key[key] = 5.0;
    list.postings.push_back(
        Posting{postings.keys.size(), static_cast<uint32_t>(key.size()), d == 700 ? 5u : 1u});
    postings.keys.append(key);
  }
  postings.lists.push_back(std::move(list));
  Result<std::vector<RankedKey>> top = rank_top(postings, 1, false, 1, 5.0, lengths);
  ASSERT_TRUE(top.ok());
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0].key, "k0700");
  // The single seed is k0700, which has the highest bound. Its score at length 5 already exceeds
  // what a tf of 1 can reach at length 0, so the other 999 are dropped unread.
  EXPECT_EQ(lengths.reads, 1u);
}

TEST(TextSearchTest, CandidatesTiedWithTheKthAreRead) {
  // Every candidate's bound equals the k-th score (length 0 everywhere): none may be skipped,
  // and the smallest keys win the ties.
  QueryPostings postings;
  Lengths lengths;
  TermList list{0, bm25_idf(10, 3), {}};
  for (const std::string key : {"c", "a", "b"}) lengths.by_key[key] = 0.0;
  for (const std::string key : {"a", "b", "c"}) {
    list.postings.push_back(Posting{postings.keys.size(), 1, 2});
    postings.keys.append(key);
  }
  postings.lists.push_back(std::move(list));
  Result<std::vector<RankedKey>> top = rank_top(postings, 1, false, 2, 3.0, lengths);
  ASSERT_TRUE(top.ok());
  ASSERT_EQ(top->size(), 2u);
  EXPECT_EQ((*top)[0].key, "a");
  EXPECT_EQ((*top)[1].key, "b");
  // Two seeds are read first. The third candidate's bound equals the worst kept score, and only a
  // strictly lower bound is dropped, so it is read as well and the key decides.
  EXPECT_EQ(lengths.reads, 3u);
}

TEST(TextSearchTest, LengthReadErrorsAreReturned) {
  std::mt19937 rng(7);
  Lengths lengths;
  const QueryPostings postings = random_postings(rng, 1, 30, lengths);
  // The seed must leave list 0 with at least one posting for this index to be valid.
  lengths.failing = std::string(postings.key_of(postings.lists[0].postings[0]));
  EXPECT_EQ(rank_all(postings, 1, false, 2.0, lengths).error(), VuqError::backend("disk gone"));
  // A limit above the 30 documents keeps the heap from filling, so no candidate is dropped and the
  // failing key is sure to be read.
  EXPECT_EQ(rank_top(postings, 1, false, 1000, 2.0, lengths).error(),
            VuqError::backend("disk gone"));
}

}  // namespace
}  // namespace vuqra::fulltext
