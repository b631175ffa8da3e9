// The search methods of the database handle, on every storage engine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ffi/convert/build_expr.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/testing/core_inputs.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/method_errors.h"
#include "ffi/testing/prop_values.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::search_methods_test {
namespace {

using F = FfiPropValue;

const FfiVectorMetric kCosine{FfiVectorMetric::Cosine{}};
const FfiVectorMetric kDot{FfiVectorMetric::Dot{}};
const FfiVectorMetric kEuclidean{FfiVectorMetric::Euclidean{}};

// Stored embeddings are given as doubles, while the search calls below take a query vector of
// floats.
FfiMap<F> doc(int64_t id, std::string body, int64_t year, std::vector<double> emb) {
  return FfiMap<F>::from_entries(
      {"id", "body", "year", "emb"},
      {int_value(id), str_value(std::move(body)), int_value(year), vec_value(std::move(emb))});
}

// Sets the first flag to true, where the id column in docs_schema() has false; the other settings
// are the same for both.
FfiColumn column(std::string name, FfiColumnKind kind) {
  return FfiColumn{std::move(name), std::move(kind), true, false, std::nullopt};
}

// Returned by value, so a test can rename its copy and create a second table of the same shape.
FfiTableSchema docs_schema() {
  FfiTableSchema s;
  s.name = "docs";
  s.columns = {FfiColumn{"id", FfiColumnKind{FfiColumnKind::Int{}}, false, false, std::nullopt},
               column("body", FfiColumnKind{FfiColumnKind::Str{}}),
               column("year", FfiColumnKind{FfiColumnKind::Int{}}),
               column("emb", FfiColumnKind{FfiColumnKind::List{}})};
  s.primary_key = "id";
  return s;
}

// year > `min`.
std::vector<FfiExprNode> after(int64_t min) {
  // A single node without children is a whole filter. With after(2005), the fixture's documents 2
  // (2010) and 3 (2020) pass and document 1 (2001) does not.
  return {FfiExprNode{FfiExprOp{FfiExprOp::Gt{}}, "year", {int_value(min)}, {}}};
}

// A filter naming a later node as a child.
std::vector<FfiExprNode> malformed() {
  // Node 0 is the Not, and its child list holds index 1, the IsNull placed behind it. build_expr
  // refuses this order with InvalidArgument.
  return {FfiExprNode{FfiExprOp{FfiExprOp::Not{}}, std::nullopt, {}, {1}},
          FfiExprNode{FfiExprOp{FfiExprOp::IsNull{}}, "year", {}, {}}};
}

// Keeps the order of the hits, so a comparison also checks the ranking. std::get throws if a key
// is not an integer, which holds for tables built from docs_schema().
std::vector<int64_t> pks(const std::vector<FfiScoredRow>& hits) {
  std::vector<int64_t> out;
  for (const FfiScoredRow& hit : hits) out.push_back(std::get<F::Int>(hit.row.pk.variant).value);
  return out;
}

class SearchMethodsTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    engine_ = GetParam().open(dir_.path());
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(engine_->create_table(docs_schema()).ok());
    // The three embeddings (1,0), (0,1) and (1,1) give distinct cosine and Euclidean rankings for
    // the queries below, so the expected orders do not rest on ties.
    ASSERT_TRUE(engine_->insert("docs", core_row(doc(1, "red apple pie", 2001, {1, 0}))).ok());
    ASSERT_TRUE(engine_->insert("docs", core_row(doc(2, "green apple", 2010, {0, 1}))).ok());
    ASSERT_TRUE(engine_->insert("docs", core_row(doc(3, "blue sky", 2020, {1, 1}))).ok());
  }

  // The limit of 10 is above the number of documents in these tests, so it never cuts off a hit.
  // The false flag is the looser matching; one test passes true directly.
  std::vector<FfiScoredRow> text(std::string query, std::vector<FfiExprNode> filter = {}) {
    return ok(engine_->search_text("docs", "body", std::move(query), 10, false, std::move(filter)));
  }

  // Returns at most two hits, fewer than the fixture's three documents, so the expected lists show
  // which one was left out as well as the order.
  std::vector<FfiScoredRow> nearest(std::vector<float> v, const FfiVectorMetric& metric, bool exact,
                                    std::vector<FfiExprNode> filter = {}) {
    return ok(engine_->search_vector("docs", "emb", std::move(v), 2, metric, std::move(filter),
                                     exact, std::nullopt));
  }

  ScratchDir dir_;  // declared first: the engine closes before its directory goes
  std::unique_ptr<VuqraEngine> engine_;
};

