// Document lengths decoded into a shared table: the same lengths and rankings as reading storage
// on every engine, never stale across committed writes, pending writes and older snapshots read
// storage, and the cache's own rules (versions, budget, errors).
#include "core/relational/fulltext/length_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/relational/fulltext/length_table_cache.h"
#include "tests/fulltext/fulltext_fixture.h"

namespace vuqra::fulltext::testing_fts {
namespace {

template <typename Engine>
using LengthTableTest = FulltextTest<Engine>;
TYPED_TEST_SUITE(LengthTableTest, Engines);

constexpr double kAvg = 7.5;

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = {"ant", "bee", "cat", "dog",  "eel",
                                             "fox", "gnu", "hen", "ibis", "jay"};
  return w;
}

std::string random_text(std::mt19937& rng) { return skewed_text(rng, words()); }

const std::vector<std::string>& queries() {
  static const std::vector<std::string> q = {"ant", "bee cat", "ant bee cat dog", "jay",
                                             "i*",  "g* ant",  "zzz ant"};
  return q;
}

// Every query's hits, keys and score bits, at a few limits and both modes.
template <typename Search>
std::vector<std::pair<int64_t, uint64_t>> all_hits(Search&& search) {
  std::vector<std::pair<int64_t, uint64_t>> out;
  for (const std::string& q : queries()) {
    for (const uint64_t limit : {uint64_t{1}, uint64_t{3}, uint64_t{1000}}) {
      for (const bool match_all : {false, true}) {
        const std::vector<ScoredRow> hits = ok(search(q, limit, match_all));
        out.emplace_back(-1, hits.size());
        for (const ScoredRow& hit : hits)
          out.emplace_back(*hit.row.pk.as_int(), bits_of(hit.score));
      }
    }
  }
  return out;
}

// The table gives each key what a storage read gives: stored lengths, the average for missing
// and malformed ones, in ascending runs, runs that restart lower, and point reads.
TYPED_TEST(LengthTableTest, ReadsLikeStorage) {
  using Tx = typename TestFixture::WriteTx;
  const std::string_view tree = docs_table("docs", "body");
  ok(this->write([&](Tx& tx) {
    for (int64_t k = 0; k < 500; k += 2) {
      tx.put(tree, key_of(k),
             k % 7 == 0 ? std::string("xy") : encode_count(static_cast<uint32_t>(k)));
    }
    return ok_status();
  }));
  std::mt19937 rng(5);
  std::vector<std::vector<int64_t>> runs = {{}, {-3, 0, 1, 2, 498, 499, 600}, {10, 4, 3, 700}};
  for (int r = 0; r < 20; ++r) {
    std::vector<int64_t> run;
    for (int64_t k = -2; k < 520; k += 1 + static_cast<int64_t>(rng() % (r + 1) * (r + 1))) {
      run.push_back(k);
    }
    runs.push_back(run);
  }
  ok(this->read([&](typename TestFixture::ReadTx& tx) -> Status {
    std::shared_ptr<const LengthTable> table = ok(read_length_table(tx, tree, size_t{1} << 20));
    EXPECT_EQ(table->size(), 250u);
    TableLengthReader from_table(table, kAvg);
    LengthCursor<typename TestFixture::ReadTx> from_storage(tx, tree, kAvg, 250);
    for (const std::vector<int64_t>& run : runs) {
      from_table.start_run(run.size());
      from_storage.start_run(run.size());
      for (int64_t k : run) {
        SCOPED_TRACE(fmt::format("run of {} key {}", run.size(), k));
        EXPECT_EQ(ok(from_table.next(key_of(k))), ok(from_storage.next(key_of(k))));
        EXPECT_EQ(ok(from_table.lookup(key_of(k))), ok(from_storage.lookup(key_of(k))));
      }
    }
    // Over budget there is no table.
    EXPECT_EQ(ok(read_length_table(tx, tree, 100)), nullptr);
    return ok_status();
  }));
}

// On random corpora the ranking from the table equals the ranking from storage, bit for bit.
TYPED_TEST(LengthTableTest, RanksLikeStorage) {
  using Rx = typename TestFixture::ReadTx;
  std::mt19937 rng(11);
  for (int i = 1; i <= 300; ++i) {
    ok(this->insert(int64_t{i}, ColumnMap{{"body", random_text(rng)}}));
  }
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ok(this->read([&](Rx& tx) -> Status {
    const IndexStats stats = ok(read_stats(tx, "docs", "body"));
    const double avgdl = average_length(stats.documents, stats.total_tokens);
    const std::string_view tree = docs_table("docs", "body");
    std::shared_ptr<const LengthTable> table = ok(read_length_table(tx, tree, size_t{1} << 20));
    for (const std::string& q : queries()) {
      const std::vector<QueryTerm> terms = parse_text_query(q);
      QueryPostings postings;
      for (size_t t = 0; t < terms.size(); ++t) {
        ok(read_term_postings(tx, postings_table("docs", "body"), terms[t], t, stats.documents,
                              postings));
      }
      for (const bool match_all : {false, true}) {
        SCOPED_TRACE(fmt::format("{} match_all {}", q, match_all));
        TableLengthReader from_table(table, avgdl);
        LengthCursor<Rx> from_storage(tx, tree, avgdl, stats.documents);
        expect_same_ranking(ok(rank_all(postings, terms.size(), match_all, avgdl, from_table)),
                            ok(rank_all(postings, terms.size(), match_all, avgdl, from_storage)));
        for (const uint64_t limit : {uint64_t{1}, uint64_t{5}, uint64_t{400}}) {
          expect_same_ranking(
              ok(rank_top(postings, terms.size(), match_all, limit, avgdl, from_table)),
              ok(rank_top(postings, terms.size(), match_all, limit, avgdl, from_storage)));
        }
      }
    }
    return ok_status();
  }));
}

// Inserts, updates and deletes between searches, committed or pending in the searching
// transaction: every search equals the same search on a fresh database holding the same rows.
TYPED_TEST(LengthTableTest, NeverStale) {
  using Tx = typename TestFixture::WriteTx;
  ASSERT_TRUE(ok(this->create("docs", "body")));
  std::mt19937 rng(17);
  std::map<int64_t, std::string> rows;
  auto fresh_hits = [&](const std::map<int64_t, std::string>& model) {
    TypeParam engine;
    typename TestFixture::DbT db(engine.open());
    ok(db.write_tx([&](typename TestFixture::Batch& batch) -> Result<bool> {
      VUQ_TRY(ensure_table_in(batch.tx(), this->schema_));
      for (const auto& [k, text] : model) {
        VUQ_TRY(write_row_in(batch.tx(), this->schema_, PropValue(k), ColumnMap{{"body", text}},
                             false));
      }
      VUQ_TRY(create_fulltext_index_in(batch.tx(), "docs", "body"));
      return true;
    }));
    return all_hits([&](const std::string& q, uint64_t limit, bool match_all) {
      return db.read_tx([&](typename TestFixture::ReadTx& tx) {
        return RelReadView<typename TestFixture::ReadTx>(tx).search_text("docs", "body", q, limit,
                                                                         match_all, nullptr);
      });
    });
  };
  auto change = [&](Tx& tx, std::map<int64_t, std::string>& model) -> Status {
    const int64_t k = static_cast<int64_t>(rng() % 40);
    if (rng() % 4 == 0) {
      VUQ_ASSIGN_OR_RETURN(const bool deleted, delete_row_in(tx, this->schema_, PropValue(k)));
      (void)deleted;
      model.erase(k);
    } else {
      const std::string text = random_text(rng);
      VUQ_TRY(write_row_in(tx, this->schema_, PropValue(k), ColumnMap{{"body", text}}, true));
      model[k] = text;
    }
    return ok_status();
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 3; ++i) ok(this->write([&](Tx& tx) { return change(tx, rows); }));
    EXPECT_EQ(all_hits([&](const std::string& q, uint64_t limit, bool match_all) {
                return this->search(q, limit, match_all);
              }),
              fresh_hits(rows));
    // Inside a write transaction: first on the committed state, then with pending writes.
    std::map<int64_t, std::string> pending = rows;
    std::vector<std::pair<int64_t, uint64_t>> before;
    std::vector<std::pair<int64_t, uint64_t>> after;
    ok(this->write([&](Tx& tx) -> Status {
      auto in_tx = [&](const std::string& q, uint64_t limit, bool match_all) {
        return RelReadView<Tx>(tx).search_text("docs", "body", q, limit, match_all, nullptr);
      };
      before = all_hits(in_tx);
      VUQ_TRY(change(tx, pending));
      after = all_hits(in_tx);
      return ok_status();
    }));
    EXPECT_EQ(before, fresh_hits(rows));
    EXPECT_EQ(after, fresh_hits(pending));
    rows = pending;
  }
}

