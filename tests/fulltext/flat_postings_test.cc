// Postings decoded into a shared flat form: on every engine the same hits, score bits and errors
// as reading storage (a reader that names no tree versions), on random corpora, across committed
// and pending writes, with damaged postings and older snapshots; and the cache's version rules.
#include "core/relational/fulltext/flat_postings.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/relational/fulltext/flat_postings_cache.h"
#include "core/relational/fulltext/flat_rank.h"
#include "core/relational/fulltext/fulltext_index.h"
#include "core/testing/storage_only_tx.h"
#include "tests/fulltext/fulltext_fixture.h"

namespace vuqra::fulltext::testing_fts {
namespace {

using testutil::StorageOnlyTx;

template <typename Engine>
using FlatPostingsTest = FulltextTest<Engine>;
TYPED_TEST_SUITE(FlatPostingsTest, Engines);

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = {"ant", "an",  "bee", "beet", "cat", "dog",
                                             "eel", "fox", "gnu", "hen",  "ibis"};
  return w;
}

std::string random_text(std::mt19937& rng) { return skewed_text(rng, words()); }

// Exact terms, prefixes reaching several terms, duplicates, a prefix equal to an exact term,
// missing terms, and more than 64 terms.
std::vector<std::string> queries() {
  std::vector<std::string> q = {"ant",   "bee cat",     "ant bee cat dog eel", "ibis",
                                "a*",    "be* ant",     "cat cat* c*",         "zzz ant",
                                "b* b*", "ANT ant dog", "fox fox fox",         "*",
                                "z*",    "an* gnu*",    "dog hen bee"};
  std::string many;
  for (int i = 0; i < 70; ++i) many += fmt::format("w{} ", i);
  q.push_back(many + "cat ant");
  return q;
}

using Hits = std::vector<std::pair<int64_t, uint64_t>>;

// Every query's hits (keys and score bits) or error text, at a few limits, both modes, with and
// without a filter.
template <typename Search>
Hits all_hits(Search&& search) {
  static const Expr odd = Expr::Cmp{"n", PropValue(int64_t{1}), CmpOp::Eq};
  Hits out;
  for (const std::string& q : queries()) {
    for (const uint64_t limit : {uint64_t{1}, uint64_t{4}, uint64_t{1000}}) {
      for (const bool match_all : {false, true}) {
        for (const Expr* filter : {static_cast<const Expr*>(nullptr), &odd}) {
          Result<std::vector<ScoredRow>> hits = search(q, limit, match_all, filter);
          if (!hits.ok()) {
            out.emplace_back(-2, std::hash<std::string>()(hits.error().to_string()));
            continue;
          }
          out.emplace_back(-1, hits->size());
          for (const ScoredRow& hit : *hits)
            out.emplace_back(*hit.row.pk.as_int(), bits_of(hit.score));
        }
      }
    }
  }
  return out;
}

// Searches through `tx` as it is (flat postings once a version is asked for twice) and through
// a storage-only view of it.
template <typename Tx>
std::pair<Hits, Hits> both_paths(Tx& tx, const TableSchema& schema) {
  auto flat = [&](const std::string& q, uint64_t limit, bool match_all, const Expr* filter) {
    return search_text_in(tx, schema, "body", q, limit, match_all, filter);
  };
  StorageOnlyTx<Tx> plain(tx);
  auto storage = [&](const std::string& q, uint64_t limit, bool match_all, const Expr* filter) {
    return search_text_in(plain, schema, "body", q, limit, match_all, filter);
  };
  all_hits(flat);  // the first ask of a version builds nothing
  return {all_hits(flat), all_hits(storage)};
}

ColumnMap row_of(std::mt19937& rng) {
  return ColumnMap{{"body", random_text(rng)}, {"n", PropValue(static_cast<int64_t>(rng() % 2))}};
}

// The index on "docs.body" as ranking reads it: statistics, tree names and the flat form.
struct IndexRead {
  IndexStats stats;
  double avgdl = 0.0;
  std::string_view docs_tree = docs_table("docs", "body");
  std::string_view postings_tree = postings_table("docs", "body");
  std::shared_ptr<const LengthTable> table;
  std::unique_ptr<FlatPostings> flat;
};

template <typename Tx>
IndexRead read_index(Tx& tx) {
  IndexRead index;
  index.stats = ok(read_stats(tx, "docs", "body"));
  index.avgdl = average_length(index.stats.documents, index.stats.total_tokens);
  index.table = ok(read_length_table(tx, index.docs_tree, size_t{1} << 20));
  index.flat = ok(read_flat_postings(tx, index.postings_tree, index.table, size_t{1} << 22));
  return index;
}

// The postings of `terms` read from storage.
template <typename Tx>
QueryPostings storage_postings(Tx& tx, const IndexRead& index,
                               const std::vector<QueryTerm>& terms) {
  QueryPostings postings;
  for (size_t t = 0; t < terms.size(); ++t) {
    ok(read_term_postings(tx, index.postings_tree, terms[t], t, index.stats.documents, postings));
  }
  return postings;
}

// On random corpora, the flat ranking gives what ranking postings read from storage gives.
TYPED_TEST(FlatPostingsTest, RanksLikeStorage) {
  using Rx = typename TestFixture::ReadTx;
  std::mt19937 rng(23);
  for (int i = 1; i <= 400; ++i) ok(this->insert(int64_t{i}, row_of(rng)));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ok(this->read([&](Rx& tx) -> Status {
    const IndexRead index = read_index(tx);
    const IndexStats& stats = index.stats;
    const double avgdl = index.avgdl;
    const FlatPostings* flat = index.flat.get();
    // Over budget.
    EXPECT_EQ(ok(read_flat_postings(tx, index.postings_tree, index.table, 1000)), nullptr);
    for (const std::string& q : queries()) {
      const std::vector<QueryTerm> terms = parse_text_query(q);
      const QueryPostings postings = storage_postings(tx, index, terms);
      const std::optional<std::vector<FlatList>> lists = flat_lists(*flat, terms, stats.documents);
      EXPECT_TRUE(lists.has_value());
      if (!lists) continue;
      EXPECT_EQ(lists->size(), postings.lists.size());
      for (const bool match_all : {false, true}) {
        SCOPED_TRACE(fmt::format("{} match_all {}", q, match_all));
        LengthCursor<Rx> lengths(tx, index.docs_tree, avgdl, stats.documents);
        expect_same_ranking(flat_rank_all(*flat, *lists, terms.size(), match_all, avgdl),
                            ok(rank_all(postings, terms.size(), match_all, avgdl, lengths)));
        for (const uint64_t limit : {uint64_t{1}, uint64_t{7}, uint64_t{500}}) {
          expect_same_ranking(
              flat_rank_top(*flat, *lists, terms.size(), match_all, limit, avgdl),
              ok(rank_top(postings, terms.size(), match_all, limit, avgdl, lengths)));
        }
      }
    }
    return ok_status();
  }));
}

// Rare terms: a query whose postings number no more than the limit keeps every candidate and
// sorts them once. Around that edge (limits below, at and above the posting count; one term,
// prefixes, duplicates, several terms, nothing found; ties at the k-th score from equal texts)
// the best `limit` are the first `limit` of the full ranking, and the storage path's, bit for bit.
TYPED_TEST(FlatPostingsTest, FewPostingsRankLikeStorage) {
  using Rx = typename TestFixture::ReadTx;
  ok(this->insert_texts({"ant yak", "yak yak bee", "ant yak", "zebu bee", "ant yak", "yakut",
                         "bee bee bee bee", "zebu", "ant yak", "cat dog eel fox gnu yak"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  const std::vector<std::string> rare = {"yak",      "zebu",     "yak*",     "yak yak*",
                                         "YAK yak",  "zebu yak", "zeb* ya*", "qqq",
                                         "qqq zebu", "gnu",      "bee ant",  "ant"};
  ok(this->read([&](Rx& tx) -> Status {
    const IndexRead index = read_index(tx);
    const IndexStats& stats = index.stats;
    const double avgdl = index.avgdl;
    const FlatPostings* flat = index.flat.get();
    for (const std::string& q : rare) {
      const std::vector<QueryTerm> terms = parse_text_query(q);
      const QueryPostings postings = storage_postings(tx, index, terms);
      const std::vector<FlatList> lists = *flat_lists(*flat, terms, stats.documents);
      size_t count = 0;
      for (const FlatList& list : lists) count += list.postings.size();
      for (const bool match_all : {false, true}) {
        const std::vector<RankedKey> all =
            flat_rank_all(*flat, lists, terms.size(), match_all, avgdl);
        for (uint64_t limit = 1; limit <= count + 2; ++limit) {
          SCOPED_TRACE(fmt::format("{} match_all {} limit {}", q, match_all, limit));
          const std::vector<RankedKey> top =
              flat_rank_top(*flat, lists, terms.size(), match_all, limit, avgdl);
          const std::vector<RankedKey> first(
              all.begin(),
              all.begin() + static_cast<ptrdiff_t>(std::min<size_t>(limit, all.size())));
          expect_same_ranking(top, first);
          LengthCursor<Rx> lengths(tx, index.docs_tree, avgdl, stats.documents);
          expect_same_ranking(
              top, ok(rank_top(postings, terms.size(), match_all, limit, avgdl, lengths)));
        }
      }
    }
    // Whole searches at limits 0, 1, a few and more than every hit, flat and from storage.
    StorageOnlyTx<Rx> plain(tx);
    for (int pass = 0; pass < 2; ++pass) {  // the first ask of a version builds nothing
      for (const std::string& q : rare) {
        for (const uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3},
                                     uint64_t{4}, uint64_t{5}, uint64_t{100}}) {
          for (const bool match_all : {false, true}) {
            SCOPED_TRACE(fmt::format("{} match_all {} limit {}", q, match_all, limit));
            const std::vector<ScoredRow> hits =
                ok(search_text_in(tx, this->schema_, "body", q, limit, match_all, nullptr));
            EXPECT_EQ(hits, ok(search_text_in(plain, this->schema_, "body", q, limit, match_all,
                                              nullptr)));
            EXPECT_LE(hits.size(), limit);
          }
        }
      }
    }
    return ok_status();
  }));
}

// Inserts, updates and deletes between searches, committed or pending in the searching
// transaction: searches equal storage-only searches of the same state and, committed, the same
// searches on a fresh database holding the same rows.
TYPED_TEST(FlatPostingsTest, NeverStale) {
  using Tx = typename TestFixture::WriteTx;
  using Rx = typename TestFixture::ReadTx;
  ASSERT_TRUE(ok(this->create("docs", "body")));
  std::mt19937 rng(29);
  std::map<int64_t, ColumnMap> rows;
  auto fresh_hits = [&](const std::map<int64_t, ColumnMap>& model) {
    TypeParam engine;
    typename TestFixture::DbT db(engine.open());
    ok(db.write_tx([&](typename TestFixture::Batch& batch) -> Result<bool> {
      VUQ_TRY(ensure_table_in(batch.tx(), this->schema_));
      for (const auto& [k, values] : model) {
        VUQ_TRY(write_row_in(batch.tx(), this->schema_, PropValue(k), values, false));
      }
      VUQ_TRY(create_fulltext_index_in(batch.tx(), "docs", "body"));
      return true;
    }));
    return ok(db.read_tx([&](Rx& tx) -> Result<Hits> {
      StorageOnlyTx<Rx> plain(tx);
      return all_hits([&](const std::string& q, uint64_t limit, bool match_all, const Expr* f) {
        return search_text_in(plain, this->schema_, "body", q, limit, match_all, f);
      });
    }));
  };
  auto change = [&](Tx& tx, std::map<int64_t, ColumnMap>& model) -> Status {
    const int64_t k = static_cast<int64_t>(rng() % 60);
    if (rng() % 4 == 0) {
      VUQ_ASSIGN_OR_RETURN(const bool deleted, delete_row_in(tx, this->schema_, PropValue(k)));
      (void)deleted;
      model.erase(k);
    } else {
      ColumnMap values = row_of(rng);
      VUQ_TRY(write_row_in(tx, this->schema_, PropValue(k), values, true));
      model[k] = std::move(values);
    }
    return ok_status();
  };
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 3; ++i) ok(this->write([&](Tx& tx) { return change(tx, rows); }));
    const std::pair<Hits, Hits> paths = ok(this->read(
        [&](Rx& tx) -> Result<std::pair<Hits, Hits>> { return both_paths(tx, this->schema_); }));
    const Hits& flat = paths.first;
    EXPECT_EQ(flat, paths.second);
    EXPECT_EQ(flat, fresh_hits(rows));
    // Inside a write transaction: first on the committed state, then with pending writes.
    std::map<int64_t, ColumnMap> pending = rows;
    ok(this->write([&](Tx& tx) -> Status {
      const auto [before, before_storage] = both_paths(tx, this->schema_);
      EXPECT_EQ(before, before_storage);
      EXPECT_EQ(before, flat);
      VUQ_TRY(change(tx, pending));
      const auto [after, after_storage] = both_paths(tx, this->schema_);
      EXPECT_EQ(after, after_storage);
      EXPECT_EQ(after, fresh_hits(pending));
      return ok_status();
    }));
    rows = pending;
  }
}

