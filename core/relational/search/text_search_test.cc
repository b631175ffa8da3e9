#include "core/relational/search/text_search.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vuqra::fulltext {
namespace {

// Document lengths by key, counting the reads.
struct Lengths {
  std::map<std::string, double, std::less<>> by_key;
  size_t reads = 0;

  static Result<double> read(void* context, std::string_view key) {
    auto* self = static_cast<Lengths*>(context);
    ++self->reads;
    return self->by_key.find(key)->second;
  }
};

// Random lists over `docs` keys; small tf and length ranges make equal scores common, and a few
// lists get a negative idf (as damaged statistics would give).
QueryPostings random_postings(std::mt19937& rng, size_t terms, size_t docs, Lengths& lengths) {
  QueryPostings out;
  for (size_t d = 0; d < docs; ++d) {
    lengths.by_key[fmt::format("k{:03}", d)] = static_cast<double>(1 + rng() % 3);
  }
  for (size_t t = 0; t < terms; ++t) {
    const size_t expansions = 1 + rng() % 2;
    for (size_t e = 0; e < expansions; ++e) {
      TermList list{t, 0.0, {}};
      for (const auto& [key, dl] : lengths.by_key) {
        if (rng() % 3 != 0) continue;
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

TEST(TextSearchTest, TopRankingIsThePrefixOfTheFullRanking) {
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    Lengths lengths;
    const size_t terms = 1 + rng() % 3;
    const QueryPostings postings = random_postings(rng, terms, 60, lengths);
    for (const bool match_all : {false, true}) {
      Result<std::vector<RankedKey>> all =
          rank_all(postings, terms, match_all, 2.0, &lengths, &Lengths::read);
      ASSERT_TRUE(all.ok());
      for (const uint64_t limit : {uint64_t{1}, uint64_t{3}, uint64_t{10}, uint64_t{1000}}) {
        SCOPED_TRACE(fmt::format("round {} match_all {} limit {}", round, match_all, limit));
        Result<std::vector<RankedKey>> top =
            rank_top(postings, terms, match_all, limit, 2.0, &lengths, &Lengths::read);
        ASSERT_TRUE(top.ok());
        const size_t n = std::min<size_t>(limit, all->size());
        ASSERT_EQ(top->size(), n);
        for (size_t i = 0; i < n; ++i) {
          EXPECT_EQ((*top)[i].key, (*all)[i].key);
          EXPECT_EQ(std::bit_cast<uint64_t>((*top)[i].score),
                    std::bit_cast<uint64_t>((*all)[i].score));
        }
      }
    }
  }
}

TEST(TextSearchTest, TopRankingSkipsLengthsOfHopelessCandidates) {
  // One term over 1000 documents; the first holds it 5 times, the rest once.
  QueryPostings postings;
  Lengths lengths;
  TermList list{0, bm25_idf(1000, 1000), {}};
  for (int d = 0; d < 1000; ++d) {
    const std::string key = fmt::format("k{:04}", d);
    lengths.by_key[key] = 5.0;
    list.postings.push_back(
        Posting{postings.keys.size(), static_cast<uint32_t>(key.size()), d == 0 ? 5u : 1u});
    postings.keys.append(key);
  }
  postings.lists.push_back(std::move(list));
  Result<std::vector<RankedKey>> top =
      rank_top(postings, 1, false, 1, 5.0, &lengths, &Lengths::read);
  ASSERT_TRUE(top.ok());
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0].key, "k0000");
  EXPECT_EQ(lengths.reads, 1u);
}

}  // namespace
}  // namespace vuqra::fulltext
