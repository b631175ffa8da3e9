/*
 * Checks build_expr on small hand-written node lists, from a list through to either the finished
 * expression or the exact refusal text. The cases build their lists from node(), where a child is
 * named by its position in the list and the last entry is the root. Accepted lists are checked by
 * looking into the variant behind the expression's node(). Refused lists go through error_text(),
 * which reduces a result to one string, and most of them sit in a table run by a single test. The
 * nesting bound has its own test, with chains generated to a given depth.
 */
#include "ffi/convert/build_expr.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ffi/testing/prop_values.h"

namespace vuqra::ffi::build_expr_test {
namespace {

using Op = FfiExprOp;

// The defaults let a case leave out just the part under test, so a node with no column, value or
// child is as easy to write as a sound one.
FfiExprNode node(Op::Variant op, std::optional<std::string> column = std::nullopt,
                 std::vector<FfiPropValue> values = {}, std::vector<uint32_t> children = {}) {
  return FfiExprNode{FfiExprOp{op}, std::move(column), std::move(values), std::move(children)};
}

// The two bracketed texts match no expected message, so a list that was wrongly accepted, or
// refused with another error kind, fails the comparison and shows which of the two happened.
std::string error_text(const FfiResult<std::optional<Expr>>& result) {
  if (result.ok()) return "<ok>";
  const auto* invalid = std::get_if<FfiVuqError::InvalidArgument>(&result.error().variant);
  return invalid != nullptr ? invalid->message : "<not InvalidArgument>";
}

TEST(BuildExprTest, EmptyListGivesNoFilter) {
  auto built = build_expr({});
  ASSERT_TRUE(built.ok());
  // The result holds an optional: success with nothing inside means no filter, which differs from
  // an error.
  EXPECT_FALSE(built->has_value());
}

TEST(BuildExprTest, SingleComparison) {
  std::vector<FfiExprNode> nodes;
  nodes.push_back(node(Op::Eq{}, "a", {int_value(1)}));
  auto built = build_expr(std::move(nodes));
  ASSERT_TRUE(built.ok()) << error_text(built);
  const auto* cmp = std::get_if<Expr::Cmp>(&(*built)->node());
  ASSERT_NE(cmp, nullptr);
  EXPECT_EQ(cmp->column, "a");
  EXPECT_EQ(cmp->value, PropValue(int64_t{1}));
  EXPECT_EQ(cmp->op, CmpOp::Eq);
}

TEST(BuildExprTest, AndKeepsItsChildrenInListOrder) {
  std::vector<FfiExprNode> nodes;
  nodes.push_back(node(Op::IsNull{}, "a"));
  nodes.push_back(node(Op::Gt{}, "b", {int_value(5)}));
  nodes.push_back(node(Op::And{}, std::nullopt, {}, {0, 1}));
  auto built = build_expr(std::move(nodes));
  ASSERT_TRUE(built.ok()) << error_text(built);
  const auto* all = std::get_if<Expr::And>(&(*built)->node());
  ASSERT_NE(all, nullptr);
  // Asserted rather than expected, because the lines below index both children.
  ASSERT_EQ(all->children.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Expr::IsNull>(all->children[0].node()));
  const auto* cmp = std::get_if<Expr::Cmp>(&all->children[1].node());
  ASSERT_NE(cmp, nullptr);
  EXPECT_EQ(cmp->op, CmpOp::Gt);
}

TEST(BuildExprTest, ChildrenOfALeafCountAsUsedAndAreDiscarded) {
  std::vector<FfiExprNode> nodes;
  nodes.push_back(node(Op::IsNull{}, "x"));
  // Node 0 is named as a child here, so it counts as reachable from the root, yet the comparison
  // built from Eq has no place for it.
  nodes.push_back(node(Op::Eq{}, "a", {int_value(1)}, {0}));
  auto built = build_expr(std::move(nodes));
  ASSERT_TRUE(built.ok()) << error_text(built);
  EXPECT_TRUE(std::holds_alternative<Expr::Cmp>((*built)->node()));
}

TEST(BuildExprTest, EmptyAndOrAndInAreAccepted) {
  // And and Or come without children and In without values. All get a column, which In requires.
  for (Op::Variant op : {Op::Variant(Op::And{}), Op::Variant(Op::Or{}), Op::Variant(Op::In{})}) {
    std::vector<FfiExprNode> nodes;
    nodes.push_back(node(op, "a"));
    auto built = build_expr(std::move(nodes));
    EXPECT_TRUE(built.ok()) << error_text(built);
  }
}

TEST(BuildExprTest, LikeAndILikeSetTheCaseFlag) {
  for (bool insensitive : {false, true}) {
    std::vector<FfiExprNode> nodes;
    // Both arms are wrapped in Op::Variant because the two op types differ and a conditional needs
    // one common type.
    nodes.push_back(node(insensitive ? Op::Variant(Op::ILike{}) : Op::Variant(Op::Like{}), "a",
                         {str_value("x%")}));
    auto built = build_expr(std::move(nodes));
    ASSERT_TRUE(built.ok()) << error_text(built);
    const auto* like = std::get_if<Expr::Like>(&(*built)->node());
    ASSERT_NE(like, nullptr);
    EXPECT_EQ(like->pattern, "x%");
    EXPECT_EQ(like->case_insensitive, insensitive);
  }
}

struct ErrorCase {
  std::string name;
  std::vector<FfiExprNode> nodes;
  std::string message;
};

std::vector<ErrorCase> error_cases() {
  std::vector<ErrorCase> cases;
  // Nodes are pushed in argument order, so an argument's position is the index that child lists
  // and messages use. The message precedes them because the parameter pack must come last.
  auto add = [&](std::string name, std::string message, auto... nodes) {
    ErrorCase c{std::move(name), {}, std::move(message)};
    (c.nodes.push_back(std::move(nodes)), ...);
    cases.push_back(std::move(c));
  };
  add("two roots", "filter has nodes that are not reachable from the root (the last node)",
      node(Op::IsNull{}, "a"), node(Op::IsNull{}, "b"));
  add("child used twice", "filter node 0 is used more than once", node(Op::IsNull{}, "a"),
      node(Op::And{}, std::nullopt, {}, {0, 0}));
  // Node 1 takes node 0, then node 2 lists it again: the message names the reused child, not the
  // node that reuses it.
  add("child taken earlier", "filter node 0 is used more than once", node(Op::IsNull{}, "a"),
      node(Op::Not{}, std::nullopt, {}, {0}), node(Op::And{}, std::nullopt, {}, {0, 1}));
  // A child index must be smaller than the node's own, so 2 under node 2 is already refused.
  add("self child", "filter node 2 refers to child 2, which is not an earlier node",
      node(Op::IsNull{}, "a"), node(Op::IsNull{}, "b"), node(Op::And{}, std::nullopt, {}, {2}));
  add("later child", "filter node 2 refers to child 5, which is not an earlier node",
      node(Op::IsNull{}, "a"), node(Op::IsNull{}, "b"), node(Op::And{}, std::nullopt, {}, {5}));
  // This Eq also lacks its column and value, which fixes the order: child references are checked
  // before the op's own needs.
  add("child error before column error",
      "filter node 0 refers to child 0, which is not an earlier node",
      node(Op::Eq{}, std::nullopt, {}, {0}));
  add("Eq without column or value", "filter node 0 (Eq) needs a column", node(Op::Eq{}));
  add("Ge without value", "filter node 0 (Ge) needs exactly one value", node(Op::Ge{}, "a"));
  add("Lt with two values", "filter node 0 (Lt) needs exactly one value",
      node(Op::Lt{}, "a", {int_value(1), int_value(2)}));
  add("In without column", "filter node 0 (In) needs a column", node(Op::In{}));
  add("IsNotNull without column", "filter node 0 (IsNotNull) needs a column",
      node(Op::IsNotNull{}));
  // Here the value is reported before the column, the reverse of Eq above.
  add("StartsWith without column or value: the value first",
      "filter node 0 (StartsWith) needs one string value", node(Op::StartsWith{}));
  add("StartsWith with an Int", "filter node 0 (StartsWith) needs one string value",
      node(Op::StartsWith{}, "a", {int_value(1)}));
  add("StartsWith without column", "filter node 0 (StartsWith) needs a column",
      node(Op::StartsWith{}, std::nullopt, {str_value("p")}));
  add("Contains without column", "filter node 0 (Contains) needs a column",
      node(Op::Contains{}, std::nullopt, {int_value(1)}));
  add("Contains without value", "filter node 0 (Contains) needs exactly one value",
      node(Op::Contains{}, "a"));
  add("Like with an Int", "filter node 0 (Like) needs one string pattern",
      node(Op::Like{}, "a", {int_value(1)}));
  add("ILike without value: the pattern first", "filter node 0 (ILike) needs one string pattern",
      node(Op::ILike{}));
  add("ILike without column", "filter node 0 (ILike) needs a column",
      node(Op::ILike{}, std::nullopt, {str_value("p")}));
  add("Not without child", "filter node 0 (Not) needs exactly one child", node(Op::Not{}));
  // Both children are earlier nodes used once, so only their count is wrong.
  add("Not with two children", "filter node 2 (Not) needs exactly one child",
      node(Op::IsNull{}, "a"), node(Op::IsNull{}, "b"), node(Op::Not{}, std::nullopt, {}, {0, 1}));
  // Node 1 is malformed too, and node 0 is unreachable, but the error of the earliest node is the
  // one reported.
  add("the first malformed node decides", "filter node 0 (Eq) needs a column", node(Op::Eq{}),
      node(Op::Not{}));
  return cases;
}

TEST(BuildExprTest, ErrorTable) {
  for (ErrorCase& c : error_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(build_expr(std::move(c.nodes))), c.message);
  }
}

// A chain of Nots over one leaf, `depth` levels deep in all.
std::vector<FfiExprNode> not_chain(size_t depth) {
  std::vector<FfiExprNode> nodes;
  nodes.push_back(node(Op::IsNull{}, "a"));
  // For depth 3 the list is IsNull, Not of 0, Not of 1. The counter is uint32_t like the child
  // indices, since braces refuse a narrowing conversion.
  for (uint32_t i = 1; i < depth; ++i) nodes.push_back(node(Op::Not{}, std::nullopt, {}, {i - 1}));
  return nodes;
}

TEST(BuildExprTest, NestingBoundIsAnInvalidArgument) {
  auto deepest = build_expr(not_chain(kMaxExprDepth));
  ASSERT_TRUE(deepest.ok()) << error_text(deepest);
  // The bound is inclusive, and the leaf counts as a level: kMaxExprDepth nodes in a chain pass,
  // one more is refused.
  EXPECT_EQ(expr_depth(**deepest), kMaxExprDepth);
  EXPECT_EQ(error_text(build_expr(not_chain(kMaxExprDepth + 1))),
            "filter nests deeper than 128 levels");
  // Far beyond the bound: refused as soon as the bound is passed, never built or evaluated.
  EXPECT_EQ(error_text(build_expr(not_chain(10000))), "filter nests deeper than 128 levels");
}

}  // namespace
}  // namespace vuqra::ffi::build_expr_test
