/*
 * Checks vector search on a table by comparing its two roads, the exact scan and the walk through
 * an approximate index, and runs the typed suites once per storage engine. Small hand-worked cases
 * compare both roads with literal hits. Larger generated tables take the exact scan, or a plain
 * model of the widening loop, as the reference. The fixtures stack: the base one inserts rows,
 * searches and builds an index for a single check, and the later ones add bulk data or a probe of
 * how much of the graph a walk reaches. In most tests the rows go in before the index is created,
 * so searches made before that point show the scan's behaviour.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/relational/search/ann_search.h"
#include "core/relational/txn/views.h"
#include "tests/ann/hnsw_fixture.h"
#include "tests/ann/vector_table_fixture.h"

namespace vuqra::testing_vectors {
namespace {

using Hits = std::vector<std::pair<int64_t, double>>;

// Keeps the order of the rows, so comparing two Hits checks the ranking as well as keys and
// scores. The key is dereferenced as an integer, so this works just for tables with an Int key.
Hits hits_of(const std::vector<ScoredRow>& rows) {
  Hits out;
  for (const ScoredRow& r : rows) out.emplace_back(*r.row.pk.as_int(), r.score);
  return out;
}

template <typename Engine>
class VectorSearchTest : public VectorTableTest<Engine> {
 protected:
  // The hits of one search on the exact road and on the approximate road through an index of
  // that metric built for the occasion (and dropped afterwards); each also with a filter that
  // every row passes, which the approximate road reads apart from the vector.
  void expect_both_roads(std::string_view col, const std::vector<float>& query, uint64_t limit,
                         VectorMetric metric, const Hits& want) {
    // True for ids from 1 up. A test that calls this helper must not expect a row with id 0, since
    // the filtered searches would drop it.
    const Expr every_row = Expr::cmp("id", 0, CmpOp::Gt);
    // Runs before the index exists, so these answers can come from the scan alone.
    for (const Expr* filter : {static_cast<const Expr*>(nullptr), &every_row}) {
      SCOPED_TRACE(filter == nullptr ? "no filter" : "a filter every row passes");
      EXPECT_EQ(hits_of(ok(this->search(col, query, limit, metric, filter))), want);
    }
    // From here on a default search with this metric can go through the index, so the same
    // expectation now tests the approximate road.
    ASSERT_TRUE(this->create(col, metric).value());
    for (const Expr* filter : {static_cast<const Expr*>(nullptr), &every_row}) {
      SCOPED_TRACE(filter == nullptr ? "approximate" : "approximate, filtered");
      EXPECT_EQ(hits_of(ok(this->search(col, query, limit, metric, filter))), want);
    }
    {
      SCOPED_TRACE("exact scan beside an index");
      // The last argument is a pair: the requested beam width, left unset here, and a flag that
      // forces the exact scan even though an index for the metric exists.
      EXPECT_EQ(hits_of(ok(this->search(col, query, limit, metric, nullptr, {{}, true}))), want);
    }
    // The drop lets a test call this helper repeatedly on one column: ScoresOnBothRoads does so
    // with a different metric per case, and each call expects its create to succeed.
    ASSERT_TRUE(
        this->db_.write_tx([&](auto& batch) { return ann::drop_in(batch.tx(), kTable, col); })
            .value());
  }
  // Decodes each key of the table's own tree back to an id and deletes through remove(), the
  // row-level path, instead of erasing keys from the tree directly. A removal that finds nothing
  // fails the test.
  void clear_rows() {
    for (const KeyValue& kv : this->tree(this->schema_.tree_name())) {
      ASSERT_TRUE(this->remove(*ok(decode_sortable(ColumnKind::Int, kv.key)).as_int()).value());
    }
  }
};
TYPED_TEST_SUITE(VectorSearchTest, testing_engines::StorageEngines);

// Most failing cases break several rules at once, and the expected error tells which check comes
// first. The unknown column case also has an empty query and a bad filter, yet the column is what
// gets reported. The order shown is column, then query, then filter.
TYPED_TEST(VectorSearchTest, ChecksRunInOrderBeforeLimitZero) {
  const Expr bad_filter = Expr::cmp("zz", 1, CmpOp::Eq);
  const Expr good_filter = Expr::cmp("n", 1, CmpOp::Eq);
  // An unset want means the search succeeds with no hits.
  struct Case {
    const char* name;
    std::string column;
    std::vector<float> query;
    const Expr* filter;
    std::optional<VuqError> want;
  } cases[] = {
      {"unknown column",
       "zz",
       {},
       &bad_filter,
       VuqError::schema_mismatch("t", "unknown column 'zz'")},
      {"str column",
       "s",
       {},
       &bad_filter,
       VuqError::schema_mismatch("t", "vector search needs a List or Bytes column; 's' isn't one")},
      {"key column",
       "id",
       {},
       nullptr,
       VuqError::schema_mismatch("t",
                                 "vector search needs a List or Bytes column; 'id' isn't one")},
      {"empty query", "v", {}, &bad_filter, VuqError::invalid_query("the query vector is empty")},
      {"filter column",
       "b",
       {1},
       &bad_filter,
       VuqError::schema_mismatch("t", "unknown column 'zz'")},
      {"limit 0", "v", {1, 2}, &good_filter, std::nullopt},
  };
  // This row has 3 dimensions while the "limit 0" case asks with 2. That case still succeeds, so a
  // zero limit returns before row dimensions are compared; DimensionErrors shows the same mismatch
  // failing with limit 5.
  ASSERT_TRUE(this->insert({{"id", 1}, {"v", list({1, 2, 3})}}).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is 0 for the failing cases too: a shortcut for zero placed ahead of the checks
    // would turn their errors into empty results.
    Result<std::vector<ScoredRow>> got =
        this->search(c.column, c.query, 0, VectorMetric::Dot, c.filter);
    if (c.want) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), *c.want);
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_TRUE(got->empty());
    }
  }
}

// The expected numbers can be worked by hand. Euclidean reports the distance and ranks small
// first: (3,4) lies 5 from the origin and (1,0) lies 1. Dot and cosine rank large first: (3,4)
// against (1,0) gives 3 / 5 = 0.6. Under cosine a zero row is skipped and a zero query has no
// hits. Null values and lists with a non-number are skipped without an error.
TYPED_TEST(VectorSearchTest, ScoresOnBothRoads) {
  struct Case {
    const char* name;
    VectorMetric metric;
    std::vector<std::pair<int64_t, PropValue>> rows;
    std::vector<float> query;
    Hits want;
  } cases[] = {
      {"euclidean",
       VectorMetric::Euclidean,
       {{1, list({3, 4})}, {2, list({1, 0})}},
       {0, 0},
       {{2, 1.0}, {1, 5.0}}},
      {"dot",
       VectorMetric::Dot,
       {{1, list({1, 0})}, {2, list({2, 2})}},
       {1, 1},
       {{2, 4.0}, {1, 1.0}}},
      {"cosine",
       VectorMetric::Cosine,
       {{1, list({0, 3})}, {2, list({3, 4})}, {3, list({2, 0})}},
       {1, 0},
       {{3, 1.0}, {2, 0.6}, {1, 0.0}}},
      {"cosine skips zero rows",
       VectorMetric::Cosine,
       {{1, list({0, 0})}, {2, list({0, 2})}},
       {0, 1},
       {{2, 1.0}}},
      {"cosine zero query", VectorMetric::Cosine, {{1, list({1, 1})}}, {0, 0}, {}},
      {"rows without vectors",
       VectorMetric::Dot,
       {{1, PropValue()},
        {2, PropValue(PropValue::List{1, "x"})},
        {3, PropValue(PropValue::List{1, 2})},
        {4, PropValue(PropValue::List{PropValue()})}},
       {1, 1},
       {{3, 3.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse ids from 1 up, so rows of the previous case have to go before the next
    // inserts.
    this->clear_rows();
    for (const auto& [id, v] : c.rows) ASSERT_TRUE(this->insert({{"id", id}, {"v", v}}).ok());
    // The limit of 10 exceeds the rows of each case, so a row missing from the result was skipped,
    // not cut off.
    this->expect_both_roads("v", c.query, 10, c.metric, c.want);
  }
}

TYPED_TEST(VectorSearchTest, BytesColumnSkipsRaggedValues) {
  // The explicit length is needed because the literal starts with a zero byte; without it the
  // string would end there and be empty.
  const std::string one_two("\x00\x00\x80\x3f\x00\x00\x00\x40", 8);  // 1.0f, 2.0f
  ASSERT_TRUE(this->insert({{"id", 1}, {"b", PropValue(Bytes{one_two})}}).ok());
  // Seven bytes do not divide into 4-byte floats, so row 2 counts as having no vector instead of
  // failing the search. Row 3, inserted next, has no value in the column at all.
  ASSERT_TRUE(this->insert({{"id", 2}, {"b", PropValue(Bytes{one_two.substr(0, 7)})}}).ok());
  ASSERT_TRUE(this->insert({{"id", 3}}).ok());
  // Row 1 scores 1 * 1 + 2 * 1 = 3 and is the one hit on either road.
  this->expect_both_roads("b", {1, 1}, 10, VectorMetric::Dot, {{1, 3.0}});
}

TYPED_TEST(VectorSearchTest, TiesKeepKeyOrderOnBothRoads) {
  // Inserted out of key order, so an answer in insertion order would give 3 and 1 where 1 and 2
  // are expected. With three equal scores and a limit of 2, the tie rule also decides which row is
  // left out.
  for (const int64_t id : {3, 1, 2}) {
    ASSERT_TRUE(this->insert({{"id", id}, {"v", list({1, 1})}}).ok());
  }
  this->expect_both_roads("v", {1, 0}, 2, VectorMetric::Dot, {{1, 1.0}, {2, 1.0}});
}

TYPED_TEST(VectorSearchTest, DimensionErrors) {
  // A null vector has no dimension to compare, so the scan passes row 1 and the error names row 2.
  ASSERT_TRUE(this->insert({{"id", 1}, {"v", PropValue()}}).ok());
  ASSERT_TRUE(this->insert({{"id", 2}, {"v", list({1, 2, 3})}}).ok());
  const VuqError row_error =
      VuqError::invalid_query("row Int(2) has a 3-dimensional vector, the query has 2");
  // No index exists yet, so the scan answers and reports the first row that does not fit.
  EXPECT_EQ(this->search("v", {1, 2}, 5, VectorMetric::Cosine).error(), row_error);
  ASSERT_TRUE(this->create("v", VectorMetric::Cosine).value());
  // Now the index answers and refuses the query by its own dimension, without naming a row. The
  // two messages therefore tell which road was taken.
  EXPECT_EQ(
      this->search("v", {1, 2}, 5, VectorMetric::Cosine).error(),
      VuqError::invalid_query("vector index 't.v' holds 3-dimensional vectors, the query has 2"));
  // Forcing the exact scan brings the row's message back although the index is still there.
  EXPECT_EQ(this->search("v", {1, 2}, 5, VectorMetric::Cosine, nullptr, {{}, true}).error(),
            row_error);
  // An index built for another metric does not answer: the scan does.
  EXPECT_EQ(this->search("v", {1, 2}, 5, VectorMetric::Dot).error(), row_error);
}

TYPED_TEST(VectorSearchTest, ReadViewResolvesTheTableFirst) {
  ASSERT_TRUE(this->insert({{"id", 1}, {"v", list({1, 2})}}).ok());
  const std::vector<float> query = {1, 1};
  // The limit of 0 would allow an early empty result, so the two errors below show that the table
  // name is resolved before that.
  auto search = [&](std::string_view table) {
    return this->read([&](auto& tx) {
      return RelReadView(tx).search_vector_with(table, "v", query, 0, VectorMetric::Dot, nullptr,
                                                {});
    });
  };
  // A reserved name gets its own error and is not reported as a missing table.
  EXPECT_EQ(search("meta").error(), VuqError::reserved_table_name("meta"));
  EXPECT_EQ(search("nope").error(), VuqError::table_not_found("nope"));
  Result<std::vector<ScoredRow>> found = this->read([&](auto& tx) {
    return RelReadView(tx).search_vector_with("t", "v", query, 5, VectorMetric::Dot, nullptr, {});
  });
  EXPECT_EQ(hits_of(ok(std::move(found))), (Hits{{1, 3.0}}));
}

// Without an explicit ef the width is four times the limit but at least 64: limit 10 gives 64 and
// limit 100 gives 400. Where the product would overflow, as for kMax / 2, it stops at kMax. An
// explicit ef is raised to the limit if smaller, so 5 with limit 10 becomes 10, and the result is
// at least 1.
TEST(BeamWidthTest, DefaultsAndBounds) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t limit;
    std::optional<uint64_t> ef_search;
    uint64_t want;
  } cases[] = {
      {1, std::nullopt, 64},
      {10, std::nullopt, 64},
      {100, std::nullopt, 400},
      {kMax / 2, std::nullopt, kMax},
      {10, 0, 10},
      {10, 5, 10},
      {10, 500, 500},
      {0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.ef_search.value_or(999));
    EXPECT_EQ(ann::beam_width(c.limit, c.ef_search), c.want);
  }
}

// Many clustered rows, indexed under Euclidean.
template <typename Engine>
class VectorRecallTest : public VectorSearchTest<Engine> {
 protected:
  // Other numbers depend on this one. With kRare it leaves 1280 / 128 = 10 rows whose n is 0, and
  // a beam of 20 growing fourfold lands on it exactly: 20, 80, 320, 1280. Changing it can remove
  // the give-up case that the tests below expect.
  static constexpr size_t kRows = 1280;
  static constexpr size_t kDim = 12;
  // Rows whose n is 0: one in this many.
  static constexpr int64_t kRare = 128;

  // Draws the rows and the queries in one call, so both come from the same clusters, and stores
  // just the first kRows of them. The index is created after the rows are committed.
  void fill() {
    vectors_ = ann::testing_hnsw::clustered(kRows + kQueries, kDim, 12, 11);
    ASSERT_TRUE(this->write([&](auto& tx) -> Status {
                      for (size_t i = 0; i < kRows; ++i) {
                        const auto id = static_cast<int64_t>(i);
                        // Ids 0, 128, 256 and so on up to 1152 get n = 0.
                        ColumnMap row{{"id", id}, {"v", list_of(vectors_[i])}, {"n", id % kRare}};
                        VUQ_TRY(insert_in(tx, this->schema_, std::move(row), false));
                      }
                      return ok_status();
                    })
                    .ok());
    ASSERT_TRUE(this->create("v", VectorMetric::Euclidean, 12, 100).value());
  }
  // Valid after fill() and for i below kQueries; it reads the vectors that were kept out of the
  // table.
  std::vector<float> query(size_t i) const { return vectors_[kRows + i]; }

  static constexpr size_t kQueries = 20;
  std::vector<std::vector<float>> vectors_;
};
TYPED_TEST_SUITE(VectorRecallTest, testing_engines::StorageEngines);

TYPED_TEST(VectorRecallTest, ApproximateAgreesWithExact) {
  this->fill();
  constexpr uint64_t kLimit = 10;
  size_t found = 0;
  for (size_t q = 0; q < TestFixture::kQueries; ++q) {
    const Hits exact = hits_of(ok(
        this->search("v", this->query(q), kLimit, VectorMetric::Euclidean, nullptr, {{}, true})));
    const Hits approx =
        hits_of(ok(this->search("v", this->query(q), kLimit, VectorMetric::Euclidean)));
    // Both roads must fill the limit, since the share computed below divides by the full number of
    // possible hits.
    ASSERT_EQ(exact.size(), kLimit);
    ASSERT_EQ(approx.size(), kLimit);
    // Matches hits by key and ignores rank, because one missed row would shift those after it. The
    // score of a shared row must still be identical.
    for (const auto& hit : approx) {
      for (const auto& e : exact) {
        if (e.first != hit.first) continue;
        ++found;
        EXPECT_EQ(e.second, hit.second) << "row " << hit.first;  // the same exact score
      }
    }
  }
  // 20 queries with 10 hits each make 200, so at least 190 of the exact hits have to be found.
  EXPECT_GE(static_cast<double>(found) / (TestFixture::kQueries * kLimit), 0.95);
}

TYPED_TEST(VectorRecallTest, RareFilterWidensThenMatchesTheExactScan) {
  this->fill();
  const Expr rare = Expr::cmp("n", 0, CmpOp::Eq);
  // n < 64 holds for half of the rows, so a first beam can be expected to contain enough matches.
  const Expr half = Expr::cmp("n", TestFixture::kRare / 2, CmpOp::Lt);
  for (size_t q = 0; q < 5; ++q) {
    SCOPED_TRACE(q);
    // Below, equal to and above the ten rows that pass the rare filter; with 40 both roads should
    // return just those ten.
    for (const uint64_t limit : {uint64_t{5}, uint64_t{10}, uint64_t{40}}) {
      SCOPED_TRACE(limit);
      const Hits exact = hits_of(
          ok(this->search("v", this->query(q), limit, VectorMetric::Euclidean, &rare, {{}, true})));
      EXPECT_EQ(exact.size(), std::min<uint64_t>(limit, TestFixture::kRows / TestFixture::kRare));
      // An unset ef starts from the default beam, while 1 is raised to the limit, the narrowest
      // start possible.
      for (const std::optional<uint64_t> ef :
           {std::optional<uint64_t>(), std::optional<uint64_t>(1)}) {
        EXPECT_EQ(hits_of(ok(this->search("v", this->query(q), limit, VectorMetric::Euclidean,
                                          &rare, {ef, false}))),
                  exact);
      }
    }
    // Widened from 20 to 80, 320 and 1280, the whole index, and still short of 20 hits: the
    // index gives up and the scan answers.
    const Query rare_rows = Query().where(rare);
    // Calls the index road directly, without the fallback to the scan. An empty optional means the
    // index declined to answer, which differs from an answer with no hits.
    Result<std::optional<std::vector<ScoredRow>>> by_index = this->read([&](auto& tx) {
      return ann::search_in(tx, this->schema_, "v", this->query(q), 20, VectorMetric::Euclidean,
                            &rare_rows, 20);
    });
    EXPECT_FALSE(ok(std::move(by_index)).has_value());
    // Compares whole scored rows, not just keys and scores, so the fallback has to return the same
    // row contents as a forced scan.
    EXPECT_EQ(
        ok(this->search("v", this->query(q), 20, VectorMetric::Euclidean, &rare, {20, false})),
        ok(this->search("v", this->query(q), 20, VectorMetric::Euclidean, &rare,
                        {std::nullopt, true})));
    // A common filter is answered by the index; its hits all pass the filter.
    for (const ScoredRow& r :
         ok(this->search("v", this->query(q), 10, VectorMetric::Euclidean, &half))) {
      EXPECT_LT(*r.row.values.at("n").as_int(), TestFixture::kRare / 2);
    }
  }
}

// Widening attempts, each read and scored afresh, as a plain model of the approximate road: the
// road under test, which examines each proposed row once across attempts, must give the same
// answer (and give up in the same cases) whatever the filter's selectivity, limit and ef.
TYPED_TEST(VectorRecallTest, WidenedFilteredSearchMatchesAttemptsReadAfresh) {
  this->fill();
  using Answer = std::optional<Hits>;
  bool widened = false;  // whether the model's last search took more than one attempt
  // Returns an unset Answer when the index would give up, and an error Result when a read fails.
  // The index is dereferenced unchecked, so fill() must have run.
  auto model = [&](auto& tx, const std::vector<float>& q, uint64_t limit, const Query& filter,
                   std::optional<uint64_t> ef_search) -> Result<Answer> {
    VUQ_ASSIGN_OR_RETURN(std::optional<ann::Hnsw> index, ann::Hnsw::load(tx, kTable, "v"));
    // The walk takes the prepared form of the query, while the scoring below uses the original q
    // and its norm.
    const std::vector<float> prepared = index->prepare(q).value();
    const double norm = query_norm(q);
    uint64_t ef = ann::beam_width(limit, ef_search);
    widened = false;
    while (true) {
      VUQ_ASSIGN_OR_RETURN(std::vector<std::string> pks,
                           index->search(tx, prepared, static_cast<size_t>(ef)));
      std::vector<std::pair<VectorScore, std::string>> found;
      for (const std::string& pk : pks) {
        VUQ_ASSIGN_OR_RETURN(PropValue id, decode_sortable(ColumnKind::Int, pk));
        VUQ_ASSIGN_OR_RETURN(std::optional<Row> row, get_in(tx, this->schema_, id));
        // The filter is applied after the walk, so a beam full of keys can still yield too few
        // hits. That is what makes widening necessary.
        if (!row || !filter.matches(this->schema_, *row)) continue;
        const std::optional<std::vector<float>> v = ann::vector_of(row->values.at("v"));
        found.emplace_back(score(VectorMetric::Euclidean, *v, q, norm).value(), pk);
      }
      // Stops when there are enough matches, or when the walk returned fewer keys than the beam
      // could hold, because a wider beam would then add nothing.
      if (found.size() >= limit || pks.size() < ef) {
        // Ranks by the score's key, larger first, and not by the reported score, which for
        // Euclidean is a distance where smaller is better. Equal keys fall back to the encoded
        // primary key in ascending order.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
          if (const auto c = total_order(a.first.key, b.first.key); c != 0) return c > 0;
          return a.second < b.second;
        });
        Hits hits;
        for (size_t i = 0; i < std::min<size_t>(limit, found.size()); ++i) {
          hits.emplace_back(*ok(decode_sortable(ColumnKind::Int, found[i].second)).as_int(),
                            found[i].first.score);
        }
        return Answer(std::move(hits));
      }
      // Tested before the beam grows. From 20 the beam goes to 80, 320 and 1280; at 1280 it equals
      // the index count, so a search still short of its limit gives up there.
      if (ef >= index->ann_meta().count || ef > ann::kMaxWidenedFromEf) return Answer();
      ef *= ann::kEfGrowth;
      widened = true;
    }
  };
  size_t widened_answers = 0;
  size_t given_up = 0;
  // Each value of n occurs in 10 rows, so these filters pass 10, 30, 200 and 640 rows, from fewer
  // than some limits to far more than any of them.
  for (const int64_t below : {int64_t{1}, int64_t{3}, int64_t{20}, TestFixture::kRare / 2}) {
    const Query filter = Query().where(Expr::cmp("n", below, CmpOp::Lt));
    for (size_t q = 0; q < 3; ++q) {
      for (const uint64_t limit :
           {uint64_t{1}, uint64_t{5}, uint64_t{12}, uint64_t{20}, uint64_t{40}}) {
        for (const std::optional<uint64_t> ef :
             {std::optional<uint64_t>(), std::optional<uint64_t>(1), std::optional<uint64_t>(20)}) {
          SCOPED_TRACE(testing::Message() << "n < " << below << " query " << q << " limit " << limit
                                          << " ef " << ef.value_or(0));
          const Answer want = ok(
              this->read([&](auto& tx) { return model(tx, this->query(q), limit, filter, ef); }));
          const std::optional<std::vector<ScoredRow>> got = ok(this->read([&](auto& tx) {
            return ann::search_in(tx, this->schema_, "v", this->query(q), limit,
                                  VectorMetric::Euclidean, &filter, ef);
          }));
          // Checked before the hits: giving up in a different case is a failure even if the scan
          // would later produce the right rows.
          ASSERT_EQ(got.has_value(), want.has_value());
          if (!got) {
            ++given_up;
            continue;
          }
          EXPECT_EQ(hits_of(*got), *want);
          // The flag still describes the model run of this same iteration. Searches that gave up
          // have already left through the continue, so this counts widened searches that were
          // answered.
          widened_answers += widened ? 1 : 0;
        }
      }
    }
  }
  // Both outcomes were met: ef 20 widens to exactly the row count, where the index gives up.
  EXPECT_GT(given_up, 0u);
  // Guards against a vacuous pass: if no answer had needed widening, the comparison above would
  // not have exercised it.
  EXPECT_GT(widened_answers, 0u);
}

// Uniform components in [0, 1) from a xorshift generator: the same numbers on every platform,
// and easily drawn by the Python tests of the same cases.
class UniformFloats {
 public:
  // The seed must not be zero, because shifts and exclusive ors keep a zero state at zero and each
  // component would be 0.
  explicit UniformFloats(uint32_t seed) : state_(seed) {}
  // Calls continue one sequence, so the order in which a test draws its rows, shared vector and
  // query fixes their values. From seed 1 the first state is 270369; shifted right by 8 that is
  // 1056, and the component is 1056 / 2^24, about 0.000063.
  std::vector<float> vector(size_t dim) {
    constexpr float kScale = 1.0f / 16777216;  // 24 bits, exact in a float
    std::vector<float> v(dim);
    for (float& x : v) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 17;
      state_ ^= state_ << 5;
      x = static_cast<float>(state_ >> 8) * kScale;
    }
    return v;
  }

 private:
  uint32_t state_;
};

// Indexes whose graph walk cannot reach every vector they hold.
template <typename Engine>
class VectorReachTest : public VectorSearchTest<Engine> {
 protected:
  // How many keys a walk over the index of "v" returns for the query with a beam far wider than
  // the table: all it can reach from the entry point.
  size_t reachable(const std::vector<float>& query) {
    // The index on "v" must exist, since the loaded optional is dereferenced without a check.
    return ok(this->read([&](auto& tx) -> Result<size_t> {
      VUQ_ASSIGN_OR_RETURN(std::optional<ann::Hnsw> index, ann::Hnsw::load(tx, kTable, "v"));
      VUQ_ASSIGN_OR_RETURN(std::vector<std::string> pks,
                           index->search(tx, index->prepare(query).value(), kWideBeam));
      return pks.size();
    }));
  }
  // The default road (through the index when it can answer) gives the exact scan's hits, of
  // which there are `want_hits`.
  void expect_exact(const std::vector<float>& query, uint64_t limit, VectorMetric metric,
                    const Expr* filter, std::optional<uint64_t> ef_search, size_t want_hits) {
    const Hits exact = hits_of(ok(this->search("v", query, limit, metric, filter, {{}, true})));
    // Checks the reference itself first; otherwise two roads that both returned too little would
    // agree and pass.
    EXPECT_EQ(exact.size(), want_hits);
    EXPECT_EQ(hits_of(ok(this->search("v", query, limit, metric, filter, {ef_search, false}))),
              exact);
  }
  // 1048576, against at most 1000 rows in these tests, so the beam width never limits the walk.
  static constexpr size_t kWideBeam = size_t{1} << 20;
};
TYPED_TEST_SUITE(VectorReachTest, testing_engines::StorageEngines);

// The index answers a walk shorter than the beam only when the walk returned every vector the
// index holds; once the lists are emptied the walk meets the entry point alone, and the scan
// answers with the same filter.
TYPED_TEST(VectorReachTest, AWalkThatMissesVectorsLeavesTheSearchToTheScan) {
  constexpr int64_t kRows = 20;
  for (int64_t i = 0; i < kRows; ++i) {
    // The first component equals the id, so for the query (3.5, 1) the distance is |i - 3.5|. Rows
    // 3 and 4 tie at 0.5, and limit 1 has to pick row 3 by key.
    ASSERT_TRUE(
        this->insert({{"id", i}, {"v", list({static_cast<double>(i), 1})}, {"n", i % 2}}).ok());
  }
  ASSERT_TRUE(this->create("v", VectorMetric::Euclidean).value());
  const std::vector<float> query = {3.5, 1};
  const Expr odd = Expr::cmp("n", 1, CmpOp::Eq);
  const Query odd_rows = Query().where(odd);
  // The whole graph has to come first, because the cut is committed and stays for the rest of the
  // test.
  for (const bool cut : {false, true}) {
    if (cut) {
      const std::string_view links = ann::links_table(kTable, "v");
      const std::vector<KeyValue> lists = this->tree(links);
      ASSERT_TRUE(this->write([&](auto& tx) -> Status {
                        // Writes to the links table alone; the rows and their vectors stay, so the
                        // scan can still give the full answer.
                        for (const KeyValue& kv : lists) tx.put(links, kv.key, "");
                        return ok_status();
                      })
                      .ok());
    }
    EXPECT_EQ(this->reachable(query), cut ? 1u : size_t{kRows});
    for (const bool filtered : {false, true}) {
      for (const uint64_t limit : {uint64_t{1}, uint64_t{5}, uint64_t{kRows}}) {
        SCOPED_TRACE(testing::Message()
                     << (cut ? "cut" : "whole") << " filtered " << filtered << " limit " << limit);
        // The default beam here is 64, or 80 for limit 20, so even the whole graph of 20 vectors
        // ends short of it. The index may still answer then because nothing was missed. After the
        // cut it declines even for limit 1, where the single key it meets would fill the limit.
        const std::optional<std::vector<ScoredRow>> by_index = ok(this->read([&](auto& tx) {
          return ann::search_in(tx, this->schema_, "v", query, limit, VectorMetric::Euclidean,
                                filtered ? &odd_rows : nullptr, std::nullopt);
        }));
        EXPECT_EQ(by_index.has_value(), !cut);
        const size_t matching = filtered ? kRows / 2 : kRows;
        this->expect_exact(query, limit, VectorMetric::Euclidean, filtered ? &odd : nullptr,
                           std::nullopt, std::min<size_t>(limit, matching));
      }
    }
  }
}

// Updates that give half the rows one shared vector leave copies that no list leads to; every
// search still finds every row, without and with a filter, with the default and a wide beam.
TYPED_TEST(VectorReachTest, RowsUpdatedToOneVectorAreAllFound) {
  constexpr int64_t kRows = 40;
  constexpr size_t kDim = 4;
  UniformFloats floats(1);
  for (int64_t i = 0; i < kRows; ++i) {
    ASSERT_TRUE(this->insert({{"id", i}, {"v", list_of(floats.vector(kDim))}, {"n", i % 2}}).ok());
  }
  ASSERT_TRUE(this->create("v", VectorMetric::Cosine, 16, 200).value());
  const std::vector<float> shared = floats.vector(kDim);
  const std::vector<float> query = floats.vector(kDim);
  // Runs after the index is built, so the index has to follow the updates. The odd rows, 20 of 40,
  // end up with identical vectors.
  for (int64_t i = 1; i < kRows; i += 2) ASSERT_TRUE(this->update(i, "v", list_of(shared)).value());
  // Confirms that the updates really left vectors beyond the walk; without this the searches below
  // could pass on a fully connected graph.
  ASSERT_LT(this->reachable(query), size_t{kRows});
  const Expr first_group = Expr::cmp("n", 0, CmpOp::Eq);
  for (const std::optional<uint64_t> ef :
       {std::optional<uint64_t>(), std::optional<uint64_t>(10000)}) {
    SCOPED_TRACE(ef.value_or(0));
    this->expect_exact(query, kRows, VectorMetric::Cosine, nullptr, ef, kRows);
    // Group 0 is the even rows, which kept their own vectors, so the unreachable copies must not
    // cost the filtered search any of its 5 hits.
    this->expect_exact(query, 5, VectorMetric::Cosine, &first_group, ef, 5);
  }
}

// A graph built under Dot leaves some vectors out of every walk: a filtered search for each group
// finds as many hits as the exact scan, the same ones.
TYPED_TEST(VectorReachTest, FilteredDotSearchesFindEveryMatchingRow) {
  constexpr int64_t kRows = 1000;
  constexpr int64_t kGroups = 100;
  constexpr size_t kDim = 8;
  UniformFloats floats(1);
  ASSERT_TRUE(
      this->write([&](auto& tx) -> Status {
            for (int64_t i = 0; i < kRows; ++i) {
              // 1000 rows over 100 groups give 10 rows per group, the same as the limit used
              // below, so one missed row shows up as a short result.
              ColumnMap row{{"id", i}, {"v", list_of(floats.vector(kDim))}, {"n", i % kGroups}};
              VUQ_TRY(insert_in(tx, this->schema_, std::move(row), false));
            }
            return ok_status();
          })
          .ok());
  ASSERT_TRUE(this->create("v", VectorMetric::Dot, 8, 50).value());
  const std::vector<float> query = floats.vector(kDim);
  ASSERT_LT(this->reachable(query), size_t{kRows});
  for (int64_t g = 0; g < kGroups; ++g) {
    SCOPED_TRACE(g);
    const Expr group = Expr::cmp("n", g, CmpOp::Eq);
    // A beam of 5000 exceeds the 1000 rows, so the walk ends short of it without having met all
    // vectors, as asserted above. Ending short must therefore not be taken as proof that a group
    // has no more matches.
    this->expect_exact(query, 10, VectorMetric::Dot, &group, 5000, 10);
  }
}

}  // namespace
}  // namespace vuqra::testing_vectors
