/*
 * Checks the projection without a graph: matches are plain property maps, and a small evaluator
 * looks up the properties an expression asks for. A query text is parsed, its SKIP and LIMIT are
 * bound, and project_rows turns the maps into columns and rows. The pattern and any WHERE in the
 * text are therefore not matched against anything; the maps given are the matches, in the order
 * given. The binding of counts is also tested directly.
 */
#include "core/lang/graph/project.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/graph/graph_test_util.h"
#include "core/lang/graph/parse.h"

namespace vuqra::lang::graph {
namespace {

using ::vuqra::graph::graph_testing::ok;
using Rows = std::vector<std::vector<PropValue>>;
// The properties of `n` in each match; n.<name> evaluates to them, any other expression to Null.
using Matches = std::vector<std::map<std::string, PropValue>>;

PropValue I(int64_t i) { return PropValue(i); }

// Runs the projection over `matches` and returns its error, if any, to the caller, so that failing
// queries can be tested as well. Counts are bound first because project_rows takes them as
// numbers, not operands.
Result<QueryResult> project(std::string_view text, const Matches& matches,
                            const Params& params = {}) {
  VUQ_ASSIGN_OR_RETURN(const MatchQuery query, parse(text));
  const MatchEval eval = [&](size_t match, const GExpr& expr) -> Result<PropValue> {
    if (const auto* value = std::get_if<gexpr::Value>(&expr)) return value->operand.bind(params);
    const auto* prop = std::get_if<gexpr::Prop>(&expr);
    if (prop == nullptr) return PropValue();
    // A property named `fail` stands for a failing evaluation, which lets a query text place an
    // error in a column, a sort key or an aggregate.
    if (prop->path.front() == "fail") return VuqError::invalid_query("eval failed");
    const auto& props = matches.at(match);
    // Only the first path segment is looked up. A property the match lacks becomes Null, as the
    // empty map in the grouping test relies on.
    const auto it = props.find(prop->path.front());
    return it == props.end() ? PropValue() : it->second;
  };
  VUQ_ASSIGN_OR_RETURN(const std::optional<uint64_t> skip, bind_count(query.skip, params, "SKIP"));
  VUQ_ASSIGN_OR_RETURN(const std::optional<uint64_t> limit,
                       bind_count(query.limit, params, "LIMIT"));
  return project_rows(query, matches.size(), eval, skip.value_or(0), limit);
}

Rows rows_of(std::string_view text, const Matches& matches) {
  return ok(project(text, matches)).rows;
}

// Matches whose n.x takes each value in turn.
Matches with_x(const std::vector<PropValue>& values) {
  Matches out;
  for (const PropValue& v : values) out.push_back({{"x", v}});
  return out;
}

TEST(BindCountTest, NonNegativeIntsOnly) {
  struct Case {
    std::optional<PropValue> value;  // absent: no operand
    std::optional<uint64_t> want;
  };
  // A missing operand stays absent rather than becoming 0, since LIMIT 0 returns no rows while no
  // LIMIT returns them all.
  const std::vector<Case> good = {{std::nullopt, std::nullopt}, {I(3), 3}, {I(0), 0}};
  for (const Case& c : good) {
    std::optional<Operand> operand;
    if (c.value) operand = Operand::lit(*c.value);
    EXPECT_EQ(ok(bind_count(operand, {}, "LIMIT")), c.want);
  }
  // The whole-valued float 3.0 and the text "3" are refused too: counts are not converted from
  // other types.
  const std::vector<PropValue> bad = {I(-1), PropValue(3.0), PropValue(), PropValue("3"),
                                      PropValue(PropValue::List{I(1)})};
  for (const PropValue& value : bad) {
    SCOPED_TRACE(value.debug());
    Params params;
    params.named["v"] = value;
    const auto got = bind_count(Operand::named("v"), params, "LIMIT");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), VuqError::Kind::InvalidQuery);
    EXPECT_EQ(got.error().message(), "LIMIT must be a non-negative integer, got " + value.debug());
  }
  // An unbound parameter reports the binding error itself, without the clause name, because there
  // is no value to judge yet.
  const auto unbound = bind_count(Operand::named("v"), {}, "SKIP");
  ASSERT_FALSE(unbound.ok());
  EXPECT_EQ(unbound.error().message(), "named parameter 'v' is not bound");
}

