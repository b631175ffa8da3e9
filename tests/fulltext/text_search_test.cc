// BM25 search over full-text indexes: ranking, exact scores, prefixes, match_all, filters,
// limits, and its refusals.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/relational/ddl/table_ddl.h"
#include "core/relational/fulltext/bm25.h"
#include "tests/fulltext/fulltext_fixture.h"

namespace vuqra::fulltext::testing_fts {
namespace {

// Checks full-text search end to end, once per engine in Engines: tests write rows through the
// fixture, create the index on docs.body and compare the returned keys and scores. Expected scores
// come from fixed bit patterns, from direct bm25_contribution calls, or from naive_ranking, which
// recomputes a ranking from the row texts and hands it to expect_hits. Scores are compared bit for
// bit, so a change in the order of floating-point additions can fail a test. The index must exist
// before a search can succeed. Damage tests write straight to the storage trees, past the code
// that keeps rows and index in step.
template <typename Engine>
using TextSearchTest = FulltextTest<Engine>;
TYPED_TEST_SUITE(TextSearchTest, Engines);

// The three texts of CatDogRanking have 2, 2 and 5 tokens, 3 on average, and both words occur in
// two rows, so their idf is equal. Row 3 adds two equal contributions of about 0.369 to reach
// about 0.739. Rows 1 and 2 hold one term each but are shorter than average, which lifts that
// single contribution to about 0.544.
constexpr uint64_t kBothTermsBits = 0x3fe7a26c8243555a;
constexpr uint64_t kOneTermBits = 0x3fe16a3501aae093;

// Rows are keyed 1, 2, 3 in the order of the texts. Row 3 matches both words and leads; rows 1 and
// 2 tie exactly, so their keys decide.
TYPED_TEST(TextSearchTest, CatDogRanking) {
  ok(this->insert_texts({"the cat", "the dog", "a cat and a dog"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  std::vector<ScoredRow> hits = ok(this->search("cat dog"));
  EXPECT_EQ(keys_of(hits), (std::vector<int64_t>{3, 1, 2}));
  // Stops the test here on a wrong count, since the lines below index three hits.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(bits_of(hits[0].score), kBothTermsBits);
  EXPECT_EQ(bits_of(hits[1].score), kOneTermBits);
  EXPECT_EQ(bits_of(hits[2].score), kOneTermBits);
  EXPECT_EQ(hits[0].row.values.at("body"), PropValue("a cat and a dog"));

  // With match_all, rows 1 and 2 drop out for lacking one word each. The score of row 3 must not
  // change, as the flag selects rows and takes no part in scoring.
  hits = ok(this->search("cat dog", 10, true));
  EXPECT_EQ(keys_of(hits), (std::vector<int64_t>{3}));
  EXPECT_EQ(bits_of(hits[0].score), kBothTermsBits);
  EXPECT_EQ(keys_of(ok(this->search("DOG cat", 10, true))), (std::vector<int64_t>{3}));
  // The limit cuts through the tie between rows 1 and 2, and the lower key must be the one that
  // stays.
  EXPECT_EQ(keys_of(ok(this->search("cat dog", 2))), (std::vector<int64_t>{3, 1}));
}

TYPED_TEST(TextSearchTest, NothingToSearch) {
  ok(this->insert_texts({"the cat"}));
  // None of these yields a search term: they are empty, blank, punctuation, or stars with no word
  // in front.
  for (const char* query : {"", "   ", "?!.", "*", "** *"}) {
    SCOPED_TRACE(query);
    // Without an index the call fails whatever the query.
    EXPECT_EQ(this->search(query).error(),
              VuqError::invalid_query("'docs.body' has no full-text index (create one first)"));
  }
  // A limit of 0 must not return early with an empty result before the index is looked for.
  EXPECT_EQ(this->search("cat", 0).error(),
            VuqError::invalid_query("'docs.body' has no full-text index (create one first)"));
  // From here the same calls succeed with no hits, so an empty query or a zero limit counts as a
  // valid search.
  ASSERT_TRUE(ok(this->create("docs", "body")));
  for (const char* query : {"", "   ", "?!.", "*", "** *"}) {
    SCOPED_TRACE(query);
    EXPECT_TRUE(ok(this->search(query)).empty());
  }
  EXPECT_TRUE(ok(this->search("cat", 0)).empty());
  EXPECT_TRUE(ok(this->search("mouse")).empty());
}

TYPED_TEST(TextSearchTest, ChecksInOrder) {
  ok(this->insert_texts({"the cat"}));
  // Names a column that docs does not have, so checking this filter against the schema must fail.
  const Expr bad = Expr::Cmp{"missing", PropValue(int64_t{1}), CmpOp::Eq};
  // The index check comes before the filter check, which comes before the query is looked at.
  EXPECT_EQ(this->search("cat", 10, false, &bad).error().kind(), VuqError::Kind::InvalidQuery);
  // An index belongs to one column: the message has to name docs.n, the column asked for.
  EXPECT_EQ(this->search("cat", 10, false, nullptr, "n").error(),
            VuqError::invalid_query("'docs.n' has no full-text index (create one first)"));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  // The empty query and the zero limit would each give an empty result, yet the bad filter must
  // still be reported.
  EXPECT_EQ(this->search("", 0, false, &bad).error(),
            VuqError::schema_mismatch("docs", "unknown column 'missing'"));
  using Rx = typename TestFixture::ReadTx;
  // Calls search_text directly so that the table name can vary. Neither table has an index, but
  // the errors must be about the table itself, which puts the table checks ahead of the index
  // check.
  auto search_in = [&](std::string_view table) {
    return this->read([&](Rx& tx) {
      return RelReadView<Rx>(tx).search_text(table, "body", "cat", 10, false, nullptr);
    });
  };
  EXPECT_EQ(search_in("absent").error(), VuqError::table_not_found("absent"));
  EXPECT_EQ(search_in("meta").error(), VuqError::reserved_table_name("meta"));
}

TYPED_TEST(TextSearchTest, EqualScoresByKeyBytes) {
  using Tx = typename TestFixture::WriteTx;
  // Int keys: sortable bytes order -5 before 0 before 7 before 300.
  for (int64_t key : {300, 7, -5, 0}) ok(this->insert(key, ColumnMap{{"body", "same words"}}));
  // All bodies are identical, so term frequency, length and idf agree and only the key order can
  // separate the rows.
  ASSERT_TRUE(ok(this->create("docs", "body")));
  EXPECT_EQ(keys_of(ok(this->search("same"))), (std::vector<int64_t>{-5, 0, 7, 300}));

  // Str keys: a key that is a prefix of another comes first.
  this->schema_ = docs_schema(ColumnKind::Str);
  // Drops the old table and sets up the one with string keys in a single transaction, after
  // schema_ has been switched.
  ok(this->write([&](Tx& tx) -> Status {
    VUQ_TRY(drop_table_in(tx, "docs"));
    return this->ensure(tx);
  }));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  // These rows arrive after the index exists, so their postings come from row writes rather than
  // from the initial build. The shuffled order keeps insertion order from passing as key order.
  for (const char* key : {"b", "ab", "a", "B"}) {
    ok(this->insert(PropValue(key), ColumnMap{{"body", "same words"}}));
  }
  std::vector<std::string> keys;
  for (const ScoredRow& hit : ok(this->search("words"))) keys.push_back(*hit.row.pk.as_str());
  // Upper case sorts first because the comparison is by byte: 'B' is 0x42 and 'a' is 0x61.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "b"}));
}

// Five rows with 7 tokens in all. 'cat' occurs in rows 1, 3 and 5, 'car' in rows 2 and 3,
// 'cathedral' in row 5 alone, which gives document frequencies of 3, 2 and 1.
TYPED_TEST(TextSearchTest, PrefixTermsScoreEachExpansion) {
  ok(this->insert_texts({"cat", "car", "cat car", "dog", "cathedral cat"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  const std::vector<ScoredRow> hits = ok(this->search("ca*"));
  // Each expansion ('car', 'cat', 'cathedral') brings its own idf.
  const double avgdl = average_length(5, 7);
  // Term frequency is fixed at 1 because no text here repeats a word.
  auto one = [&](uint64_t df, double dl) {
    return bm25_contribution(bm25_idf(5, df), 1, dl, avgdl);
  };
  // Rows 3 and 5 hold two expansions each and sum both, every one with its own document frequency.
  // Row 4 holds none and must be absent, which the count of four hits confirms.
  std::unordered_map<int64_t, double> expected = {
      {1, one(3, 1)},
      {2, one(2, 1)},
      {3, 0.0 + one(2, 2) + one(3, 2)},
      {5, 0.0 + one(3, 2) + one(1, 2)},
  };
  ASSERT_EQ(hits.size(), 4u);
  for (const ScoredRow& hit : hits) {
    SCOPED_TRACE(*hit.row.pk.as_int());
    EXPECT_EQ(bits_of(hit.score), bits_of(expected.at(*hit.row.pk.as_int())));
  }
  // An exact and a prefix term of the same word both contribute.
  const std::vector<ScoredRow> twice = ok(this->search("cat cat*", 10, true));
  // Rows 1, 3 and 5 hold 'cat', and that one word satisfies both query terms under match_all.
  ASSERT_EQ(keys_of(twice).size(), 3u);
  for (const ScoredRow& hit : twice) {
    // Only row 1 is compared: its sole word makes the sum easy to state, while in row 5 the prefix
    // term also brings in 'cathedral'.
    if (*hit.row.pk.as_int() != 1) continue;
    EXPECT_EQ(bits_of(hit.score), bits_of(0.0 + one(3, 1) + one(3, 1)));
  }
  // A prefix longer than the stored word matches nothing; the next search shows that prefixes
  // ignore case too.
  EXPECT_TRUE(ok(this->search("cathedrals*")).empty());
  EXPECT_EQ(keys_of(ok(this->search("CATHEDRAL*"))), (std::vector<int64_t>{5}));
}

// Match tracking has 64 bits per row. The first 63 terms, w0 to w62, have a bit each, and all
// later terms share the last one, so w63 and w64 cannot be told apart.
TYPED_TEST(TextSearchTest, ManyTermsShareTheLastBit) {
  std::string all;
  std::string first63;
  for (int i = 0; i < 65; ++i) {
    const std::string word = fmt::format("w{} ", i);
    all.append(word);
    if (i < 63) first63.append(word);
  }
  // Row 1 lacks w63 but holds w64, which sets the shared bit, so it passes match_all. Row 2 leaves
  // that bit unset, and row 3 lacks w1 to w62.
  ok(this->insert_texts({first63 + "w64", first63, "w0 w63 w64"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  EXPECT_EQ(keys_of(ok(this->search(all, 10, true))), (std::vector<int64_t>{1}));
}

TYPED_TEST(TextSearchTest, FilterAndLimitCountOnlyReturnedRows) {
  for (int64_t k = 1; k <= 6; ++k) {
    // Row k holds 'x' k times in a text of 6 tokens, so higher keys rank higher.
    std::string text;
    // Each text is 6 tokens long whatever k is, so length normalisation is equal and only the
    // count of 'x' affects the order.
    for (int64_t i = 0; i < 6; ++i) text += i < k ? "x " : "y ";
    ok(this->insert(k, ColumnMap{{"body", text}, {"n", k % 2}}));
  }
  ASSERT_TRUE(ok(this->create("docs", "body")));
  EXPECT_EQ(keys_of(ok(this->search("x", 3))), (std::vector<int64_t>{6, 5, 4}));
  const Expr odd = Expr::Cmp{"n", PropValue(int64_t{1}), CmpOp::Eq};
  // Rows 6 and 4 fail the filter and must not use up the limit. Cutting to two first would leave 6
  // and 5, and then only 5 after filtering.
  EXPECT_EQ(keys_of(ok(this->search("x", 2, false, &odd))), (std::vector<int64_t>{5, 3}));
  EXPECT_EQ(keys_of(ok(this->search("x", 10, false, &odd))), (std::vector<int64_t>{5, 3, 1}));
}

TYPED_TEST(TextSearchTest, DamagedIndexData) {
  using Tx = typename TestFixture::WriteTx;
  ok(this->insert_texts({"the cat", "the dog", "a cat and a dog"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  const std::string postings(postings_table("docs", "body"));
  const std::string k1 = *sortable_key(PropValue(int64_t{1}));
  // Writes raw bytes to a tree in a transaction of its own, leaving the other index trees as they
  // were.
  auto put = [&](std::string_view tree, std::string key, std::string value) {
    ok(this->write([&](Tx& tx) {
      tx.put(tree, std::move(key), std::move(value));
      return ok_status();
    }));
  };

  // A missing document length is read as the average length (3 here, as row 2's true length is
  // 2: its score changes).
  ok(this->write([&](Tx& tx) {
    tx.del(docs_table("docs", "body"), *sortable_key(PropValue(int64_t{2})));
    return ok_status();
  }));
  const std::vector<ScoredRow> hits = ok(this->search("dog"));
  ASSERT_EQ(keys_of(hits), (std::vector<int64_t>{2, 3}));
  // Row 2 is scored with length 3 in place of 2, which lowers its score, but it still beats row 3
  // with its 5 tokens.
  EXPECT_EQ(bits_of(hits[0].score), bits_of(0.0 + bm25_contribution(bm25_idf(3, 2), 1, 3.0, 3.0)));

  put(postings_table("docs", "body"), postings_key("cat", k1), "abc");
  EXPECT_EQ(this->search("cat").error(), VuqError::corruption("malformed term frequency"));
  // Puts back the true count, 1, so that the next search fails on the malformed key and not on
  // this value.
  put(postings_table("docs", "body"), postings_key("cat", k1), encode_count(1));
  put(postings_table("docs", "body"), "catalog", encode_count(1));  // no 0x00 after the term
  // The prefix form is what reaches the bad entry, since 'catalog' begins with 'cat'.
  EXPECT_EQ(this->search("cat*").error(), VuqError::corruption("malformed full-text posting"));
  // Statistics live in the meta tree, apart from the postings. A value of the wrong shape must
  // stop the search with an error, not lead to invented scores.
  put(kMetaTree, stats_key("docs", "body"), "short");
  EXPECT_EQ(this->search("cat").error(),
            VuqError::corruption("full-text statistics for 'docs.body' are malformed"));
}

TYPED_TEST(TextSearchTest, RowsGoneAreSkipped) {
  using Tx = typename TestFixture::WriteTx;
  ok(this->insert_texts({"cat", "cat cat", "cat dog", "dog", "dog", "dog"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  // A posting whose row no longer exists (the index is written behind the row writer's back).
  ok(this->write([&](Tx& tx) {
    // The count of 50 would put the absent row 9 at the top. With a limit of 2 the search must
    // still return two real rows, so a missing row may not take a place in the result.
    tx.put(postings_table("docs", "body"),
           postings_key("cat", *sortable_key(PropValue(int64_t{9}))), encode_count(50));
    return ok_status();
  }));
  EXPECT_EQ(keys_of(ok(this->search("cat", 2))), (std::vector<int64_t>{2, 1}));
}

// Hits are read under their postings' key bytes. A key that is not a key of the table's kind
// fails as it always did, and so does a stored row that does not decode; a Str key holding 0x00
// before its end finds no row, even one stored under exactly those bytes (no row key holds one).
// Each search runs twice: on storage's postings, then on the flat form.
TYPED_TEST(TextSearchTest, RowsReadByPostingKey) {
  using Tx = typename TestFixture::WriteTx;
  using Rx = typename TestFixture::ReadTx;
  auto put = [&](std::string_view tree, std::string key, std::string value) {
    ok(this->write([&](Tx& tx) {
      tx.put(tree, std::move(key), std::move(value));
      return ok_status();
    }));
  };
  // Both runs must agree on success, on the hits and on the error. The second result is returned,
  // so the checks made by callers apply to the repeated search.
  auto twice = [&](std::string_view query) {
    Result<std::vector<ScoredRow>> first = this->search(query);
    Result<std::vector<ScoredRow>> second = this->search(query);
    EXPECT_EQ(first.ok(), second.ok());
    if (first.ok() && second.ok()) {
      EXPECT_EQ(*first, *second);
    } else if (!first.ok() && !second.ok()) {
      EXPECT_EQ(first.error(), second.error());
    }
    return second;
  };
  ok(this->insert_texts({"the cat", "the dog", "a cat and a dog"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  const std::string postings(postings_table("docs", "body"));

  // Three bytes do not form an integer key, so the search must report the key rather than skip the
  // posting. The damage stays under 'dog', which is why the next search uses 'cat'.
  put(postings, postings_key("dog", "abc"), encode_count(1));
  EXPECT_EQ(twice("dog").error(), VuqError::encoding("corrupt sortable int key"));

  const std::string k1 = *sortable_key(PropValue(int64_t{1}));
  put(this->schema_.tree_name(), k1, "not a record");
  // The expected error is taken from a direct read of the same row, so search and lookup must fail
  // alike.
  const VuqError undecodable =
      this->read([&](Rx& tx) { return get_in(tx, this->schema_, PropValue(int64_t{1})); }).error();
  EXPECT_EQ(twice("cat").error(), undecodable);

  this->schema_ = docs_schema(ColumnKind::Str);
  ok(this->write([&](Tx& tx) -> Status {
    VUQ_TRY(drop_table_in(tx, "docs"));
    return this->ensure(tx);
  }));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ok(this->insert(PropValue("a"), ColumnMap{{"body", "cat"}}));
  // The explicit length keeps the bytes after the first zero; built from the bare literal, the
  // string would be just 'x'.
  const std::string inner_zero("x\0y\0", 4);
  put(postings, postings_key("cat", inner_zero), encode_count(1));
  put(this->schema_.tree_name(), inner_zero, ok(encode_row(ColumnMap{{"body", "cat"}})));
  // Only row 'a' may come back, although the other posting has a matching record under the same
  // bytes.
  const std::vector<ScoredRow> hits = ok(twice("cat"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].row.pk, PropValue("a"));
}

// A naive scorer that reads only the rows: document frequencies, lengths and statistics
// recomputed from the texts, every candidate scored and ranked by a plain sort. Gives (score, key)
// best first; `keep` drops rows the way a filter would.
std::vector<std::pair<double, int64_t>> naive_ranking(
    const std::vector<Row>& rows, std::string_view query, bool match_all,
    const std::function<bool(const Row&)>& keep = nullptr) {
  std::map<int64_t, std::vector<std::string>> docs;
  uint64_t total = 0;
  for (const Row& row : rows) {
    docs[*row.pk.as_int()] = tokenize(*row.values.at("body").as_str());
    total += docs[*row.pk.as_int()].size();
  }
  // Count and average cover every row passed in, including those `keep` drops later. Filtering
  // must not change the statistics, just as it does not in the index.
  const double avgdl = average_length(docs.size(), total);
  const std::vector<QueryTerm> terms = parse_text_query(query);
  // Per key, the running score and a mask of the query terms seen so far. A row gets an entry only
  // once some term matches it.
  std::map<int64_t, std::pair<double, uint64_t>> scores;
  for (size_t i = 0; i < terms.size(); ++i) {
    // The set removes repeats and sorts by bytes, so contributions are added in query order and,
    // within a term, in byte order of the expansions. Another order could change the last bits of
    // a sum of three or more.
    std::set<std::string> expansions;
    for (const auto& [key, tokens] : docs) {
      for (const std::string& t : tokens) {
        if (terms[i].prefix ? t.starts_with(terms[i].token) : t == terms[i].token) {
          expansions.insert(t);
        }
      }
    }
    for (const std::string& term : expansions) {
      uint64_t df = 0;
      for (const auto& [key, tokens] : docs) {
        // Adds 1 per document that holds the term, however often it occurs there.
        df += std::count(tokens.begin(), tokens.end(), term) > 0;
      }
      for (const auto& [key, tokens] : docs) {
        const auto tf = static_cast<uint32_t>(std::count(tokens.begin(), tokens.end(), term));
        if (tf == 0) continue;
        auto& [score, mask] = scores[key];
        score += bm25_contribution(bm25_idf(docs.size(), df), tf,
                                   static_cast<double>(tokens.size()), avgdl);
        // The bit stands for the query term, not the expansion, so any one expansion satisfies a
        // prefix. The shift requires fewer than 64 terms in total, given the full mask built
        // below.
        mask |= uint64_t{1} << i;
      }
    }
  }
  std::map<int64_t, const Row*> by_key;
  for (const Row& row : rows) by_key[*row.pk.as_int()] = &row;
  std::vector<std::pair<double, int64_t>> expected;
  for (const auto& [key, entry] : scores) {
    // Two terms need the mask (1 << 2) - 1 = 3, so a row that matched only the second has 2 and is
    // dropped.
    if (match_all && entry.second != (uint64_t{1} << terms.size()) - 1) continue;
    if (keep && !keep(*by_key.at(key))) continue;
    expected.emplace_back(entry.first, key);
  }
  // Int keys here are positive, so key order is numeric order.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    // Scores are compared exactly, with no tolerance, so that keys decide only between truly equal
    // sums.
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  return expected;
}

// `expected` is the whole ranking, of which just the first `limit` entries are compared.
void expect_hits(const std::vector<ScoredRow>& hits,
                 const std::vector<std::pair<double, int64_t>>& expected, uint64_t limit) {
  // A failed assertion leaves this helper before the loop can index past `expected`; the calling
  // test carries on.
  ASSERT_EQ(hits.size(), std::min<uint64_t>(limit, expected.size()));
  for (size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(*hits[i].row.pk.as_int(), expected[i].second) << i;
    EXPECT_EQ(bits_of(hits[i].score), bits_of(expected[i].first)) << i;
  }
}

TYPED_TEST(TextSearchTest, AgreesWithANaiveScorer) {
  // A fixed seed gives the same texts for every engine, so a failure can be repeated.
  std::mt19937 rng(11);
  const std::vector<std::string> vocabulary = {"red",   "green", "blue",  "bright",
                                               "brown", "black", "white", "grey"};
  for (int64_t k = 1; k <= 60; ++k) {
    std::string text;
    // Gives 0 to 8 words. An empty text matches nothing but still counts as a document and lowers
    // the average length.
    const int words = static_cast<int>(rng() % 9);
    for (int i = 0; i < words; ++i) text += vocabulary[rng() % vocabulary.size()] + " ";
    ok(this->insert(k, ColumnMap{{"body", text}}));
  }
  ASSERT_TRUE(ok(this->create("docs", "body")));
  const std::vector<Row> rows = this->rows();
  // Covers single words, prefixes with several expansions, a word matched by two terms at once
  // ('gr* green') and a word found in no row.
  const std::vector<std::string> queries = {"red",        "red green", "br*", "b* red",
                                            "grey white", "gr* green", "zzz", "blue blue*"};
  for (const std::string& query : queries) {
    for (const bool match_all : {false, true}) {
      SCOPED_TRACE(query + (match_all ? " (all)" : ""));
      const auto expected = naive_ranking(rows, query, match_all);
      // 100 exceeds the 60 rows, so that pass compares the entire ranking.
      for (const uint64_t limit : {uint64_t{1}, uint64_t{10}, uint64_t{100}}) {
        SCOPED_TRACE(limit);
        expect_hits(ok(this->search(query, limit, match_all)), expected, limit);
      }
    }
  }
}

// Larger random corpora, with and without limits and filters (a filter ranks every candidate;
// without one only the best are scored), against the naive scorer. Few distinct words and short
// texts make equal scores common; a few rows are gone behind the index's back (still counted by
// the index, skipped by the search).
TYPED_TEST(TextSearchTest, RandomCorporaAgreeWithTheNaiveScorer) {
  using Tx = typename TestFixture::WriteTx;
  const std::vector<std::string> vocabulary = {"ant", "ape", "bee", "bat", "cow", "cat",
                                               "dog", "doe", "eel", "elk", "fox", "fly"};
  const Expr even = Expr::Cmp{"n", PropValue(int64_t{0}), CmpOp::Eq};
  const auto is_even = [](const Row& row) { return *row.values.at("n").as_int() == 0; };
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // The first round has no index yet, and the drop must succeed all the same.
    ok(this->drop("docs", "body"));
    ok(this->write([&](Tx& tx) -> Status {
      VUQ_ASSIGN_OR_RETURN(std::vector<Row> old, scan_all_in(tx, this->schema_));
      // Deletes from a finished scan, so the table does not change while it is being read.
      for (const Row& row : old) VUQ_TRY(delete_row_in(tx, this->schema_, row.pk));
      return ok_status();
    }));
    // Created on an empty table, so this corpus is indexed entirely by the inserts that follow.
    ASSERT_TRUE(ok(this->create("docs", "body")));
    const int64_t count = 200 + static_cast<int64_t>(rng() % 300);
    for (int64_t k = 1; k <= count; ++k) {
      std::string text;
      // Seed 2 makes texts of 1 to 3 words, the other seeds 1 to 12; the short ones tie more
      // often.
      const size_t words = 1 + rng() % (seed == 2 ? 3 : 12);
      // Each row draws from only the first `spread` words, so 'ant' turns up often and 'fly'
      // rarely, which varies the document frequencies.
      const size_t spread = 1 + rng() % vocabulary.size();
      for (size_t i = 0; i < words; ++i) text += vocabulary[rng() % spread] + " ";
      ok(this->insert(k, ColumnMap{{"body", text}, {"n", k % 2}}));
    }
    // Must be read before the rows below are removed, because the naive scorer has to count them
    // as the index still does.
    const std::vector<Row> rows = this->rows();
    // count is at least 200, so the middle key is 100 or more and never coincides with 1 or 2.
    const std::set<int64_t> gone = {1, 2, count / 2};
    ok(this->write([&](Tx& tx) {
      // Deletes from the row tree directly; delete_row_in is avoided here so that the index
      // entries stay behind.
      for (int64_t k : gone) tx.del(this->schema_.tree_name(), *sortable_key(PropValue(k)));
      return ok_status();
    }));
    const auto present = [&](const Row& row) { return !gone.contains(*row.pk.as_int()); };
    const std::vector<std::string> queries = {"ant",    "cow",     "ant cow",  "a*",
                                              "d* elk", "fly fox", "b* c* e*", "ant*"};
    for (const std::string& query : queries) {
      for (const bool match_all : {false, true}) {
        SCOPED_TRACE(query + (match_all ? " (all)" : ""));
        // Gone rows are excluded through `keep`, not taken out of `rows`, so they still shape idf
        // and average length.
        const auto all = naive_ranking(rows, query, match_all, present);
        const auto evens = naive_ranking(
            rows, query, match_all, [&](const Row& row) { return present(row) && is_even(row); });
        // A corpus has at most 499 rows, so 1000 returns every match, while the small limits test
        // the cut among tied scores.
        for (const uint64_t limit : {uint64_t{1}, uint64_t{3}, uint64_t{10}, uint64_t{1000}}) {
          SCOPED_TRACE(limit);
          expect_hits(ok(this->search(query, limit, match_all)), all, limit);
          expect_hits(ok(this->search(query, limit, match_all, &even)), evens, limit);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vuqra::fulltext::testing_fts
