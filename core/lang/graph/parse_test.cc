/*
 * Checks the graph query parser end to end: query text goes in, and the resulting `MatchQuery` or
 * the exact error comes out. The small builders at the top assemble expected queries by hand, so a
 * tree can be written next to the text that should produce it. Accepted texts mostly run through
 * one table loop that compares whole queries, so a stray field fails a case just as a wrong one
 * does. Refused texts are compared by error kind and full message, position included. Further
 * tests cover column naming, comments and the nesting limit.
 */
#include "core/lang/graph/parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vuqra::lang::graph {
namespace {

using Name = std::optional<std::string>;

GExpr var(std::string name) { return gexpr::Var{std::move(name)}; }
// `path` holds one string per segment, not the dotted text: a.`x.y`.2 is expected as {"x.y", "2"}.
GExpr prop(std::string v, std::vector<std::string> path) {
  return gexpr::Prop{std::move(v), std::move(path)};
}
// -2^63 comes from numeric_limits because C++ reads -9223372036854775808 as a minus applied to
// 2^63, which doesn't fit int64_t.
constexpr int64_t kLeastInt = std::numeric_limits<int64_t>::min();

// The two overloads let a case write val(18) or val("T") for a literal and
// val(Operand::named("p")) for a parameter or a list.
GExpr val(PropValue v) { return gexpr::Value{Operand::lit(std::move(v))}; }
GExpr val(Operand op) { return gexpr::Value{std::move(op)}; }

NodePattern node(Name v, Name label = std::nullopt, PropOperands props = {}) {
  return {std::move(v), std::move(label), std::move(props)};
}
// The direction comes first because it alone has no default, though it is the last field of
// RelPattern. Leaving `hops` empty means a plain single relationship, which differs from {1, 1}:
// [r*1] is still variable-length.
RelPattern rel(Direction d, Name v = std::nullopt, std::vector<std::string> types = {},
               std::optional<HopRange> hops = std::nullopt, PropOperands props = {}) {
  return {std::move(v), std::move(types), hops, std::move(props), d};
}
// `name` is the expected column name: the alias if there is one, otherwise the item's source text.
ReturnItem item(GExpr e, std::string name) { return {rexpr::Plain{std::move(e)}, std::move(name)}; }
// An empty `arg` stands for the star in count(*); count(a) passes var("a") instead.
ReturnItem agg(AggFunc f, std::optional<GExpr> arg, std::string name) {
  return {rexpr::Aggregate{f, std::move(arg)}, std::move(name)};
}

// Fills only the path and the RETURN items, and leaves the condition, DISTINCT, ordering, SKIP and
// LIMIT at their defaults for the caller to set. rels[i] joins nodes[i] to nodes[i + 1], so there
// is one node more than there are relationships. Empty `items` is how RETURN * is expected.
MatchQuery match(std::vector<NodePattern> nodes, std::vector<RelPattern> rels,
                 std::vector<ReturnItem> items) {
  MatchQuery q;
  q.nodes = std::move(nodes);
  q.rels = std::move(rels);
  q.items = std::move(items);
  return q;
}
// MATCH (a) ... RETURN a
MatchQuery match_a() { return match({node("a")}, {}, {item(var("a"), "a")}); }
// Takes the query by value and hands it back, so it can wrap match() or match_a() within a single
// return expression.
MatchQuery where(MatchQuery q, GCond c) {
  q.where_cond = std::move(c);
  return q;
}

GCond cmp(GExpr l, CmpOp op, GExpr r) { return GCond{gcond::Cmp{std::move(l), op, std::move(r)}}; }
// The operand moves to the heap because a condition can't contain another condition by value; the
// Not node owns it.
GCond not_(GCond c) { return GCond{gcond::Not{std::make_unique<GCond>(std::move(c))}}; }
// Builds one And or Or node, chosen by the explicit first template argument, with the operands in
// the order given. The fold over the comma operator runs left to right, and that order matters
// when the trees are compared. Pushing one by one moves each condition in, where a braced list
// would copy them.
template <typename Chain, typename... C>
GCond chain(C... conds) {
  Chain ch;
  (ch.conds.push_back(std::move(conds)), ...);
  return GCond{std::move(ch)};
}
// The condition a.x = n, short enough to make the shape of nested chains readable.
GCond ax_is(int64_t n) { return cmp(prop("a", {"x"}), CmpOp::Eq, val(n)); }

struct Accepted {
  std::string text;
  // A builder rather than a finished query: the braced case tables copy their elements, which
  // std::function supports whatever the query holds, and each call yields a fresh tree.
  std::function<MatchQuery()> want;
};

// A text that fails to parse ends the whole table, since ASSERT returns from this function; a
// query that merely differs is reported and the loop goes on.
void expect_parses(const std::vector<Accepted>& cases) {
  for (const Accepted& c : cases) {
    // The comparison below prints no trees, so this trace is what tells which text failed.
    SCOPED_TRACE(c.text);
    const Result<MatchQuery> got = parse(c.text);
    // gtest evaluates the streamed part only on failure, so error() isn't called on a successful
    // result.
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_TRUE(got.value() == c.want());
  }
}

// Covers the pattern part: arrows, labels, types, property maps and quoted names. Keywords match
// in either case, and a word such as MATCH or ORDER is accepted bare as a label or type, while as
// a variable it has to be quoted.
TEST(GraphParse, Paths) {
  // What a star without bounds means: at least one hop, at most the parser's cap.
  const HopRange all{1, kMaxHops};
  expect_parses({
      {"match (n) return n", [] { return match({node("n")}, {}, {item(var("n"), "n")}); }},
      {"MATCH (n) RETURN *", [] { return match({node("n")}, {}, {}); }},
      {"MATCH (a)-->(b) RETURN a",
       [] {
         return match({node("a"), node("b")}, {rel(Direction::Out)}, {item(var("a"), "a")});
       }},
      {"MATCH (a)<--(b) RETURN a",
       [] {
         return match({node("a"), node("b")}, {rel(Direction::In)}, {item(var("a"), "a")});
       }},
      {"MATCH (a)--(b) RETURN a",
       [] {
         return match({node("a"), node("b")}, {rel(Direction::Both)}, {item(var("a"), "a")});
       }},
      {"MATCH (a)<-[]-(b)-[r]-(c)-[]->() RETURN r",
       [] {
         // Empty brackets add nothing, so <-[]- equals <--, and () still takes a place in the path
         // as a node without a name.
         return match({node("a"), node("b"), node("c"), node(std::nullopt)},
                      {rel(Direction::In), rel(Direction::Both, "r"), rel(Direction::Out)},
                      {item(var("r"), "r")});
       }},
      {"MATCH (a:Person {name: $name, age: 3, name: ?})-[r:KNOWS|:LIKES|FOLLOWS {since: 2020}]->(:"
       "`Big Co`) RETURN a",
       [] {
         // The repeated `name` key is kept twice, in written order, rather than merged or refused.
         // The bare ? becomes position 0, since positions count from zero. Types may be separated
         // by | or by |: with the same result.
         return match({node("a", "Person",
                            {{"name", Operand::named("name")},
                             {"age", Operand::lit(3)},
                             {"name", Operand::positional(0)}}),
                       node(std::nullopt, "Big Co")},
                      {rel(Direction::Out, "r", {"KNOWS", "LIKES", "FOLLOWS"}, std::nullopt,
                           {{"since", Operand::lit(2020)}})},
                      {item(var("a"), "a")});
       }},
      {"MATCH (a {})-[:ORDER]->(b:MATCH) RETURN a",
       [] {
         // An empty map {} gives the same node as no map at all.
         return match({node("a"), node("b", "MATCH")},
                      {rel(Direction::Out, std::nullopt, {"ORDER"})}, {item(var("a"), "a")});
       }},
      {"MATCH (\"MATCH\")-[`where`]->(count) RETURN \"MATCH\"",
       [] {
         // The variable loses its quotes but the column name keeps them, because the name is taken
         // from the source text.
         return match({node("MATCH"), node("count")}, {rel(Direction::Out, "where")},
                      {item(var("MATCH"), "\"MATCH\"")});
       }},
  });
  struct Hops {
    std::string rel;
    HopRange want;
  };
  // A missing lower bound becomes 1 and a missing upper bound 16, while a single number sets both:
  // *2.. is {2, 16}, *..4 is {1, 4} and *3 is {3, 3}. Zero is a legal bound when written out.
  for (const Hops& h : std::vector<Hops>{{"[r*]", all},
                                         {"[r*1]", {1, 1}},
                                         {"[r*3]", {3, 3}},
                                         {"[r*0..2]", {0, 2}},
                                         {"[r*2..]", {2, 16}},
                                         {"[r*..4]", {1, 4}},
                                         {"[r*..]", all},
                                         {"[r*16..16]", {16, 16}},
                                         {"[r:T*0]", {0, 0}}}) {
    const std::string text = "MATCH (a)-" + h.rel + "->(b) RETURN r";
    SCOPED_TRACE(text);
    const Result<MatchQuery> got = parse(text);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    // `hops` is optional, so this also fails when the star was parsed but no range was stored.
    EXPECT_EQ(got.value().rels.at(0).hops, h.want);
  }
}

// Covers WHERE: operators, precedence, negation, string predicates and functions. The flags in the
// expected nodes separate a negated predicate from a NOT wrapped around a plain one.
TEST(GraphParse, Conditions) {
  // The first cases concern "<-", which is an arrow in a path but less-than followed by a minus in
  // a condition. A second minus cancels the first, so a.x <- -2 compares with 2.
  expect_parses({
      {"MATCH (a) WHERE a.x<-5 RETURN a",
       [] { return where(match_a(), cmp(prop("a", {"x"}), CmpOp::Lt, val(-5))); }},
      {"MATCH (a) WHERE a.x <- 2.5 RETURN a",
       [] { return where(match_a(), cmp(prop("a", {"x"}), CmpOp::Lt, val(-2.5))); }},
      {"MATCH (a) WHERE a.x <- -2 RETURN a",
       [] { return where(match_a(), cmp(prop("a", {"x"}), CmpOp::Lt, val(2))); }},
      // 2^63 after "<-" is the least Int, as after "<" and a minus.
      {"MATCH (a) WHERE a.x<-9223372036854775808 RETURN a",
       [] { return where(match_a(), cmp(prop("a", {"x"}), CmpOp::Lt, val(kLeastInt))); }},
      {"MATCH (a) WHERE a.x <- 0009223372036854775808 RETURN a",
       [] { return where(match_a(), cmp(prop("a", {"x"}), CmpOp::Lt, val(kLeastInt))); }},
      {"MATCH (a) WHERE a.x < -9223372036854775808 RETURN a",
       [] { return where(match_a(), cmp(prop("a", {"x"}), CmpOp::Lt, val(kLeastInt))); }},
      {"MATCH (a) WHERE a.x<-9223372036854775807 RETURN a",
       [] { return where(match_a(), cmp(prop("a", {"x"}), CmpOp::Lt, val(kLeastInt + 1))); }},
      {"MATCH (a) WHERE a.x <- -9223372036854775807 RETURN a",
       [] { return where(match_a(), cmp(prop("a", {"x"}), CmpOp::Lt, val(-(kLeastInt + 1)))); }},
      {"MATCH (a) WHERE NOT a.x IN [1, 2] RETURN a",
       [] {
         // A NOT in front of the whole predicate wraps it, and the In node's own flag stays false.
         operand::List list{{Operand::lit(1), Operand::lit(2)}};
         return where(match_a(),
                      not_(GCond{gcond::In{prop("a", {"x"}), val(Operand{list}), false}}));
       }},
      {"MATCH (a) WHERE a.x NOT IN $xs RETURN a",
       [] {
         // Here NOT belongs to the operator, so the flag on the In node is true and there is no
         // Not node around it.
         return where(match_a(),
                      GCond{gcond::In{prop("a", {"x"}), val(Operand::named("xs")), true}});
       }},
      {"MATCH (a)-[r]->(b) WHERE a:Person AND b.age >= 18 OR r.x IS NOT NULL RETURN a",
       [] {
         // AND binds tighter than OR, so the first two tests form an And that is the first operand
         // of the Or. The true in IsNull stands for IS NOT NULL.
         return where(
             match({node("a"), node("b")}, {rel(Direction::Out, "r")}, {item(var("a"), "a")}),
             chain<gcond::Or>(chain<gcond::And>(GCond{gcond::HasLabel{"a", "Person"}},
                                                cmp(prop("b", {"age"}), CmpOp::Ge, val(18))),
                              GCond{gcond::IsNull{prop("r", {"x"}), true}}));
       }},
      {"MATCH (a) WHERE a.x = 1 AND a.x = 2 AND a.x = 3 RETURN a",
       [] { return where(match_a(), chain<gcond::And>(ax_is(1), ax_is(2), ax_is(3))); }},
      {"MATCH (a) WHERE (a.x = 1 AND a.x = 2) AND a.x = 3 RETURN a",
       [] {
         // Parentheses survive as nesting: this is an And of two operands whose first is itself an
         // And, while the same text without parentheses gives one flat And of three.
         return where(match_a(),
                      chain<gcond::And>(chain<gcond::And>(ax_is(1), ax_is(2)), ax_is(3)));
       }},
      {"MATCH (a) WHERE a.x = 1 OR NOT NOT (a.x = 2) RETURN a",
       [] { return where(match_a(), chain<gcond::Or>(ax_is(1), not_(not_(ax_is(2))))); }},
      {"MATCH (a) WHERE a.s LIKE 'x%' AND a.s not ILike $p AND a.s CONTAINS 'y' AND a.s starts "
       "with 'z' AND a.s ENDS WITH ?2 AND a.s IS NULL RETURN a",
       [] {
         const GExpr s = prop("a", {"s"});
         // Plain LIKE leaves both flags false, and "not ILike" sets both, one for the negation and
         // one for ignoring case. The explicit ?2 becomes position 1, because the text counts from
         // one and the operand from zero.
         return where(match_a(),
                      chain<gcond::And>(GCond{gcond::Like{s, val("x%"), false, false}},
                                        GCond{gcond::Like{s, val(Operand::named("p")), true, true}},
                                        GCond{gcond::Contains{s, val("y")}},
                                        GCond{gcond::StartsWith{s, val("z")}},
                                        GCond{gcond::EndsWith{s, val(Operand::positional(1))}},
                                        GCond{gcond::IsNull{s, false}}));
       }},
      {"MATCH (a)-[r]->(b) WHERE id(a) = ? AND TYPE(r) <> 'T' AND label(b) != labels(a) RETURN a",
       [] {
         // Function names match in either case, label() and labels() produce the same node, and
         // both <> and != mean Ne.
         return where(
             match({node("a"), node("b")}, {rel(Direction::Out, "r")}, {item(var("a"), "a")}),
             chain<gcond::And>(cmp(gexpr::Id{"a"}, CmpOp::Eq, val(Operand::positional(0))),
                               cmp(gexpr::Type{"r"}, CmpOp::Ne, val("T")),
                               cmp(gexpr::Label{"b"}, CmpOp::Ne, gexpr::Label{"a"})));
       }},
      {"MATCH (timestamp) WHERE timestamp.t == TIMESTAMP '1970-01-01T00:00:01Z' RETURN timestamp",
       [] {
         // The same word is a variable when a dot follows and starts a literal when a quoted
         // string follows. One second past the epoch is expected as 1000000, so the value counts
         // microseconds.
         return where(match({node("timestamp")}, {}, {item(var("timestamp"), "timestamp")}),
                      cmp(prop("timestamp", {"t"}), CmpOp::Eq, val(PropValue(Timestamp{1000000}))));
       }},
  });
}

// Puts a property on both sides, which shows that the right operand needn't be a literal.
TEST(GraphParse, ComparisonOperators) {
  // Equality and inequality have two spellings each, and both must end in the same operator.
  const std::vector<std::pair<std::string, CmpOp>> ops = {
      {"=", CmpOp::Eq}, {"==", CmpOp::Eq}, {"<>", CmpOp::Ne}, {"!=", CmpOp::Ne},
      {"<", CmpOp::Lt}, {"<=", CmpOp::Le}, {">", CmpOp::Gt},  {">=", CmpOp::Ge}};
  for (const auto& [sym, op] : ops) {
    const std::string text = "MATCH (a) WHERE a.x " + sym + " a.y RETURN a";
    SCOPED_TRACE(text);
    const Result<MatchQuery> got = parse(text);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_TRUE(got.value() == where(match_a(), cmp(prop("a", {"x"}), op, prop("a", {"y"}))));
  }
}

// Covers what follows RETURN: column names, aggregates, sort keys, and SKIP and LIMIT.
TEST(GraphParse, ReturnOrderAndPaging) {
  expect_parses({
      {"MATCH (a) RETURN count(*), COUNT(a), sum(a.x) AS total",
       [] {
         // Without an alias the column name is the text as typed, so COUNT(a) keeps its capitals
         // although the function is recognized in either case.
         return match({node("a")}, {},
                      {agg(AggFunc::Count, std::nullopt, "count(*)"),
                       agg(AggFunc::Count, var("a"), "COUNT(a)"),
                       agg(AggFunc::Sum, prop("a", {"x"}), "total")});
       }},
      {"MATCH (a) RETURN DISTINCT avg(a.x), Min(a.x), max(a.x), collect(a) AS all",
       [] {
         MatchQuery q = match({node("a")}, {},
                              {agg(AggFunc::Avg, prop("a", {"x"}), "avg(a.x)"),
                               agg(AggFunc::Min, prop("a", {"x"}), "Min(a.x)"),
                               agg(AggFunc::Max, prop("a", {"x"}), "max(a.x)"),
                               agg(AggFunc::Collect, var("a"), "all")});
         q.distinct = true;
         return q;
       }},
      {"MATCH (a) RETURN a.name /* note */ , a . name, a.0, a.`x.y`.2, $p, [1] AS order",
       [] {
         // a.name and "a . name" are the same expression with different column names, since blanks
         // inside an item are kept. A numeric segment stays the string "0", and a dot inside
         // backquotes doesn't split the segment. `order` is accepted as an alias although it can't
         // be a bare variable.
         return match(
             {node("a")}, {},
             {item(prop("a", {"name"}), "a.name"), item(prop("a", {"name"}), "a . name"),
              item(prop("a", {"0"}), "a.0"), item(prop("a", {"x.y", "2"}), "a.`x.y`.2"),
              item(val(Operand::named("p")), "$p"),
              item(val(Operand{operand::List{{Operand::lit(1)}}}), "order")});
       }},
      {"MATCH (a) RETURN a.name ORDER BY a.name DESC",
       [] {
         // The sort key matches the name of a RETURN column, so it refers to that column by index
         // instead of being computed again.
         MatchQuery q = match({node("a")}, {}, {item(prop("a", {"name"}), "a.name")});
         q.order_by.emplace_back(order::Column{0}, SortOrder::Desc);
         return q;
       }},
      {"MATCH (a) RETURN a.name AS n ORDER BY a.name, a.age asc, n",
       [] {
         // The alias replaces the column's name. a.name therefore no longer matches a column and
         // becomes a computed key, while n resolves to column 0. A key without a direction sorts
         // ascending.
         MatchQuery q = match({node("a")}, {}, {item(prop("a", {"name"}), "n")});
         q.order_by.emplace_back(order::Computed{prop("a", {"name"})}, SortOrder::Asc);
         q.order_by.emplace_back(order::Computed{prop("a", {"age"})}, SortOrder::Asc);
         q.order_by.emplace_back(order::Column{0}, SortOrder::Asc);
         return q;
       }},
      {"MATCH (a) RETURN count(*) AS c ORDER BY c",
       [] {
         MatchQuery q = match({node("a")}, {}, {agg(AggFunc::Count, std::nullopt, "c")});
         q.order_by.emplace_back(order::Column{0}, SortOrder::Asc);
         return q;
       }},
      {"MATCH (a) RETURN a.name AS a, a.x AS a ORDER BY a",
       [] {
         // With two columns of the same name the first wins, and a column name also takes
         // precedence over the pattern variable a.
         MatchQuery q =
             match({node("a")}, {}, {item(prop("a", {"name"}), "a"), item(prop("a", {"x"}), "a")});
         q.order_by.emplace_back(order::Column{0}, SortOrder::Asc);
         return q;
       }},
      {"MATCH (a) RETURN * ORDER BY a DESC",
       [] {
         // RETURN * leaves no items to match a sort key against, so `a` becomes a computed key on
         // the variable.
         MatchQuery q = match({node("a")}, {}, {});
         q.order_by.emplace_back(order::Computed{var("a")}, SortOrder::Desc);
         return q;
       }},
      {"MATCH (a) RETURN a LIMIT 5 SKIP 2",
       [] {
         // SKIP and LIMIT may come in either order; the query stores them in separate fields, so
         // the order isn't recorded.
         MatchQuery q = match_a();
         q.skip = Operand::lit(2);
         q.limit = Operand::lit(5);
         return q;
       }},
      {"MATCH (a) RETURN a OFFSET 2 LIMIT 5;;",
       [] {
         // OFFSET is another word for SKIP, and repeated semicolons at the end are accepted.
         MatchQuery q = match_a();
         q.skip = Operand::lit(2);
         q.limit = Operand::lit(5);
         return q;
       }},
      {"MATCH (a) RETURN a LIMIT $n",
       [] {
         MatchQuery q = match_a();
         q.limit = Operand::named("n");
         return q;
       }},
      // Bare parameters are numbered in text order: the path, WHERE, RETURN, SKIP and LIMIT.
      {"MATCH (a {x: ?}) WHERE a.y = ? RETURN a, ?9, ? SKIP ? LIMIT ?",
       [] {
         // The explicit ?9 takes position 8 without moving the counter for bare marks. The path
         // and WHERE use 0 and 1, so the next bare ? in RETURN is 2, and SKIP and LIMIT get 3 and
         // 4.
         MatchQuery q = where(match({node("a", std::nullopt, {{"x", Operand::positional(0)}})}, {},
                                    {item(var("a"), "a"), item(val(Operand::positional(8)), "?9"),
                                     item(val(Operand::positional(2)), "?")}),
                              cmp(prop("a", {"y"}), CmpOp::Eq, val(Operand::positional(1))));
         q.skip = Operand::positional(3);
         q.limit = Operand::positional(4);
         return q;
       }},
  });
}

// Tabs and line breaks around an item must not end up in its column name, whether they stand
// before the comma, after RETURN or ahead of a trailing comment.
TEST(GraphParse, ColumnNamesAreTrimmedAndLeaveOutComments) {
  // The line comment ends in U+3000 IDEOGRAPHIC SPACE and U+0085 NEXT LINE, both White_Space.
  const Result<MatchQuery> got =
      parse("MATCH (a) RETURN \ta.name\t\r\n, a.x // tail\u3000\u0085\n\nLIMIT 1");
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  // Must be an ASSERT: indexing items below would be undefined behavior if a column were missing.
  ASSERT_EQ(got.value().items.size(), 2u);
  EXPECT_EQ(got.value().items[0].name, "a.name");
  EXPECT_EQ(got.value().items[1].name, "a.x");
}

// Names and sort keys both come from source text, so a comment left in either would change a
// header or stop a key from matching its column.
TEST(GraphParse, CommentsNeverReachNamesOrOrderKeys) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
    std::vector<OrderKey> keys;  // each Asc
  };
  const std::vector<Case> cases = {
      {"MATCH (n) RETURN id(n) // note", {"id(n)"}, {}},
      {"MATCH (n) RETURN id(n) /* note */", {"id(n)"}, {}},
      {"MATCH (n) RETURN id(n)/* a */, n.x/**/", {"id(n)", "n.x"}, {}},
      // Inside an item the comment goes and the blanks around it stay.
      {"MATCH (n) RETURN n/* a */.x, n /* b */ . y", {"n.x", "n  . y"}, {}},
      {"MATCH (n) RETURN n.x // one\n  // two\n , n.y", {"n.x", "n.y"}, {}},
      // Comment marks inside quotes are no comments.
      {"MATCH (n) RETURN 'a//b' // c", {"'a//b'"}, {}},
      {"MATCH (n) RETURN n.`x/*y`, 'it''s /* not */' /* is */", {"n.`x/*y`", "'it''s /* not */'"}, {}},
      {"MATCH (n) RETURN x'2f2f' // c", {"x'2f2f'"}, {}},
      {"MATCH (n) RETURN id(n) AS i ORDER BY i // note", {"i"}, {order::Column{0}}},
      {"MATCH (n) RETURN id(n) /* a */ AS i /* b */ ORDER BY i /* c */", {"i"}, {order::Column{0}}},
      {"MATCH (n) RETURN id(n) // a\nORDER BY id(n) // b", {"id(n)"}, {order::Column{0}}},
      {"MATCH (n) RETURN n.x ORDER BY n/**/.x, n.y /* c */", {"n.x"},
       {order::Column{0}, order::Computed{prop("n", {"y"})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<MatchQuery> got = parse(c.text);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    std::vector<std::string> names;
    for (const ReturnItem& item : got.value().items) names.push_back(item.name);
    EXPECT_EQ(names, c.names);
    std::vector<std::pair<OrderKey, SortOrder>> keys;
    // No case here writes a direction, so each key is paired with the ascending default.
    for (const OrderKey& key : c.keys) keys.emplace_back(key, SortOrder::Asc);
    EXPECT_TRUE(got.value().order_by == keys);
  }
}

// A query text the parser must turn down, paired with its error.
struct Refused {
  std::string text;
  std::string message;  // the whole message, position included
};

// Positions count lines and columns from one and name the token where parsing stopped, or the end
// of input when none is left.
TEST(GraphParse, ErrorsAndTheirPositions) {
  const std::string predicate =
      "expected a comparison, IN, IS NULL, LIKE, CONTAINS, STARTS WITH or ENDS WITH";
  const std::string match_msg =
      "expected MATCH (only read queries are supported; use the graph API to write)";
  // The position can lie past the culprit when the parser has already consumed it. In [*17] the
  // number fills columns 13 and 14 and the error points at the bracket in column 15; in "a.x <- $p
  // RETURN a" it points at RETURN. Two minuses before 2^63 are refused because the positive value
  // doesn't fit an Int, although a single minus makes it valid.
  const std::vector<Refused> cases = {
      {"", match_msg + " (at end of input)"},
      {"// only a comment", match_msg + " (at end of input)"},
      {"CREATE (n)", match_msg + " (at line 1, column 1)"},
      {"\"MATCH\" (n) RETURN n", match_msg + " (at line 1, column 1)"},
      {"MATCH n RETURN n", "expected '(' (at line 1, column 7)"},
      {"MATCH (a), (b) RETURN a",
       "only a single path pattern is supported (no comma-separated patterns) (at line 1, column "
       "10)"},
      {"MATCH (a)<-[r]->(b) RETURN a",
       "a relationship can't point both ways (at line 1, column 15)"},
      {"MATCH (a)<--> (b) RETURN a", "a relationship can't point both ways (at line 1, column 12)"},
      {"MATCH (a)->(b) RETURN a", "expected RETURN (at line 1, column 10)"},
      {"MATCH (a)-[r]>(b) RETURN a", "expected '-' (at line 1, column 14)"},
      {"MATCH (a)<-[r]->", "a relationship can't point both ways (at line 1, column 15)"},
      {"MATCH (a)-[r]", "expected '-' (at end of input)"},
      {"MATCH (a)-[ORDER]->(b) RETURN a", "expected a variable (at line 1, column 12)"},
      {"MATCH (ORDER) RETURN a", "expected a variable (at line 1, column 8)"},
      {"MATCH (a)-[:]->(b) RETURN a", "expected a relationship type (at line 1, column 13)"},
      {"MATCH (a)-[:A|]->(b) RETURN a", "expected a relationship type (at line 1, column 15)"},
      {"MATCH (n: ) RETURN n", "expected a label (at line 1, column 11)"},
      {"MATCH (n:Person:Employee) RETURN n", "expected ')' (at line 1, column 16)"},
      {"MATCH (a)-[*17]->(b) RETURN a",
       "hop range must satisfy min <= max <= 16 (at line 1, column 15)"},
      {"MATCH (a)-[*3..2]->(b) RETURN a",
       "hop range must satisfy min <= max <= 16 (at line 1, column 17)"},
      {"MATCH (a)-[*..17]->(b) RETURN a",
       "hop range must satisfy min <= max <= 16 (at line 1, column 17)"},
      {"MATCH (a)-[*2.]->(b) RETURN a", "expected '.' (at line 1, column 15)"},
      {"MATCH (a)-[*2:KNOWS]->(b) RETURN a", "expected ']' (at line 1, column 14)"},
      {"MATCH (a {x: }) RETURN a",
       "expected a value (literal or parameter) (at line 1, column 14)"},
      {"MATCH (a) WHERE a.x = 1", "expected RETURN (at end of input)"},
      {"MATCH (a) RETURN a AS", "expected an alias (at end of input)"},
      {"MATCH (a) RETURN a AS 'x'", "expected an alias (at line 1, column 23)"},
      {"MATCH (a) RETURN a \"AS\" x",
       "unexpected input after the end of the statement (at line 1, column 20)"},
      {"MATCH (a) RETURN a ORDER a", "expected BY (at line 1, column 26)"},
      {"MATCH (a) WHERE count(a) > 1 RETURN a",
       "unknown function count() here (at line 1, column 17)"},
      {"MATCH (a) RETURN Upper(a.name)", "unknown function upper() here (at line 1, column 18)"},
      {"MATCH (a) RETURN count(*) ORDER BY count(*)",
       "unknown function count() here (at line 1, column 36)"},
      {"MATCH (a) RETURN sum(*)", "expected a variable or value (at line 1, column 22)"},
      {"MATCH (a) RETURN count(a", "expected ')' (at end of input)"},
      {"MATCH (a) WHERE id(1) = 1 RETURN a", "expected a variable (at line 1, column 20)"},
      {"MATCH (a) WHERE id(a.x) = 1 RETURN a", "expected ')' (at line 1, column 21)"},
      {"MATCH (a) WHERE WHERE.x = 1 RETURN a",
       "expected a variable or value (at line 1, column 17)"},
      {"MATCH (a) WHERE ORDER:X RETURN a", "expected a variable (at line 1, column 17)"},
      {"MATCH (a) WHERE a:'X' RETURN a", "expected a label (at line 1, column 19)"},
      {"MATCH (a) RETURN a.", "expected a property name after '.' (at end of input)"},
      {"MATCH (a) RETURN a.(b)", "expected a property name after '.' (at line 1, column 21)"},
      {"MATCH (a) RETURN a.'x'", "expected a property name after '.' (at end of input)"},
      {"MATCH (a) WHERE a.x <- $p RETURN a", "expected a number after '<-' (at line 1, column 27)"},
      {"MATCH (a) WHERE a.x <- b.y", "expected a number after '<-' (at end of input)"},
      {"MATCH (a) WHERE a.x <- -9223372036854775808 RETURN a",
       "integer 9223372036854775808 is out of range (at line 1, column 25)"},
      {"MATCH (a) WHERE a.x<-9223372036854775809 RETURN a",
       "integer 9223372036854775809 is out of range (at line 1, column 22)"},
      {"MATCH (a) WHERE a.flag RETURN a", predicate + " (at line 1, column 24)"},
      {"MATCH (a) WHERE a.x NOT CONTAINS 'y' RETURN a", predicate + " (at line 1, column 25)"},
      {"MATCH (a) WHERE a.x", predicate + " (at end of input)"},
      {"MATCH (a) WHERE a.x IS NOT 1 RETURN a", "expected NULL (at line 1, column 28)"},
      {"MATCH (a) WHERE a.x STARTS 'y' RETURN a", "expected WITH (at line 1, column 28)"},
      {"MATCH (a) WHERE a.x ENDS RETURN a", "expected WITH (at line 1, column 26)"},
      {"MATCH (a) WHERE (a.x = 1 RETURN a", "expected ')' (at line 1, column 26)"},
      {"MATCH (a) RETURN a SKIP 1 SKIP 2",
       "unexpected input after the end of the statement (at line 1, column 27)"},
      {"MATCH (a) RETURN a LIMIT", "expected a value (literal or parameter) (at end of input)"},
      {"MATCH (a) RETURN a.x - 1",
       "unexpected input after the end of the statement (at line 1, column 22)"},
      {"MATCH (a) RETURN a.x + 1", "unexpected character '+' (at line 1, column 22)"},
      {"MATCH (a)\n  WHERE a.x ==\n RETURN a",
       "expected a variable or value (at line 3, column 2)"},
      // Validation errors carry no position.
      {"MATCH (a) RETURN b", "variable 'b' is not defined in the pattern"},
      {"MATCH (a) WHERE b.x = 1 RETURN c", "variable 'b' is not defined in the pattern"},
      {"MATCH ()-->() RETURN *", "RETURN * needs at least one named variable"},
      {"MATCH (a)-[r*1]->(b) RETURN r.since",
       "'r' is a variable-length relationship (a list of edges)"},
      {"MATCH (a) RETURN a.name, count(*) ORDER BY a.age",
       "ORDER BY in an aggregate query must name a RETURN column"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<MatchQuery> got = parse(c.text);
    ASSERT_FALSE(got.ok());
    // Syntax errors and validation errors share this kind, so callers can tell them apart by the
    // message alone.
    EXPECT_EQ(got.error().kind(), VuqError::Kind::InvalidQuery);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Nesting has to be counted on the way down. If the parser recursed first and checked afterwards,
// the long inputs below could exhaust the stack and crash the test instead of returning an error.
TEST(GraphParse, DeeplyNestedConditionsAreRefusedNotOverflowed) {
  const std::string limit = "condition nests deeper than 128 levels";
  // Exactly at the limit: 128 levels are accepted and the 129th is refused.
  const std::string nots = "MATCH (a) WHERE " + repeat("NOT ", 128) + "a.x = 1 RETURN a";
  EXPECT_TRUE(parse(nots).ok());
  const Result<MatchQuery> too_many =
      parse("MATCH (a) WHERE " + repeat("NOT ", 129) + "a.x = 1 RETURN a");
  ASSERT_FALSE(too_many.ok());
  // The prefix takes 16 characters and 129 times "NOT " takes 516, so the error points at column
  // 533, the token after the last NOT.
  EXPECT_EQ(too_many.error().message(), limit + " (at line 1, column 533)");
  // Tries NOT alone, parentheses alone and the two alternating, so both forms of nesting are held
  // to the limit, mixed or not.
  for (const std::string& text :
       {"MATCH (a) WHERE " + repeat("NOT ", 200000) + "a.x = 1 RETURN a",
        "MATCH (a) WHERE " + repeat("(", 200000) + "a.x = 1" + repeat(")", 200000) + " RETURN a",
        "MATCH (a) WHERE " + repeat("NOT (", 100000) + "a.x = 1" + repeat(")", 100000) +
            " RETURN a"}) {
    const Result<MatchQuery> got = parse(text);
    ASSERT_FALSE(got.ok());
    // Only the start is compared, because the position that follows differs between the three
    // texts.
    EXPECT_TRUE(got.error().message().starts_with(limit)) << got.error().message();
  }
}

// The accepted counterpart of the refused ORDER BY a.age: a sort key in an aggregate query is fine
// when it names a RETURN column. It also shows that count(*) needs no named variable, unlike
// RETURN *.
TEST(GraphParse, AnAggregateOrderedByItsColumnIsValid) {
  for (const std::string text :
       {"MATCH (a) RETURN a.name, count(*) ORDER BY a.name", "MATCH ()-->() RETURN count(*)",
        "MATCH (a) RETURN a.name AS n ORDER BY n"}) {
    SCOPED_TRACE(text);
    const Result<MatchQuery> got = parse(text);
    EXPECT_TRUE(got.ok()) << got.error().to_string();
  }
}

}  // namespace
}  // namespace vuqra::lang::graph
