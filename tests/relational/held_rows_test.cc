// What a select or an aggregation holds before it answers, against a small bound on every storage
// engine: each row a sort or a page keeps and each group (with what its MAX holds) is charged as
// it is kept, so a query that would hold more than the bound stops with the bound's error, while
// a page, a narrow projection or a few groups of the same rows answer within it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/relational/query/aggregate.h"
#include "core/relational/query/held_bytes.h"
#include "core/relational/query/select.h"
#include "core/relational/schema/schema_builder.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using testing_tables::col;
using testing_tables::DbOf;
using testing_tables::TableEngines;
using testing_tables::TableTest;

constexpr int64_t kTableRows = 64;
constexpr size_t kRowTextBytes = size_t{16} << 10;
// Room for about sixteen of the rows' texts: a quarter of the table.
constexpr size_t kHeldBound = size_t{256} << 10;

VuqError past_held_bound() { return VuqError::invalid_query("held past the test's bound"); }

// id Int key 1..64; n Int, not indexed, a permutation of 0..63; s a distinct 16 KiB text.
template <typename Engine>
class HeldRowsTest : public TableTest<Engine> {
 protected:
  void SetUp() override {
    schema_.emplace(testing_tables::build(TableSchemaBuilder("t", "id")
                                              .column(col("id", ColumnKind::Int, false))
                                              .column(col("n", ColumnKind::Int))
                                              .column(col("s", ColumnKind::Str))));
    Status written = db_.write_tx([&](auto& batch) -> Status {
      for (int64_t id = 1; id <= kTableRows; ++id) {
        std::string text(kRowTextBytes, static_cast<char>('a' + id % 26));
        text += std::to_string(id);
        ColumnMap row{{"id", PropValue(id)},
                      {"n", PropValue(id * 37 % kTableRows)},
                      {"s", PropValue(std::move(text))}};
        VUQ_TRY(insert_in(batch.tx(), *schema_, std::move(row), false));
      }
      return ok_status();
    });
    ASSERT_TRUE(written.ok()) << written.error().to_string();
  }

  Result<std::vector<Row>> select(const Query& query, HeldBytes& held) {
    return db_.read_tx([&](auto& tx) { return select_in(tx, *schema_, query, &held); });
  }
  Result<std::vector<AggregateRow>> aggregate(std::vector<std::string> group_by,
                                              std::vector<Agg> aggs, HeldBytes& held) {
    return db_.read_tx([&](auto& tx) {
      return aggregate_in(tx, *schema_, Query{}, std::move(group_by), aggs, &held);
    });
  }

  DbOf<Engine> db_ = this->make_db();
  std::optional<TableSchema> schema_;
};
TYPED_TEST_SUITE(HeldRowsTest, TableEngines);

Query sorted_by_n(std::optional<uint64_t> limit = std::nullopt, uint64_t offset = 0) {
  Query query;
  query.order("n", Order::Asc);
  query.limit = limit;
  query.offset = offset;
  return query;
}

TYPED_TEST(HeldRowsTest, SelectsHoldingMoreThanTheBoundStop) {
  Query keys;
  std::vector<PropValue> every_key;
  for (int64_t id = 1; id <= kTableRows; ++id) every_key.emplace_back(id);
  keys.where(Expr::in("id", std::move(every_key)));
  Query narrow = sorted_by_n();
  narrow.columns = std::vector<std::string>{"n"};
  struct Case {
    const char* name;
    Query query;
    std::optional<size_t> rows;  // nullopt: stops with the bound's error
  };
  const std::vector<Case> cases = {
      {"every row sorted", sorted_by_n(), std::nullopt},
      {"every row in key order", Query{}, std::nullopt},
      {"every row by key lookups", keys, std::nullopt},
      {"a page deep in the sort", sorted_by_n(4, 40), std::nullopt},
      {"a short page of the sort", sorted_by_n(4), 4},
      {"a short page past many rows let go", sorted_by_n(4, 8), 4},
      {"every row sorted, the projection kept only", narrow, kTableRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldBytes held(kHeldBound, &past_held_bound);
    Result<std::vector<Row>> rows = this->select(c.query, held);
    EXPECT_LE(held.held(), kHeldBound);
    if (!c.rows) {
      ASSERT_FALSE(rows.ok());
      EXPECT_EQ(rows.error(), past_held_bound());
      continue;
    }
    ASSERT_TRUE(rows.ok()) << rows.error().to_string();
    ASSERT_EQ(rows->size(), *c.rows);
    // The page is the sort's: n ascends from the offset.
    const int64_t first_n = static_cast<int64_t>(c.query.offset);
    for (size_t i = 0; i < rows->size(); ++i) {
      EXPECT_EQ((*rows)[i].values.at("n"), PropValue(first_n + static_cast<int64_t>(i)));
      EXPECT_EQ((*rows)[i].values.contains("s"), !c.query.columns.has_value());
    }
  }
}

TYPED_TEST(HeldRowsTest, AggregationsHoldingMoreThanTheBoundStop) {
  struct Case {
    const char* name;
    std::vector<std::string> group_by;
    std::vector<Agg> aggs;
    std::optional<size_t> groups;  // nullopt: stops with the bound's error
  };
  const std::vector<Case> cases = {
      {"a group per text", {"s"}, {Agg::count()}, std::nullopt},
      {"a group per number holding its greatest text", {"n"}, {Agg::max("s")}, std::nullopt},
      {"a group per number holding its least text", {"n"}, {Agg::min("s")}, std::nullopt},
      {"a group per number holding counts", {"n"}, {Agg::count_column("s")}, kTableRows},
      {"one group holding the greatest text", {}, {Agg::max("s")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldBytes held(kHeldBound, &past_held_bound);
    Result<std::vector<AggregateRow>> groups = this->aggregate(c.group_by, c.aggs, held);
    EXPECT_LE(held.held(), kHeldBound);
    if (!c.groups) {
      ASSERT_FALSE(groups.ok());
      EXPECT_EQ(groups.error(), past_held_bound());
      continue;
    }
    ASSERT_TRUE(groups.ok()) << groups.error().to_string();
    EXPECT_EQ(groups->size(), *c.groups);
  }
}

}  // namespace
}  // namespace vuqra