TEST_P(SearchMethodsTest, FulltextIndexLifecycle) {
  // The boolean tells whether the call changed anything: creating an existing index or dropping a
  // missing one succeeds with false rather than failing.
  EXPECT_TRUE(ok(engine_->create_fulltext_index("docs", "body")));
  EXPECT_FALSE(ok(engine_->create_fulltext_index("docs", "body")));
  EXPECT_EQ(ok(engine_->list_fulltext_indexes("docs")), std::vector<std::string>{"body"});
  EXPECT_TRUE(ok(engine_->drop_fulltext_index("docs", "body")));
  EXPECT_FALSE(ok(engine_->drop_fulltext_index("docs", "body")));
  EXPECT_TRUE(ok(engine_->list_fulltext_indexes("docs")).empty());
  // Listing the indexes of an unknown table gives an empty list, whereas searching an unknown
  // table is an error.
  EXPECT_TRUE(ok(engine_->list_fulltext_indexes("no_such_table")).empty());
}

// Row writes remember a table's search indexes between calls; an index made or dropped between
// two writes is followed by the second.
TEST_P(SearchMethodsTest, RowWritesFollowIndexesMadeBetweenThem) {
  ASSERT_TRUE(ok(engine_->create_fulltext_index("docs", "body")));
  // The insert comes after the index was made, so finding "tart" shows that the write updated the
  // new index and did not rely on what earlier inserts had seen.
  ASSERT_TRUE(engine_->insert("docs", core_row(doc(4, "apple tart", 2022, {1, 0}))).ok());
  EXPECT_EQ(pks(text("tart")), std::vector<int64_t>{4});
  ASSERT_TRUE(ok(engine_->create_vector_index("docs", "emb", kEuclidean, 16, 64)));
  ASSERT_TRUE(engine_->upsert("docs", core_row(doc(5, "plum tart", 2023, {-5, -5}))).ok());
  // Document 5 lies exactly on the query point, at distance 0, while document 4 at (1,0) is about
  // 7.8 away. The search is approximate, so the hit has to come through the index made between the
  // two writes.
  EXPECT_EQ(pks(nearest({-5, -5}, kEuclidean, false)).front(), 5);
  ASSERT_TRUE(ok(engine_->drop_fulltext_index("docs", "body")));
  // This row is written while no full-text index exists; the write must not fail over the one just
  // dropped.
  ASSERT_TRUE(engine_->insert("docs", core_row(doc(6, "tart", 2024, {0, 0}))).ok());
  ASSERT_TRUE(ok(engine_->create_fulltext_index("docs", "body")));
  // The new index is built from the rows already in the table, including the one written without
  // an index: documents 4, 5 and 6 contain "tart".
  EXPECT_EQ(pks(text("tart")).size(), 3u);
}

