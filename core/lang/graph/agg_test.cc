/*
 * Feeds lists of values through start, add and finish and compares the outcome by kind as well as
 * by value. Most cases sit in one table; empty input, NaN and refused kinds have their own tests.
 * An absent optional stands for a count(*) row throughout, which is not the same as a value that
 * is null.
 */
#include "core/lang/graph/agg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vuqra::lang::graph {
namespace {

// The largest Int, so adding 1 to it is the smallest step that overflows.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Folds `values` (absent = a count(*) row) into a fresh state of `func` and finishes it.
Result<PropValue> fold(AggFunc func, const std::vector<std::optional<PropValue>>& values) {
  // The same function goes to start and to each add, as min and max share a state and differ only
  // in that argument. The first add that fails ends the fold, and its error is returned.
  AggState state = AggState::start(func);
  for (const auto& v : values) VUQ_TRY(state.add(func, v));
  return std::move(state).finish();
}

// A failed fold is recorded and yields null, so the test can go on to its comparison without
// taking a value from an error.
PropValue must_fold(AggFunc func, const std::vector<std::optional<PropValue>>& values) {
  auto r = fold(func, values);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(r).value() : PropValue();
}

// Same kind and same payload: tells Int 1 from Float 1.0.
void expect_same(const PropValue& got, const PropValue& want) {
  EXPECT_EQ(got.kind(), want.kind()) << got.debug() << " vs " << want.debug();
  EXPECT_EQ(got, want) << got.debug() << " vs " << want.debug();
}

// With no input, count gives Int 0 and collect an empty list, while the other four functions give
// null.
TEST(AggState, EmptyInputs) {
  expect_same(must_fold(AggFunc::Count, {}), PropValue(int64_t{0}));
  expect_same(must_fold(AggFunc::Sum, {}), PropValue());
  expect_same(must_fold(AggFunc::Avg, {}), PropValue());
  expect_same(must_fold(AggFunc::Min, {}), PropValue());
  expect_same(must_fold(AggFunc::Max, {}), PropValue());
  expect_same(must_fold(AggFunc::Collect, {}), PropValue(PropValue::List{}));
}

TEST(AggState, Table) {
  // A value that is present and null: skipped by every function here, count included.
  const PropValue null;
  // No value at all: counted by count and ignored by sum and collect.
  const std::optional<PropValue> star;
  struct Case {
    const char* name;
    AggFunc func;
    std::vector<std::optional<PropValue>> in;
    PropValue want;
  };
  // In the overflow case kMax + 1 does not fit, so the float sum answers with 2^63. Adding -kMax
  // after that brings the integer sum back in range, yet the result stays float: 2^63 absorbs the
  // 1, and taking 2^63 away leaves 0.0 where exact arithmetic would give 1. The tie cases run in
  // both orders because the first of two equal values has to win. The mixed-kind cases hold the
  // ranking of kinds fixed: Int below Str, Str and Bytes below Timestamp, Uuid below List.
  const std::vector<Case> cases = {
      {"count star counts every row", AggFunc::Count, {star, star, star}, PropValue(3)},
      {"count skips nulls",
       AggFunc::Count,
       {PropValue(1), null, PropValue("a"), null},
       PropValue(2)},
      {"count any kind",
       AggFunc::Count,
       {PropValue(true), PropValue(1.5), PropValue(Bytes{}), PropValue(Timestamp{1}),
        PropValue(Uuid{}), PropValue(PropValue::List{}), PropValue(PropValue::Map{})},
       PropValue(7)},
      {"sum ints", AggFunc::Sum, {PropValue(1), PropValue(2)}, PropValue(3)},
      {"sum int and float", AggFunc::Sum, {PropValue(1), PropValue(2.5)}, PropValue(3.5)},
      {"sum skips null", AggFunc::Sum, {PropValue(1), null}, PropValue(1)},
      {"sum only nulls", AggFunc::Sum, {null, null}, null},
      {"sum star rows ignored", AggFunc::Sum, {star, PropValue(4)}, PropValue(4)},
      {"sum overflow gives float",
       AggFunc::Sum,
       {PropValue(kMax), PropValue(1)},
       PropValue(9.223372036854776e18)},
      {"sum stays float after overflow",
       AggFunc::Sum,
       {PropValue(kMax), PropValue(1), PropValue(-kMax)},
       PropValue(static_cast<double>(kMax) + 1.0 - static_cast<double>(kMax))},
      {"sum negative overflow",
       AggFunc::Sum,
       {PropValue(std::numeric_limits<int64_t>::min()), PropValue(-1)},
       PropValue(-9.223372036854776e18)},
      {"sum floats", AggFunc::Sum, {PropValue(0.5), PropValue(0.25)}, PropValue(0.75)},
      {"sum integral float stays float",
       AggFunc::Sum,
       {PropValue(1.0), PropValue(2)},
       PropValue(3.0)},
      {"avg ints is float", AggFunc::Avg, {PropValue(1), PropValue(2)}, PropValue(1.5)},
      {"avg one int", AggFunc::Avg, {PropValue(4)}, PropValue(4.0)},
      {"avg mixed and null", AggFunc::Avg, {PropValue(1), null, PropValue(2.0)}, PropValue(1.5)},
      {"avg only nulls", AggFunc::Avg, {null}, null},
      {"min across kinds", AggFunc::Min, {PropValue(1), PropValue("a")}, PropValue(1)},
      {"max across kinds", AggFunc::Max, {PropValue(1), PropValue("a")}, PropValue("a")},
      {"min bools", AggFunc::Min, {PropValue(true), PropValue(false)}, PropValue(false)},
      {"max bools", AggFunc::Max, {PropValue(false), PropValue(true)}, PropValue(true)},
      {"min int then equal float keeps int",
       AggFunc::Min,
       {PropValue(1), PropValue(1.0)},
       PropValue(1)},
      {"min float then equal int keeps float",
       AggFunc::Min,
       {PropValue(1.0), PropValue(1)},
       PropValue(1.0)},
      {"max int then equal float keeps int",
       AggFunc::Max,
       {PropValue(1), PropValue(1.0)},
       PropValue(1)},
      {"max float then equal int keeps float",
       AggFunc::Max,
       {PropValue(1.0), PropValue(1)},
       PropValue(1.0)},
      {"min skips null", AggFunc::Min, {null, PropValue(3), null, PropValue(2)}, PropValue(2)},
      {"max only nulls", AggFunc::Max, {null}, null},
      {"max timestamp over str",
       AggFunc::Max,
       {PropValue(Timestamp{5}), PropValue("z")},
       PropValue(Timestamp{5})},
      {"max list over uuid",
       AggFunc::Max,
       {PropValue(PropValue::List{}), PropValue(Uuid{})},
       PropValue(PropValue::List{})},
      {"min bytes below timestamp",
       AggFunc::Min,
       {PropValue(Timestamp{0}), PropValue(Bytes{})},
       PropValue(Bytes{})},
      {"collect keeps order and duplicates, drops nulls",
       AggFunc::Collect,
       {PropValue(2), null, PropValue(1), PropValue(2), PropValue("x")},
       PropValue(PropValue::List{PropValue(2), PropValue(1), PropValue(2), PropValue("x")})},
      {"collect ignores star rows",
       AggFunc::Collect,
       {star, PropValue(1)},
       PropValue(PropValue::List{PropValue(1)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares kinds too, so a sum of 1.0 and 2 passes only as Float 3.0, not as Int 3.
    expect_same(must_fold(c.func, c.in), c.want);
  }
}

TEST(AggState, MinMaxNaNUnderTotalOrder) {
  // NaN sorts above every other number in the total order of floats.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN comes first, so 1e300 has to be compared with it: it must not replace NaN as the maximum
  // but must replace it as the minimum. A plain < or > would be false both ways and keep NaN in
  // both.
  PropValue max = must_fold(AggFunc::Max, {PropValue(nan), PropValue(1e300)});
  // NaN is unequal to itself under ==, so the test looks at the float directly. The assertion
  // guards the dereference on the next line.
  ASSERT_NE(max.as_float(), nullptr);
  EXPECT_TRUE(std::isnan(*max.as_float()));
  expect_same(must_fold(AggFunc::Min, {PropValue(nan), PropValue(1e300)}), PropValue(1e300));
}

TEST(AggState, SumAndAvgRejectNonNumbers) {
  struct Case {
    PropValue value;
    const char* name;
  };
  // Null is not in this list because it is skipped, not refused.
  const std::vector<Case> cases = {
      {PropValue(true), "bool"},
      {PropValue("x"), "str"},
      {PropValue(Bytes{}), "bytes"},
      {PropValue(Timestamp{1}), "timestamp"},
      {PropValue(Uuid{}), "uuid"},
      {PropValue(PropValue::List{}), "list"},
      {PropValue(PropValue::Map{}), "map"},
  };
  for (AggFunc func : {AggFunc::Sum, AggFunc::Avg}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A valid 1 goes first, so the refusal is shown to come in the middle of a fold and to name
      // the kind of the second value.
      auto r = fold(func, {PropValue(1), c.value});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(),
                VuqError::invalid_query(std::string("sum/avg need numbers, got ") + c.name));
    }
  }
}

}  // namespace
}  // namespace vuqra::lang::graph