// A stored count larger than the postings makes idfs negative; lengths that are missing or do
// not decode count as the average. Still the storage path's hits, bit for bit.
TYPED_TEST(FlatPostingsTest, NegativeIdfAndOddLengths) {
  using Tx = typename TestFixture::WriteTx;
  using Rx = typename TestFixture::ReadTx;
  std::mt19937 rng(31);
  for (int i = 1; i <= 60; ++i) ok(this->insert(int64_t{i}, row_of(rng)));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ok(this->write([&](Tx& tx) {
    tx.put(kMetaTree, stats_key("docs", "body"), encode_stats({3, 40}));
    tx.put(docs_table("docs", "body"), key_of(5), "bad");
    return ok_status();
  }));
  const auto [flat, storage] = ok(this->read(
      [&](Rx& tx) -> Result<std::pair<Hits, Hits>> { return both_paths(tx, this->schema_); }));
  EXPECT_EQ(flat, storage);
  bool negative = false;
  for (const auto& [k, bits] : flat) negative |= k >= 0 && (bits >> 63) != 0;
  EXPECT_TRUE(negative);
}

// Postings that do not decode, and postings whose document has no length or one that does not
// decode, make their terms read storage: the same errors and hits as before; other terms are still
// served flat.
TYPED_TEST(FlatPostingsTest, DamagedPostingsReadStorage) {
  using Tx = typename TestFixture::WriteTx;
  using Rx = typename TestFixture::ReadTx;
  ok(this->insert_texts({"cat dog", "cat", "dog dog cat bee", "eel fox", "gnu"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  const std::string_view postings_tree = postings_table("docs", "body");
  ok(this->write([&](Tx& tx) {
    tx.put(postings_tree, postings_key("cat", key_of(2)), "xy");  // frequency does not decode
    tx.put(postings_tree, std::string("dogz"), encode_count(1));  // key without separator
    tx.put(postings_tree, postings_key("eel", key_of(9)), encode_count(1));  // no length
    tx.put(docs_table("docs", "body"), key_of(4), "bad");  // "fox": a length that does not decode
    return ok_status();
  }));
  const auto [flat, storage] = ok(this->read(
      [&](Rx& tx) -> Result<std::pair<Hits, Hits>> { return both_paths(tx, this->schema_); }));
  EXPECT_EQ(flat, storage);
  struct Case {
    std::string query;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {{"cat", "malformed term frequency"},
                                   {"ca*", "malformed term frequency"},
                                   {"d*", "malformed full-text posting"},
                                   {"dog", std::nullopt},
                                   {"bee gnu", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Result<std::vector<ScoredRow>> hits = this->search(c.query);
    if (c.error) {
      ASSERT_FALSE(hits.ok());
      EXPECT_EQ(hits.error().message(), *c.error);
    } else {
      EXPECT_TRUE(hits.ok());
    }
  }
  if constexpr (StorageTreeVersions<Rx>) {
    ok(this->read([&](Rx& tx) -> Status {
      const std::shared_ptr<const FlatPostings> form =
          flat_postings_for(tx, postings_tree, docs_table("docs", "body"),
                            FlatPostingsCache::global(), LengthTableCache::global());
      EXPECT_NE(form, nullptr);
      if (form == nullptr) return ok_status();
      for (const auto& [term, usable] : std::vector<std::pair<std::string, bool>>{{"cat", false},
                                                                                  {"dogz", false},
                                                                                  {"eel", false},
                                                                                  {"fox", false},
                                                                                  {"dog", true},
                                                                                  {"bee", true}}) {
        SCOPED_TRACE(term);
        const auto [first, last] = form->reach(QueryTerm{term, false});
        EXPECT_EQ(last, first + 1);
        if (last == first + 1) {
          EXPECT_EQ(form->usable(first), usable);
        }
      }
      return ok_status();
    }));
  }
}

// A snapshot older than the flat form kept reads storage and sees its own postings.
TYPED_TEST(FlatPostingsTest, OlderSnapshot) {
  using Rx = typename TestFixture::ReadTx;
  ok(this->insert_texts({"cat", "cat cat dog", "dog dog dog cat"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  auto old_tx = this->db_.storage()->begin_read();
  ASSERT_TRUE(old_tx.ok());
  const Hits old_hits = both_paths(*old_tx, this->schema_).second;
  ok(this->insert(int64_t{2}, ColumnMap{{"body", "cat ant ant ant ant ant"}}, true));
  ok(this->insert(int64_t{9}, ColumnMap{{"body", "cat"}}));
  const auto [new_flat, new_storage] = ok(this->read(
      [&](Rx& tx) -> Result<std::pair<Hits, Hits>> { return both_paths(tx, this->schema_); }));
  EXPECT_EQ(new_flat, new_storage);
  EXPECT_NE(new_flat, old_hits);
  const auto [old_flat, old_storage] = both_paths(*old_tx, this->schema_);
  EXPECT_EQ(old_flat, old_hits);
  EXPECT_EQ(old_storage, old_hits);
}

// Searches from several threads at once, while the flat form is being built and after: each
// gets the storage path's hits.
TYPED_TEST(FlatPostingsTest, ConcurrentSearches) {
  using Rx = typename TestFixture::ReadTx;
  std::mt19937 rng(37);
  for (int i = 1; i <= 200; ++i) ok(this->insert(int64_t{i}, row_of(rng)));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  const Hits expected =
      ok(this->read([&](Rx& tx) -> Result<Hits> { return both_paths(tx, this->schema_).second; }));
  constexpr int kThreads = 4;
  std::vector<Hits> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      got[t] = ok(this->read([&](Rx& tx) -> Result<Hits> {
        return all_hits([&](const std::string& q, uint64_t limit, bool match_all, const Expr* f) {
          return search_text_in(tx, this->schema_, "body", q, limit, match_all, f);
        });
      }));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], expected);
}

TEST(FlatPostingsCacheTest, Versions) {
  struct Case {
    PostingsVersion a;
    PostingsVersion b;
    bool earlier;
  };
  const std::vector<Case> cases = {{{1, 1}, {1, 1}, false}, {{1, 1}, {2, 1}, true},
                                   {{1, 1}, {1, 2}, true},  {{1, 1}, {2, 2}, true},
                                   {{2, 1}, {1, 2}, false}, {{3, 3}, {2, 2}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(
        fmt::format("{},{} vs {},{}", c.a.postings, c.a.lengths, c.b.postings, c.b.lengths));
    EXPECT_EQ(earlier(c.a, c.b), c.earlier);
  }
}

// Exact lookups among names that are prefixes of one another, back to back in one buffer: each
// term finds itself only, and a name running past the last term's end finds nothing.
TEST(FlatPostingsLookupTest, ExactTermsAmongPrefixes) {
  constexpr size_t kBudget = size_t{1} << 20;
  const std::vector<std::string> names = {"a", "ab", "abc", "b", "ba"};
  auto lengths = std::make_shared<LengthTable>();
  ASSERT_TRUE(lengths->append("k", encode_count(3), kBudget));
  FlatPostings flat(lengths);
  for (const std::string& name : names) {
    ASSERT_TRUE(flat.append(postings_key(name, "k"), encode_count(1), kBudget));
  }
  ASSERT_TRUE(flat.finish(kBudget));
  ASSERT_EQ(flat.terms(), names.size());
  struct Case {
    std::string token;
    std::pair<size_t, size_t> reach;
  };
  const std::vector<Case> cases = {{"a", {0, 1}},  {"ab", {1, 2}},  {"abc", {2, 3}}, {"b", {3, 4}},
                                   {"ba", {4, 5}}, {"abcd", {0, 0}}, {"bab", {0, 0}}, {"aa", {0, 0}},
                                   {"c", {0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(flat.reach(QueryTerm{c.token, false}), c.reach);
    if (c.reach.second > c.reach.first) {
      EXPECT_EQ(flat.postings(c.reach.first).size(), 1u);
    }
  }
}

}  // namespace
}  // namespace vuqra::fulltext::testing_fts
