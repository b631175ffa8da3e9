/*
 * Checks the parameter and result conversions on small literal values, with no engine or query
 * involved.
 */
#include "ffi/lang.h"

#include <gtest/gtest.h>

namespace vuqra::ffi {
namespace {

using F = FfiPropValue;

TEST(LangTest, ParamsConvertPositionalInOrderAndNamedByKey) {
  Params p = params({F{F::Int{1}}, F{F::Str{"a"}}},
                    FfiMap<F>::from_entries({"z", "y"}, {F{F::Null{}}, F{F::Bool{true}}}));
  EXPECT_EQ(p.positional, (std::vector<PropValue>{PropValue(1), PropValue("a")}));
  // Asserted, not just expected, because the next line dereferences begin(), which an empty map
  // does not allow.
  ASSERT_EQ(p.named.size(), 2u);
  // The entries were given as "z", "y", so "y" in front shows that the core map orders by key.
  EXPECT_EQ(p.named.begin()->first, "y");
  EXPECT_EQ(p.named.at("y"), PropValue(true));
}

TEST(LangTest, AbsentAndEmptyNamedAreTheSame) {
  EXPECT_TRUE(params({}, std::nullopt).named.empty());
  EXPECT_TRUE(params({}, FfiMap<F>{}).named.empty());
}

TEST(LangTest, QueryResultConversion) {
  QueryResult core;
  core.columns = {"a", "b"};
  core.rows = {{PropValue(1), PropValue()}, {PropValue("x"), PropValue(PropValue::List{})}};
  core.affected = 7;
  // Passed as an lvalue, so the by-value parameter moves from a copy and core.columns stays intact
  // for the comparison.
  FfiQueryResult got = to_ffi_query_result(core);
  EXPECT_EQ(got.columns, core.columns);
  ASSERT_EQ(got.rows.size(), 2u);
  EXPECT_EQ(got.rows[0], (std::vector<F>{F{F::Int{1}}, F{F::Null{}}}));
  EXPECT_EQ(got.rows[1], (std::vector<F>{F{F::Str{"x"}}, F{F::List{}}}));
  EXPECT_EQ(got.affected, 7u);
}

}  // namespace
}  // namespace vuqra::ffi