TEST(ProjectTest, AggregatesOverNoMatches) {
  // Without a grouping key there is one group even over no matches, so count gives 0, sum gives
  // Null and collect gives an empty list. With a key, as in `keyed` below, groups come only from
  // matches and no row appears.
  EXPECT_EQ(rows_of("MATCH (n:Nobody) RETURN count(*)", {}), (Rows{{I(0)}}));
  EXPECT_EQ(rows_of("MATCH (n) RETURN sum(n.x), collect(n.x)", {}),
            (Rows{{PropValue(), PropValue(PropValue::List{})}}));
  const QueryResult keyed = ok(project("MATCH (n) RETURN n.city, count(*)", {}));
  EXPECT_EQ(keyed.columns, (std::vector<std::string>{"n.city", "count(*)"}));
  EXPECT_EQ(keyed.rows, Rows{});
}

TEST(ProjectTest, GroupsInFirstMetOrderWithItemsWhereWritten) {
  // The empty map has no city, so its key is Null and forms a group of its own. City b is met
  // first and again third, giving b 2, a 1, Null 1 in that order.
  const Matches cities = {{{"city", "b"}}, {{"city", "a"}}, {{"city", "b"}}, {}};
  EXPECT_EQ(rows_of("MATCH (n) RETURN n.city, count(*) AS c", cities),
            (Rows{{"b", I(2)}, {"a", I(1)}, {PropValue(), I(1)}}));
  EXPECT_EQ(rows_of("MATCH (n) RETURN count(*) AS c, n.city", cities),
            (Rows{{I(2), "b"}, {I(1), "a"}, {I(1), PropValue()}}));
  // Int 1 and Float 1.0 are different keys and different rows.
  const Matches numbers = {{{"city", I(1)}}, {{"city", PropValue(1.0)}}, {{"city", I(1)}}};
  EXPECT_EQ(rows_of("MATCH (n) RETURN n.city, count(*)", numbers),
            (Rows{{I(1), I(2)}, {PropValue(1.0), I(1)}}));
  EXPECT_EQ(rows_of("MATCH (n) RETURN DISTINCT n.city", numbers), (Rows{{I(1)}, {PropValue(1.0)}}));
}

TEST(ProjectTest, DistinctKeepsTheFirstRowAndItsSortValue) {
  // The kept row for p is the first, with sort value 3, so q with 2 comes before it. Taking the
  // value 1 from the later duplicate would put p first.
  const Matches matches = {
      {{"a", "p"}, {"b", I(3)}}, {{"a", "q"}, {"b", I(2)}}, {{"a", "p"}, {"b", I(1)}}};
  EXPECT_EQ(rows_of("MATCH (n) RETURN DISTINCT n.a ORDER BY n.b", matches), (Rows{{"q"}, {"p"}}));
}

TEST(ProjectTest, OrderingUsesTotalOrderAndKeepsTies) {
  // The values cover the order across types: Null first, then Int and Float compared by number
  // (1.5 before 2), then text. DESC reverses all of it, so Null comes last.
  const Matches mixed = with_x({PropValue(), I(2), PropValue("a"), PropValue(1.5)});
  EXPECT_EQ(rows_of("MATCH (n) RETURN n.x ORDER BY n.x", mixed),
            (Rows{{PropValue()}, {PropValue(1.5)}, {I(2)}, {"a"}}));
  EXPECT_EQ(rows_of("MATCH (n) RETURN n.x ORDER BY n.x DESC", mixed),
            (Rows{{"a"}, {I(2)}, {PropValue(1.5)}, {PropValue()}}));
  // b and a share k = 1 and are stored in that order, opposite to their names, so a kept tie (b,
  // a) can be told from one broken by name (a, b).
  const Matches people = {
      {{"name", "b"}, {"k", I(1)}}, {{"name", "c"}, {"k", I(0)}}, {{"name", "a"}, {"k", I(1)}}};
  // By the column through its alias or its text, or by a computed key.
  const Rows desc = {{"c"}, {"b"}, {"a"}};
  EXPECT_EQ(rows_of("MATCH (n) RETURN n.name AS name ORDER BY name DESC", people), desc);
  EXPECT_EQ(rows_of("MATCH (n) RETURN n.name ORDER BY n.name DESC", people), desc);
  // Equal keys keep match order; the second key breaks the tie.
  EXPECT_EQ(rows_of("MATCH (n) RETURN n.name ORDER BY n.k DESC", people),
            (Rows{{"b"}, {"a"}, {"c"}}));
  EXPECT_EQ(rows_of("MATCH (n) RETURN n.name ORDER BY n.k DESC, n.name", people),
            (Rows{{"a"}, {"b"}, {"c"}}));
  // Group order keeps ties too; aggregate queries sort by their columns.
  EXPECT_EQ(rows_of("MATCH (n) RETURN n.k, count(*) AS c ORDER BY c", people),
            (Rows{{I(0), I(1)}, {I(1), I(2)}}));
}