TEST_P(SearchMethodsTest, VectorIndexLifecycleAndListing) {
  ASSERT_TRUE(engine_
                  ->create_table([] {
                    FfiTableSchema s = docs_schema();
                    s.name = "empty";
                    return s;
                  }())
                  .ok());
  EXPECT_TRUE(ok(engine_->create_vector_index("empty", "emb", kDot, 16, 200)));
  // With no rows there is no vector to take a dimension from, so that field is empty and the count
  // is 0.
  EXPECT_EQ(ok(engine_->list_vector_indexes("empty")),
            (std::vector<FfiVectorIndexInfo>{{"emb", kDot, 16, 200, std::nullopt, 0}}));

  EXPECT_TRUE(ok(engine_->create_vector_index("docs", "emb", kEuclidean, 8, 50)));
  // The second call asks for another metric and other settings, but returns false and changes
  // nothing; the listing below still shows the Euclidean index with 8 and 50.
  EXPECT_FALSE(ok(engine_->create_vector_index("docs", "emb", kCosine, 16, 200)));
  // The last two fields now reflect the data: two components per vector and three indexed rows.
  EXPECT_EQ(ok(engine_->list_vector_indexes("docs")),
            (std::vector<FfiVectorIndexInfo>{{"emb", kEuclidean, 8, 50, 2u, 3}}));
  EXPECT_TRUE(ok(engine_->drop_vector_index("docs", "emb")));
  EXPECT_FALSE(ok(engine_->drop_vector_index("docs", "emb")));
  EXPECT_TRUE(ok(engine_->list_vector_indexes("docs")).empty());
  EXPECT_TRUE(ok(engine_->list_vector_indexes("no_such_table")).empty());
}

TEST_P(SearchMethodsTest, SearchTextRanksAndFilters) {
  ASSERT_TRUE(ok(engine_->create_fulltext_index("docs", "body")));
  const std::vector<FfiScoredRow> hits = text("apple");
  ASSERT_EQ(hits.size(), 2u);
  // Only the order of the scores is checked, not which document leads, so the test does not depend
  // on the ranking formula's exact values.
  EXPECT_GE(hits[0].score, hits[1].score);
  EXPECT_EQ(hits[0].row.values.size(), 3u);  // every column but the key
  // Both "apple" documents match the text, but document 1 is from 2001 and fails the filter, which
  // leaves document 2.
  EXPECT_EQ(pks(text("apple", after(2005))), std::vector<int64_t>{2});
  // With the flag set to true, document 2 is left out: it contains "apple" but not "pie".
  EXPECT_EQ(pks(ok(engine_->search_text("docs", "body", "apple pie", 10, true, {}))),
            std::vector<int64_t>{1});
}

TEST_P(SearchMethodsTest, SearchVectorExactAndApproximateAgree) {
  ASSERT_TRUE(ok(engine_->create_vector_index("docs", "emb", kCosine, 16, 200)));
  for (bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "exact" : "approximate");
    // Cosine similarity to (1,0) is 1 for document 1, about 0.71 for document 3 and 0 for document
    // 2, so a limit of two gives 1, 3.
    EXPECT_EQ(pks(nearest({1, 0}, kCosine, exact)), (std::vector<int64_t>{1, 3}));
    // The filter has to count before the limit of two. Cutting to the best two first would give 1
    // and 3, and dropping document 1 would then leave a single hit instead of 3, 2.
    EXPECT_EQ(pks(nearest({1, 0}, kCosine, exact, after(2005))), (std::vector<int64_t>{3, 2}));
  }
  const auto with_ef =
      ok(engine_->search_vector("docs", "emb", {0, 1}, 1, kCosine, {}, false, 64u));
  EXPECT_EQ(pks(with_ef), std::vector<int64_t>{2});
  // Distances from (0,1) are 0 for document 2, 1 for document 3 and about 1.41 for document 1. The
  // index was made for cosine, but an exact search ranks by the metric given in the call.
  EXPECT_EQ(pks(nearest({0, 1}, kEuclidean, true)), (std::vector<int64_t>{2, 3}));
}

TEST_P(SearchMethodsTest, SearchesResolveTheTable) {
  ASSERT_TRUE(ok(engine_->create_fulltext_index("docs", "body")));
  const FfiVuqError missing{FfiVuqError::TableNotFound{"nope"}};
  const FfiVuqError reserved{FfiVuqError::ReservedTableName{"nodes"}};
  expect_error(engine_->search_text("nope", "body", "apple", 10, false, {}), missing);
  // Asks for the exact search, since this test creates no vector index; the table name is the only
  // thing wrong with the call.
  expect_error(engine_->search_vector("nope", "emb", {1, 0}, 1, kCosine, {}, true, {}), missing);
  expect_error(engine_->search_text("nodes", "body", "apple", 10, false, {}), reserved);
  // The name "nodes" gets its own error rather than TableNotFound, so a caller can tell a reserved
  // table from a missing one.
  expect_error(engine_->search_vector("nodes", "emb", {1, 0}, 1, kCosine, {}, true, {}), reserved);
}

