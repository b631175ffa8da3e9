/*
 * Checks that query model values copy deeply and compare by content: two tests edit a copy and
 * compare it with its source, and the third compares conditions built separately.
 */
#include "core/lang/graph/query.h"

#include <gtest/gtest.h>

#include <utility>

namespace vuqra::lang::graph {
namespace {

TEST(GraphQueryModel, CopiesOfExpressionsAreDeep) {
  operand::List list;
  list.items.push_back(Operand::lit(1));
  list.items.push_back(Operand{operand::Map{{{"k", Operand::named("p")}}}});
  const GExpr original = gexpr::Value{Operand{std::move(list)}};
  GExpr copy = original;
  // The edits reach two depths, a list item and a key of a map inside the list, so a copy sharing
  // either level would show them in `original`.
  auto& items = std::get<operand::List>(std::get<gexpr::Value>(copy).operand.v).items;
  items[0] = Operand::lit(2);
  std::get<operand::Map>(items[1].v).entries[0].first = "changed";
  const auto& kept = std::get<operand::List>(std::get<gexpr::Value>(original).operand.v).items;
  EXPECT_EQ(kept[0], Operand::lit(1));
  EXPECT_EQ(std::get<operand::Map>(kept[1].v).entries[0].first, "k");
}

TEST(GraphQueryModel, ReturnItemsCopyWithTheirAggregates) {
  const std::vector<ReturnItem> items = {
      {rexpr::Plain{gexpr::Prop{"a", {"name"}}}, "a.name"},
      {rexpr::Aggregate{AggFunc::Count, std::nullopt}, "count(*)"},
      {rexpr::Aggregate{AggFunc::Collect, GExpr{gexpr::Var{"b"}}}, "xs"}};
  std::vector<ReturnItem> copy = items;
  EXPECT_EQ(copy, items);
  // Only the aggregate's argument differs now, so equality has to look inside it.
  std::get<rexpr::Aggregate>(copy[2].expr).arg = gexpr::Id{"b"};
  EXPECT_NE(copy, items);
}

TEST(GraphQueryModel, ConditionsCompareThroughTheirNegations) {
  const auto not_label = [](std::string label) {
    return GCond{
        gcond::Not{std::make_unique<GCond>(GCond{gcond::HasLabel{"a", std::move(label)}})}};
  };
  // Each call allocates its own inner condition, so comparing pointers would fail here.
  EXPECT_EQ(not_label("X"), not_label("X"));
  EXPECT_NE(not_label("X"), not_label("Y"));
  gcond::And both;
  both.conds.push_back(not_label("X"));
  both.conds.push_back(GCond{gcond::IsNull{gexpr::Prop{"a", {"x"}}, true}});
  gcond::And other;
  other.conds.push_back(not_label("X"));
  other.conds.push_back(GCond{gcond::IsNull{gexpr::Prop{"a", {"x"}}, false}});
  // The two lists differ only in the flag of their second condition.
  EXPECT_NE(GCond{std::move(both)}, GCond{std::move(other)});
}

}  // namespace
}  // namespace vuqra::lang::graph