// A snapshot older than the table kept reads storage and sees its own lengths.
TYPED_TEST(LengthTableTest, OlderSnapshot) {
  ok(this->insert_texts({"cat", "cat cat dog", "dog dog dog cat"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  const auto old_hits = all_hits([&](const std::string& q, uint64_t limit, bool match_all) {
    return this->search(q, limit, match_all);
  });
  auto old_tx = this->db_.storage()->begin_read();
  ASSERT_TRUE(old_tx.ok());
  ok(this->insert(int64_t{2}, ColumnMap{{"body", "cat ant ant ant ant ant"}}, true));
  ok(this->insert(int64_t{9}, ColumnMap{{"body", "cat"}}));
  const auto new_hits = all_hits([&](const std::string& q, uint64_t limit, bool match_all) {
    return this->search(q, limit, match_all);
  });
  EXPECT_NE(new_hits, old_hits);
  using Rx = typename TestFixture::ReadTx;
  EXPECT_EQ(all_hits([&](const std::string& q, uint64_t limit, bool match_all) {
              return RelReadView<Rx>(*old_tx).search_text("docs", "body", q, limit, match_all,
                                                          nullptr);
            }),
            old_hits);
}

// A stored length that does not decode counts as the average length, as from storage.
TYPED_TEST(LengthTableTest, MalformedLength) {
  using Tx = typename TestFixture::WriteTx;
  ok(this->insert_texts({"cat dog", "cat", "dog dog cat bee"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ok(this->write([&](Tx& tx) {
    tx.put(docs_table("docs", "body"), key_of(3), "bad");
    tx.del(docs_table("docs", "body"), key_of(1));
    return ok_status();
  }));
  const IndexStats stats = {3, 7};
  const double avgdl = average_length(stats.documents, stats.total_tokens);
  const double idf = bm25_idf(3, 3);
  const std::vector<ScoredRow> hits = ok(this->search("cat"));
  ASSERT_EQ(hits.size(), 3u);
  std::map<int64_t, double> scores;
  for (const ScoredRow& hit : hits) scores[*hit.row.pk.as_int()] = hit.score;
  EXPECT_EQ(bits_of(scores[1]), bits_of(bm25_contribution(idf, 1, avgdl, avgdl)));
  EXPECT_EQ(bits_of(scores[2]), bits_of(bm25_contribution(idf, 1, 1.0, avgdl)));
  EXPECT_EQ(bits_of(scores[3]), bits_of(bm25_contribution(idf, 1, avgdl, avgdl)));
}

std::unique_ptr<LengthTable> table_of(size_t entries) {
  auto table = std::make_unique<LengthTable>();
  for (size_t i = 0; i < entries; ++i) {
    EXPECT_TRUE(table->append(key_of(static_cast<int64_t>(i)), encode_count(1), size_t{1} << 20));
  }
  return table;
}

TEST(LengthTableCacheTest, VersionsErrorsAndBudget) {
  LengthTableCache cache(4096);
  int builds = 0;
  auto build = [&](size_t entries) {
    return [&builds, entries]() -> Result<std::unique_ptr<LengthTable>> {
      ++builds;
      return table_of(entries);
    };
  };
  const auto failing = [&]() -> Result<std::unique_ptr<LengthTable>> {
    ++builds;
    return VuqError::backend("disk gone");
  };
  // An error is not kept: the next search builds again.
  EXPECT_EQ(cache.get(TreeVersion{1, 5}, "t", true, failing), nullptr);
  std::shared_ptr<const LengthTable> v5 = cache.get(TreeVersion{1, 5}, "t", true, build(3));
  ASSERT_NE(v5, nullptr);
  EXPECT_EQ(cache.get(TreeVersion{1, 5}, "t", true, build(9)), v5);
  EXPECT_EQ(builds, 2);
  // Another tree or store has its own slot; an older version gets none; a newer one replaces.
  EXPECT_EQ(cache.get(TreeVersion{1, 5}, "u", true, build(4))->size(), 4u);
  EXPECT_EQ(cache.get(TreeVersion{2, 5}, "t", true, build(5))->size(), 5u);
  EXPECT_EQ(cache.get(TreeVersion{1, 4}, "t", true, build(6)), nullptr);
  EXPECT_EQ(cache.get(TreeVersion{1, 6}, "t", true, build(7))->size(), 7u);
  EXPECT_EQ(builds, 5);
  EXPECT_EQ(v5->size(), 3u);  // a table handed out stays whole
  // Past the budget the least recently used other tables are dropped.
  ASSERT_NE(cache.get(TreeVersion{3, 1}, "t", true, build(200)), nullptr);
  EXPECT_EQ(cache.get(TreeVersion{1, 5}, "u", true, build(4))->size(), 4u);
  EXPECT_EQ(builds, 7);
  // Not eager: the first ask of a version builds nothing, the second builds it.
  EXPECT_EQ(cache.get(TreeVersion{1, 8}, "u", false, build(5)), nullptr);
  EXPECT_EQ(builds, 7);
  EXPECT_EQ(cache.get(TreeVersion{1, 8}, "u", false, build(5))->size(), 5u);
  EXPECT_EQ(cache.get(TreeVersion{1, 8}, "u", false, build(6))->size(), 5u);
  EXPECT_EQ(builds, 8);
}

}  // namespace
}  // namespace vuqra::fulltext::testing_fts