TEST(ProjectTest, ReturnAllNamesVariablesInByteOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> columns;
  };
  // A variable written twice gives one column, and unnamed nodes or relationships give none. Items
  // written out in RETURN are not merged, so n.a twice stays two columns.
  const std::vector<Case> cases = {
      {"MATCH (a)-[r]->(b) RETURN *", {"a", "b", "r"}},
      {"MATCH (zed)-[ab]->(m) RETURN *", {"ab", "m", "zed"}},
      {"MATCH (n)-->(n)-[r*]->() RETURN *", {"n", "r"}},
      {"MATCH (n) RETURN n.a, n.a", {"n.a", "n.a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One match without properties is enough: the evaluator gives Null for whole variables, so the
    // test looks at names and row width, not at values.
    const QueryResult result = ok(project(c.text, {{}}));
    EXPECT_EQ(result.columns, c.columns);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].size(), c.columns.size());
    EXPECT_EQ(result.affected, 0u);
  }
}

TEST(ProjectTest, SkipAndLimitPage) {
  const Matches five = with_x({I(1), I(2), I(3), I(4), I(5)});
  struct Case {
    const char* text;
    Rows want;
  };
  // Rows past the end are simply absent: SKIP 10 over five matches is empty and LIMIT 9 returns
  // five. Paging follows sorting, so descending 5, 4, 3, 2, 1 with SKIP 1 LIMIT 2 gives 4, 3.
  // OFFSET acts as SKIP.
  const std::vector<Case> cases = {
      {"MATCH (n) RETURN n.x SKIP 10", {}},
      {"MATCH (n) RETURN n.x LIMIT 0", {}},
      {"MATCH (n) RETURN n.x SKIP 1 LIMIT 2", {{I(2)}, {I(3)}}},
      {"MATCH (n) RETURN n.x OFFSET 3", {{I(4)}, {I(5)}}},
      {"MATCH (n) RETURN n.x LIMIT 9", {{I(1)}, {I(2)}, {I(3)}, {I(4)}, {I(5)}}},
      {"MATCH (n) RETURN n.x ORDER BY n.x DESC SKIP 1 LIMIT 2", {{I(4)}, {I(3)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QueryResult result = ok(project(c.text, five));
    EXPECT_EQ(result.columns, std::vector<std::string>{"n.x"});
    EXPECT_EQ(result.rows, c.want);
  }
  Params params;
  params.named["n"] = I(3);
  EXPECT_EQ(ok(project("MATCH (n) RETURN n.x LIMIT $n", five, params)).rows.size(), 3u);
}

TEST(ProjectTest, FirstErrorEndsTheProjection) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The errors arise in a plain column, a sort key that is not returned, an aggregate's argument
  // and the aggregate itself.
  const std::vector<Case> cases = {
      {"MATCH (n) RETURN n.x, n.fail", "eval failed"},
      {"MATCH (n) RETURN n.x ORDER BY n.fail", "eval failed"},
      {"MATCH (n) RETURN n.x, count(n.fail)", "eval failed"},
      {"MATCH (n) RETURN sum(n.x)", "sum/avg need numbers, got str"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The first match has a number and the second a text, so sum accepts 1 before it fails on "a";
    // the caller still gets only the error.
    const auto got = project(c.text, with_x({I(1), PropValue("a")}));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace vuqra::lang::graph
