// The one-pass build of a full-text index against adding the same rows one by one: every stored
// tree (rows, postings, lengths, meta) equal byte for byte, whether the build gathers all rows in
// one run or writes a run after every row, on every engine.
#include "core/relational/fulltext/fulltext_build.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/fulltext/fulltext_fixture.h"

namespace vuqra::fulltext::testing_fts {
namespace {

template <typename Engine>
using FulltextBuildTest = FulltextTest<Engine>;
TYPED_TEST_SUITE(FulltextBuildTest, Engines);

using Trees = std::map<std::string, std::map<std::string, std::string>>;

TYPED_TEST(FulltextBuildTest, OnePassEqualsRowByRow) {
  using Tx = typename TestFixture::WriteTx;
  std::mt19937 rng(11);
  const std::vector<std::string> words = {"alpha", "Beta", "gamma", "ΟΔΟΣ", "δ",   "x1",
                                          "½",     "cat",  "car",   "İ",    "a_b", "beta"};
  // Rows with text, empty text, Null, no body at all and non-text titles, keys out of order.
  std::vector<std::pair<int64_t, ColumnMap>> rows;
  for (int i = 0; i < 300; ++i) {
    const int64_t key = static_cast<int64_t>((i * 7919) % 1000) - 500;
    ColumnMap values{{"title", skewed_text(rng, words)}};
    switch (rng() % 6) {
      case 0:
        break;
      case 1:
        values.emplace("body", PropValue());
        break;
      case 2:
        values.emplace("body", "");
        break;
      default:
        values.emplace("body", skewed_text(rng, words) + skewed_text(rng, words));
    }
    rows.emplace_back(key, std::move(values));
  }
  // Postings past what one byte or one block holds: a count of 20,000; a term 299 documents after
  // its last; a term in 3,000 documents (its chain grows to the largest blocks); 40,000 terms seen
  // once (their blocks fill more than one chunk).
  rows.emplace_back(1000, ColumnMap{{"body", "rare"}});
  std::string repeated;
  for (int i = 0; i < 20000; ++i) repeated += "x1 ";
  rows.emplace_back(1001, ColumnMap{{"body", repeated}});
  for (int i = 0; i < 3000; ++i) rows.emplace_back(2000 + i, ColumnMap{{"body", "common"}});
  for (int i = 0; i < 40; ++i) {
    std::string unique;
    for (int j = 0; j < 1000; ++j) unique += "u" + std::to_string(i * 1000 + j) + " ";
    rows.emplace_back(6000 + i, ColumnMap{{"body", unique}});
  }
  rows.emplace_back(7000, ColumnMap{{"body", "rare"}});
  // Every pair of the table's tree, the index's trees and "meta", by tree.
  const auto all_trees = [&] {
    return ok(this->read([&](auto& tx) -> Result<Trees> {
      Trees trees;
      for (const std::string_view tree :
           {std::string_view("docs"), postings_table("docs", "body"), docs_table("docs", "body"),
            std::string_view(kMetaTree)}) {
        VUQ_ASSIGN_OR_RETURN(auto pairs, tx.range(tree, Unbounded{}, Unbounded{}));
        auto& out = trees[std::string(tree)];
        for (KeyValue& kv : pairs) out.emplace(std::move(kv.key), std::move(kv.value));
      }
      return trees;
    }));
  };
  // Row by row: the index exists first and each row write posts its own text.
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ok(this->write([&](Tx& tx) -> Status {
    for (const auto& [key, values] : rows) {
      VUQ_TRY(write_row_in(tx, this->schema_, PropValue(key), values, true));
    }
    return ok_status();
  }));
  const auto by_row = all_trees();
  ASSERT_GT(by_row.at(std::string(postings_table("docs", "body"))).size(), 100u);
  for (const size_t budget : {size_t{0}, size_t{500}, kFulltextBuildBudget}) {
    SCOPED_TRACE(budget);
    // Dropping and building again over the same rows, one pass with this budget.
    ASSERT_TRUE(ok(this->drop("docs", "body")));
    ok(this->write([&](Tx& tx) -> Status {
      VUQ_TRY(save_columns(tx, "docs", {"body"}));
      return build_fulltext_index(tx, this->schema_, "body", budget);
    }));
    EXPECT_EQ(all_trees(), by_row);
  }
  // And through create, which builds with the default budget.
  ASSERT_TRUE(ok(this->drop("docs", "body")));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  EXPECT_EQ(all_trees(), by_row);
  this->expect_current("body");
}

}  // namespace
}  // namespace vuqra::fulltext::testing_fts