TEST_P(SearchMethodsTest, ARefusedFilterIsReportedBeforeTheClosedDatabase) {
  // Taken straight from build_expr, so the searches must pass on the very same error, message
  // included.
  const FfiVuqError refused = build_expr(malformed()).error();
  ASSERT_TRUE(std::holds_alternative<FfiVuqError::InvalidArgument>(refused.variant));
  // The open pass has to come first, because the engine is closed in the second pass and not
  // opened again.
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "open");
    if (closed) {
      ASSERT_TRUE(engine_->close().ok());
    }
    expect_error(engine_->search_text("docs", "body", "apple", 10, false, malformed()), refused);
    expect_error(engine_->search_vector("docs", "emb", {1, 0}, 1, kCosine, malformed(), true, {}),
                 refused);
  }
}

TEST_P(SearchMethodsTest, IndexWritesAreRefusedWhileATransactionIsOpen) {
  ASSERT_TRUE(ok(engine_->create_fulltext_index("docs", "body")));
  ASSERT_TRUE(ok(engine_->create_vector_index("docs", "emb", kCosine, 16, 200)));
  auto tx = engine_->begin_transaction();
  ASSERT_TRUE(tx.ok());
  // This pending row would match "apple" and lie exactly on the query vector (1,0), so the checks
  // below would notice if it leaked out.
  ASSERT_TRUE((*tx)->insert("docs", core_row(doc(4, "apple tart", 2022, {1, 0}))).ok());

  // Names a column without an index, so the call would have real work to do; the open transaction
  // is what stops it.
  expect_error(engine_->create_fulltext_index("docs", "year"), kInProgress);
  expect_error(engine_->drop_fulltext_index("docs", "body"), kInProgress);
  expect_error(engine_->create_vector_index("docs", "emb", kDot, 16, 200), kInProgress);
  expect_error(engine_->drop_vector_index("docs", "emb"), kInProgress);

  // Listings and searches run beside it on the last commit, without its row.
  EXPECT_EQ(ok(engine_->list_fulltext_indexes("docs")), std::vector<std::string>{"body"});
  EXPECT_EQ(ok(engine_->list_vector_indexes("docs")).size(), 1u);
  // Still documents 1 and 2; the uncommitted "apple tart" would make it three.
  EXPECT_EQ(pks(text("apple")).size(), 2u);
  EXPECT_EQ(pks(nearest({1, 0}, kCosine, false)), (std::vector<int64_t>{1, 3}));
  ASSERT_TRUE((*tx)->commit().ok());
  // The commit brings the transaction's row into the full-text index as well as into the table.
  EXPECT_EQ(pks(text("tart")), std::vector<int64_t>{4});
}

TEST_P(SearchMethodsTest, EveryMethodReportsAClosedDatabase) {
  ASSERT_TRUE(engine_->close().ok());
  // No index was created in this test, so the drop and text search calls also show that the closed
  // state is reported ahead of a missing index.
  expect_error(engine_->create_fulltext_index("docs", "body"), kDatabaseClosed);
  expect_error(engine_->drop_fulltext_index("docs", "body"), kDatabaseClosed);
  expect_error(engine_->list_fulltext_indexes("docs"), kDatabaseClosed);
  expect_error(engine_->create_vector_index("docs", "emb", kCosine, 16, 200), kDatabaseClosed);
  expect_error(engine_->drop_vector_index("docs", "emb"), kDatabaseClosed);
  expect_error(engine_->list_vector_indexes("docs"), kDatabaseClosed);
  expect_error(engine_->search_text("docs", "body", "apple", 10, false, {}), kDatabaseClosed);
  expect_error(engine_->search_vector("docs", "emb", {1, 0}, 1, kCosine, {}, true, {}),
               kDatabaseClosed);
}

INSTANTIATE_TEST_SUITE_P(Engines, SearchMethodsTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi::search_methods_test
