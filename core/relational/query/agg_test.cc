/*
 * Tests the aggregate requests and their accumulator without storage or a query. The run helper
 * builds rows in memory, folds them through one Acc and finishes it, and table-driven cases
 * compare the outcome by value and by kind. Separate tests cover integer overflow, how column
 * names are looked up, and which requests Agg::check turns down.
 */
#include "core/relational/query/agg.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/relational/schema/schema_builder.h"

namespace vuqra {
namespace {

// One nullable column of each kind the tests need, beside the Int key `id`.
TableSchema agg_schema() {
  auto built = TableSchemaBuilder("t", "id")
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"i", ColumnKind::Int, true, false, {}})
                   .column({"f", ColumnKind::Float, true, false, {}})
                   .column({"s", ColumnKind::Str, true, false, {}})
                   .build();
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

// Folds one row per value (the value under `column`, absent for nullopt) and finishes.
Result<PropValue> run(const Agg& request, std::vector<std::optional<PropValue>> values) {
  const TableSchema schema = agg_schema();
  Acc acc(request);
  int64_t pk = 0;
  // Keys count up from 1. A nullopt leaves the column out of the row's map, while a Null PropValue
  // is stored in it, so both forms of a missing value are exercised.
  for (auto& v : values) {
    Row row{PropValue(++pk), {}};
    if (v) row.values.emplace(request.column_name, std::move(*v));
    acc.add(request, schema, row);
  }
  return std::move(acc).finish("t");
}

TEST(AggTest, ColumnOfEachRequest) {
  EXPECT_EQ(Agg::count().column(), std::nullopt);
  EXPECT_EQ(Agg::count_column("c").column(), std::optional<std::string_view>("c"));
  EXPECT_EQ(Agg::avg("c").column(), std::optional<std::string_view>("c"));
}

// Values go in without regard to the column's declared kind, so an Int column may receive a Float
// or a text here; the accumulator goes by the kind of each value.
TEST(AggTest, Results) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const PropValue null;
  struct Case {
    const char* name;
    Agg request;
    std::vector<std::optional<PropValue>> values;
    PropValue expected;
  };
  // The cross-kind cases pin the order Bool, Int, Str: of "a", 5 and true, the greatest is "a" and
  // the least is true. In the out-of-range Float case the two Int maxima add up to 2^64 - 2, which
  // rounds to 2^64 as a double, the same double as the expected product.
  std::vector<Case> cases = {
      {"count counts every row", Agg::count(), {null, std::nullopt, 1}, int64_t{3}},
      {"count of nothing", Agg::count(), {}, int64_t{0}},
      {"count column skips Null and absent",
       Agg::count_column("i"),
       {null, std::nullopt, 1},
       int64_t{1}},
      {"count column all Null", Agg::count_column("i"), {null, null}, int64_t{0}},
      {"sum back in range", Agg::sum("i"), {kMax, 1, -1}, kMax},
      {"sum at the minimum", Agg::sum("i"), {kMin, 0}, kMin},
      {"sum Int and Float", Agg::sum("i"), {1, 0.5}, 1.5},
      {"sum all Null", Agg::sum("i"), {null, null}, null},
      {"sum of nothing", Agg::sum("i"), {}, null},
      {"sum ignores other kinds", Agg::sum("i"), {"x", 2}, int64_t{2}},
      {"sum only other kinds", Agg::sum("i"), {"x"}, null},
      {"sum past the range with a Float",
       Agg::sum("i"),
       {kMax, kMax, 0.0},
       2.0 * 9223372036854775807.0},
      {"avg of Ints", Agg::avg("i"), {1, 2}, 1.5},
      {"avg of nothing", Agg::avg("i"), {null}, null},
      {"avg mixes kinds", Agg::avg("i"), {1, 2.0, "x", null}, 1.5},
      {"min skips Null", Agg::min("i"), {null, 3, 2}, int64_t{2}},
      {"max keeps the first of equals", Agg::max("i"), {1, 1.0}, int64_t{1}},
      {"min keeps the first of equals", Agg::min("i"), {1.0, 1}, 1.0},
      {"max across kinds", Agg::max("i"), {"a", 5, true}, "a"},
      {"min across kinds", Agg::min("i"), {"a", 5, true}, true},
      {"min of nothing", Agg::min("i"), {std::nullopt}, null},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PropValue> r = run(c.request, c.values);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, c.expected) << r->debug();
    // Checked apart from the value, so that an Int 1 cannot pass where a Float 1.0 is expected,
    // whatever equality makes of the two; the cases on equal values depend on it.
    EXPECT_EQ(r->kind(), c.expected.kind());
  }
}

// One step past either end of the signed 64-bit range must fail: 2^63 - 1 plus 1, and -2^63 minus
// 1. The error names the table that run passes to finish.
TEST(AggTest, SumOverflowIsAConstraintViolation) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (auto values : {std::vector<std::optional<PropValue>>{kMax, 1},
                      std::vector<std::optional<PropValue>>{kMin, -1}}) {
    Result<PropValue> r = run(Agg::sum("i"), values);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), VuqError::constraint_violation("t", "SUM overflows a 64-bit integer"));
  }
}

// The rows have no `id` entry in their map, so the sum 4 + 5 = 9 can come only from row.pk.
TEST(AggTest, ReadsThePrimaryKeyAndNoPaths) {
  const TableSchema schema = agg_schema();
  Acc by_pk(Agg::sum("id"));
  Acc by_path(Agg::count_column("i.x"));
  for (int64_t pk : {4, 5}) {
    Row row{PropValue(pk), {{"i.x", PropValue(int64_t{1})}}};
    by_pk.add(Agg::sum("id"), schema, row);
    by_path.add(Agg::count_column("i.x"), schema, row);
  }
  EXPECT_EQ(*std::move(by_pk).finish("t"), PropValue(int64_t{9}));
  // The name is looked up exactly in the row's map, never walked as a path.
  EXPECT_EQ(*std::move(by_path).finish("t"), PropValue(int64_t{2}));
}

// Only SUM and AVG are judged here. MIN over a text column passes, and so does counting an unknown
// column, because Agg::check does not look up names for the other kinds; aggregate_detail::check
// hands those to Query::check_columns.
TEST(AggTest, Check) {
  const TableSchema schema = agg_schema();
  struct Case {
    Agg request;
    const char* message;  // nullptr: passes
  };
  std::vector<Case> cases = {
      {Agg::sum("s"), "SUM/AVG need a numeric column, 's' is Some(Str)"},
      {Agg::avg("nope"), "SUM/AVG need a numeric column, 'nope' is None"},
      {Agg::sum("i"), nullptr},
      {Agg::avg("f"), nullptr},
      {Agg::min("s"), nullptr},
      {Agg::count_column("nope"), nullptr},
      {Agg::count(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.column_name);
    Status s = c.request.check(schema);
    if (c.message == nullptr) {
      EXPECT_TRUE(s.ok());
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), VuqError::schema_mismatch("t", c.message));
    }
  }
}

}  // namespace
}  // namespace vuqra
