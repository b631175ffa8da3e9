/*
 * Runs `validate` and `var_kinds` on queries assembled directly from model values, without parsing
 * any text. Small builders supply the parts, a table pairs each query with its exact error message
 * or none, and one loop compares the outcomes. Most failing cases contain a single mistake, so
 * that the message shows which rule fired; a few contain two, to fix which is reported first. The
 * last test looks at the variable table itself.
 */
#include "core/lang/graph/validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vuqra::lang::graph {
namespace {

using Name = std::optional<std::string>;

// The presence of `hops` alone makes `var_kinds` choose VarLengthRel; the bounds 1 and 3 play no
// part. A nullopt name gives an anonymous relationship, which never enters the table.
RelPattern rel(Name var, bool var_length = false) {
  RelPattern r;
  r.var = std::move(var);
  if (var_length) r.hops = HopRange{1, 3};
  r.direction = Direction::Out;
  return r;
}

// The column name is a fixed filler, since validation does not read it.
ReturnItem plain(GExpr expr) { return {rexpr::Plain{std::move(expr)}, "col"}; }

ReturnItem count_star() { return {rexpr::Aggregate{AggFunc::Count, std::nullopt}, "count(*)"}; }

// A path of nodes named `nodes` joined by `rels`, returning `items`.
MatchQuery query(std::vector<Name> nodes, std::vector<RelPattern> rels,
                 std::vector<ReturnItem> items) {
  // The caller must pass one relationship fewer than nodes to describe a path; nothing here
  // enforces it.
  MatchQuery q;
  for (Name& var : nodes) q.nodes.push_back(NodePattern{std::move(var), std::nullopt, {}});
  q.rels = std::move(rels);
  q.items = std::move(items);
  return q;
}

GExpr prop(std::string var, std::string name) {
  return gexpr::Prop{std::move(var), {std::move(name)}};
}

// The right side is a literal and names no variable, so an error can only come from `left`.
GCond eq_one(GExpr left) {
  return GCond{gcond::Cmp{std::move(left), CmpOp::Eq, gexpr::Value{Operand::lit(1)}}};
}

struct Case {
  std::string label;
  // Builds the query when the case runs, so filling the vector from its initializer list copies a
  // callable and not a query with its nested conditions.
  std::function<MatchQuery()> make;
  std::optional<std::string> error;  // absent: valid
};

TEST(GraphValidate, RulesAndTheirMessages) {
  const std::vector<Case> cases = {
      {"a node variable may stand in two node patterns",
       [] {
         return query({"a", "b", "a"}, {rel("r"), rel("s")},
                      {plain(gexpr::Var{"a"}), plain(gexpr::Var{"r"}), plain(gexpr::Var{"s"})});
       },
       std::nullopt},
      {"relationship repeats a node",
       [] {
         return query({"a", "b"}, {rel("a")}, {plain(gexpr::Var{"b"})});
       },
       "variable 'a' is bound twice"},
      {"relationship repeats a later node",
       [] {
         // `b` comes after the relationship in the path. If the table were filled in path order,
         // the node's `insert_or_assign` would silently replace the relationship's entry, so this
         // case depends on all nodes going in first.
         return query({"a", "b"}, {rel("b")}, {plain(gexpr::Var{"a"})});
       },
       "variable 'b' is bound twice"},
      {"relationship repeats a relationship",
       [] {
         return query({"a", "b", "d"}, {rel("r"), rel("r")}, {plain(gexpr::Var{"d"})});
       },
       "variable 'r' is bound twice"},
      {"undefined variable", [] { return query({"a"}, {}, {plain(gexpr::Var{"b"})}); },
       "variable 'b' is not defined in the pattern"},
      {"names compare case-sensitively", [] { return query({"a"}, {}, {plain(gexpr::Var{"A"})}); },
       "variable 'A' is not defined in the pattern"},
      {"undefined before kind", [] { return query({"a"}, {}, {plain(gexpr::Type{"zz"})}); },
       "variable 'zz' is not defined in the pattern"},
      {"variable-length relationship alone",
       [] {
         return query({"a", "b"}, {rel("r", true)}, {plain(gexpr::Var{"r"})});
       },
       std::nullopt},
      {"property of a variable-length relationship",
       [] {
         return query({"a", "b"}, {rel("r", true)}, {plain(prop("r", "since"))});
       },
       "'r' is a variable-length relationship (a list of edges)"},
      {"id of a variable-length relationship",
       [] {
         return query({"a", "b"}, {rel("r", true)}, {plain(gexpr::Id{"r"})});
       },
       "'r' is a variable-length relationship (a list of edges)"},
      {"type of a variable-length relationship",
       [] {
         // Type accepts exactly VarKind::Rel, so a list of edges gets the same message as a node
         // would, not the list message of the two cases above.
         return query({"a", "b"}, {rel("r", true)}, {plain(gexpr::Type{"r"})});
       },
       "'r' is not a single relationship"},
      {"functions that fit",
       [] {
         return query({"a", "b"}, {rel("r")},
                      {plain(gexpr::Type{"r"}), plain(gexpr::Id{"r"}), plain(prop("r", "since")),
                       plain(gexpr::Id{"a"}), plain(gexpr::Label{"a"})});
       },
       std::nullopt},
      {"label of a relationship",
       [] {
         return query({"a", "b"}, {rel("r")}, {plain(gexpr::Label{"r"})});
       },
       "'r' is not a node"},
      {"type of a node",
       [] {
         return query({"a", "b"}, {rel("r")}, {plain(gexpr::Type{"a"})});
       },
       "'a' is not a single relationship"},
      {"label test on a relationship",
       [] {
         MatchQuery q = query({"a", "b"}, {rel("r")}, {plain(gexpr::Var{"a"})});
         q.where_cond = GCond{gcond::HasLabel{"r", "Friend"}};
         return q;
       },
       "'r' is not a node"},
      {"label test on a variable-length relationship",
       [] {
         MatchQuery q = query({"a", "b"}, {rel("r", true)}, {plain(gexpr::Var{"a"})});
         q.where_cond = GCond{gcond::HasLabel{"r", "X"}};
         return q;
       },
       "'r' is not a node"},
      {"RETURN * without variables",
       [] {
         // No items means RETURN *, and with every name absent the table is empty.
         return query({std::nullopt, std::nullopt}, {rel(std::nullopt)}, {});
       },
       "RETURN * needs at least one named variable"},
      {"RETURN * with a relationship variable only",
       [] {
         return query({std::nullopt, std::nullopt}, {rel("r")}, {});
       },
       std::nullopt},
      {"count(*) without variables",
       [] {
         return query({std::nullopt, std::nullopt}, {rel(std::nullopt)}, {count_star()});
       },
       std::nullopt},
      {"aggregate argument is checked",
       [] {
         return query({"a"}, {}, {{rexpr::Aggregate{AggFunc::Sum, prop("x", "n")}, "sum(x.n)"}});
       },
       "variable 'x' is not defined in the pattern"},
      {"computed key in an aggregate query",
       [] {
         // The plain item beside count(*) shows that one aggregate is enough to restrict ORDER BY.
         // The column key passes, and `a.age` is valid in itself, so only the aggregate rule can
         // refuse the second key.
         MatchQuery q = query({"a"}, {}, {plain(prop("a", "name")), count_star()});
         q.order_by.emplace_back(order::Column{0}, SortOrder::Asc);
         q.order_by.emplace_back(order::Computed{prop("a", "age")}, SortOrder::Asc);
         return q;
       },
       "ORDER BY in an aggregate query must name a RETURN column"},
      {"column key in an aggregate query",
       [] {
         MatchQuery q = query({"a"}, {}, {plain(prop("a", "name")), count_star()});
         // Column 1 is count(*) itself: sorting by an aggregate works through its column.
         q.order_by.emplace_back(order::Column{1}, SortOrder::Desc);
         return q;
       },
       std::nullopt},
      {"computed key names an undefined variable",
       [] {
         MatchQuery q = query({"a"}, {}, {plain(prop("a", "name"))});
         // The RETURN item is valid and not an aggregate, so the error must come from checking the
         // sort key.
         q.order_by.emplace_back(order::Computed{prop("b", "x")}, SortOrder::Asc);
         return q;
       },
       "variable 'b' is not defined in the pattern"},
      {"WHERE is checked before RETURN",
       [] {
         // Both `b` and `c` are undefined; the message names `b` because the condition is walked
         // before the items.
         MatchQuery q = query({"a"}, {}, {plain(gexpr::Var{"c"})});
         q.where_cond = eq_one(prop("b", "x"));
         return q;
       },
       "variable 'b' is not defined in the pattern"},
      {"conditions are walked through NOT, OR and both sides",
       [] {
         MatchQuery q = query({"a"}, {}, {plain(gexpr::Var{"a"})});
         gcond::Or either;
         // This branch is valid and the next one has a literal on its left, so `z` is found only
         // by going through Not, past the first branch of Or, to the right side of In.
         either.conds.push_back(eq_one(prop("a", "x")));
         either.conds.push_back(
             GCond{gcond::In{gexpr::Value{Operand::lit(1)}, prop("z", "y"), false}});
         q.where_cond = GCond{gcond::Not{std::make_unique<GCond>(GCond{std::move(either)})}};
         return q;
       },
       "variable 'z' is not defined in the pattern"},
      {"operands never name variables",
       [] {
         MatchQuery q = query({"a"}, {}, {plain(gexpr::Var{"a"})});
         // Neither `name` nor `n` is a pattern variable. The query still passes, because
         // validation looks up no names from node properties or the limit.
         q.nodes[0].props.emplace_back("name", Operand::named("name"));
         q.limit = Operand::named("n");
         return q;
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Status got = validate(c.make());
    if (!c.error) {
      EXPECT_TRUE(got.ok()) << got.error().to_string();
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), VuqError::invalid_query(*c.error));
  }
}

TEST(GraphValidate, VariableTableIsOrderedByName) {
  // Inserted as zed, m, ab and read back as ab, m, zed: names sort together whatever their kind,
  // so the relationship comes before both nodes.
  const MatchQuery q = query({"zed", "m"}, {rel("ab", true)}, {});
  const Result<VarTable> vars = var_kinds(q);
  ASSERT_TRUE(vars.ok());
  const std::vector<std::pair<std::string, VarKind>> got(vars.value().begin(), vars.value().end());
  const std::vector<std::pair<std::string, VarKind>> want = {
      {"ab", VarKind::VarLengthRel}, {"m", VarKind::Node}, {"zed", VarKind::Node}};
  EXPECT_EQ(got, want);
  // Without a hop range the relationship is a single edge.
  EXPECT_EQ(var_kinds(query({"a", "b"}, {rel("r")}, {})).value().at("r"), VarKind::Rel);
}

}  // namespace
}  // namespace vuqra::lang::graph
