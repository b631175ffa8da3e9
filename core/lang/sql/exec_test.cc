// The executor's storage-free pieces: how WHERE conditions bind to filter expressions, LIMIT and
// OFFSET counts, and the names and requests of SELECT aggregates. Whole statements against the
// storage engines are tested in tests/sql_exec.

#include "core/lang/sql/exec.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/lang/sql/parse.h"

namespace vuqra::lang::sql {
namespace {

// The bound filter of "SELECT * FROM t WHERE <where>".
Expr bound(const std::string& where, const Params& params = {}) {
  // The text goes through the real parser first, so these tests check parsing and binding
  // together; the helper takes only the filter and drops the rest of the SELECT.
  Result<Statement> s = parse("SELECT * FROM t WHERE " + where);
  EXPECT_TRUE(s.ok()) << s.error().to_string();
  Result<Expr> e = bind_expr(*std::get<stmt::Select>(*s).filter, params);
  EXPECT_TRUE(e.ok()) << e.error().to_string();
  return std::move(e).value();
}

// The returned reference points into `e`. It may be used on a temporary only within the same full
// expression, which is why tests that look at a node more than once keep the Expr in a named
// variable.
template <typename T>
const T& as(const Expr& e) {
  const T* node = std::get_if<T>(&e.node());
  EXPECT_NE(node, nullptr) << "variant " << e.node().index();
  return *node;
}

// Only a pattern whose single wildcard is a final '%' becomes a prefix test: 'Jo%' gives "Jo", and
// '%' gives the empty prefix. An underscore, a second or leading '%', no wildcard or an empty
// pattern keeps the Like node, as does ILIKE, whose match ignores case.
TEST(BindExpr, LikeWithAPlainPrefixBecomesStartsWith) {
  EXPECT_EQ(as<Expr::StartsWith>(bound("name LIKE 'Jo%'")).prefix, "Jo");
  EXPECT_EQ(as<Expr::StartsWith>(bound("name LIKE '%'")).prefix, "");
  for (const char* pattern : {"'a_c%'", "'ab%c%'", "'abc'", "'%a'", "''"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(as<Expr::Like>(bound(std::string("name LIKE ") + pattern)).case_insensitive);
  }
  const Expr ilike = bound("name ILIKE 'jo%'");
  EXPECT_EQ(as<Expr::Like>(ilike).pattern, "jo%");
  EXPECT_TRUE(as<Expr::Like>(ilike).case_insensitive);
  const Expr negated = bound("name NOT LIKE 'Jo%'");
  EXPECT_EQ(as<Expr::StartsWith>(*as<Expr::Not>(negated).inner).column, "name");
}

// IS NOT NULL has a node of its own, while a prefix NOT and NOT IN wrap the positive node in Not.
TEST(BindExpr, NegatedPredicates) {
  EXPECT_EQ(as<Expr::IsNotNull>(bound("x IS NOT NULL")).column, "x");
  const Expr not_null = bound("NOT x IS NULL");
  EXPECT_EQ(as<Expr::IsNull>(*as<Expr::Not>(not_null).inner).column, "x");
  const Expr not_in = bound("x NOT IN (1, 2)");
  EXPECT_EQ(as<Expr::In>(*as<Expr::Not>(not_in).inner).values, (std::vector<PropValue>{1, 2}));
}

// The bounds are deliberately reversed: 5 and 1 must stay in written order as x >= 5 and x <= 1,
// with the negation around the pair.
TEST(BindExpr, BetweenIsTwoComparisons) {
  const Expr e = bound("x NOT BETWEEN 5 AND 1");
  const Expr::And& both = as<Expr::And>(*as<Expr::Not>(e).inner);
  ASSERT_EQ(both.children.size(), 2u);
  const Expr::Cmp& low = as<Expr::Cmp>(both.children[0]);
  const Expr::Cmp& high = as<Expr::Cmp>(both.children[1]);
  EXPECT_EQ(low.op, CmpOp::Ge);
  EXPECT_EQ(low.value, PropValue(5));
  EXPECT_EQ(high.op, CmpOp::Le);
  EXPECT_EQ(high.value, PropValue(1));
}

// Three OR members give one flat node with three children, and `2 < b` arrives column first as b >
// 2.
TEST(BindExpr, ParametersAndFailures) {
  Params params;
  params.positional = {7};
  params.named = {{"p", PropValue(1.5)}};
  const Expr e = bound("a = ? OR 2 < b OR c = :p", params);
  const Expr::Or& either = as<Expr::Or>(e);
  ASSERT_EQ(either.children.size(), 3u);
  EXPECT_EQ(as<Expr::Cmp>(either.children[0]).value, PropValue(7));
  EXPECT_EQ(as<Expr::Cmp>(either.children[1]).op, CmpOp::Gt);
  EXPECT_EQ(as<Expr::Cmp>(either.children[2]).value, PropValue(1.5));

  // The first conjunct binds without trouble, so both failures come from the LIKE pattern: with no
  // parameters there is nothing to bind, and with `params` the first positional value is the
  // integer 7, not a string.
  Result<Statement> s = parse("SELECT * FROM t WHERE a = 1 AND name LIKE ?");
  ASSERT_TRUE(s.ok());
  const Cond& cond = *std::get<stmt::Select>(*s).filter;
  Result<Expr> unbound = bind_expr(cond, {});
  ASSERT_FALSE(unbound.ok());
  EXPECT_EQ(unbound.error().kind(), VuqError::Kind::InvalidQuery);
  Result<Expr> not_text = bind_expr(cond, params);
  ASSERT_FALSE(not_text.ok());
  EXPECT_EQ(not_text.error(),
            VuqError::invalid_query("the LIKE pattern for 'name' must be a string"));
}

// A missing clause gives nullopt, which differs from a count of 0. Nothing is converted to an
// integer: 2.0 and true are refused like -1 and null.
TEST(BindCount, CountsAndRefusals) {
  Params params;
  params.positional = {PropValue(3)};
  EXPECT_EQ(*bind_count(std::nullopt, params, "LIMIT"), std::nullopt);
  EXPECT_EQ(*bind_count(Operand::lit(0), params, "LIMIT"), 0u);
  EXPECT_EQ(*bind_count(Operand::positional(0), params, "LIMIT"), 3u);
  const std::vector<std::pair<PropValue, std::string>> bad = {
      {-1, "OFFSET must be a non-negative integer, got Int(-1)"},
      {2.0, "OFFSET must be a non-negative integer, got Float(2.0)"},
      {PropValue(), "OFFSET must be a non-negative integer, got Null"},
      {true, "OFFSET must be a non-negative integer, got Bool(true)"},
  };
  for (const auto& [value, message] : bad) {
    SCOPED_TRACE(message);
    Result<std::optional<uint64_t>> r = bind_count(Operand::lit(value), params, "OFFSET");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), VuqError::invalid_query(message));
  }
}

// The function name is written in lower case but the column keeps its case, as in sum(Price).
// COUNT without an argument is a different request from COUNT of a column.
TEST(Aggregates, NamesAndRequests) {
  struct Case {
    SelectAgg func;
    std::optional<std::string> arg;
    std::string name;
    Agg agg;
  };
  const std::vector<Case> cases = {
      {SelectAgg::Count, std::nullopt, "count(*)", Agg::count()},
      {SelectAgg::Count, "a", "count(a)", Agg::count_column("a")},
      {SelectAgg::Sum, "Price", "sum(Price)", Agg::sum("Price")},
      {SelectAgg::Avg, "a", "avg(a)", Agg::avg("a")},
      {SelectAgg::Min, "a", "min(a)", Agg::min("a")},
      {SelectAgg::Max, "a", "max(a)", Agg::max("a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agg_name(c.func, c.arg), c.name);
    EXPECT_EQ(to_agg(c.func, c.arg), c.agg);
  }
}

}  // namespace
}  // namespace vuqra::lang::sql
