/*
 * Checks eval and test against an in-memory context, mostly through tables of named cases. The
 * fixture binds a few variables to nodes, edges and edge lists, some of them pointing at ids with
 * no record, and its helpers unwrap results while reporting unexpected errors. FakeContext counts
 * reads and can fail one node on demand, which lets the tests show what was evaluated and in which
 * order. It keeps the default node_property and charge, so property reads go through node() and no
 * work bound applies.
 */
#include "core/lang/graph/eval.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vuqra::lang::graph {
namespace {

using L = PropValue::List;
using M = PropValue::Map;

// Records held in memory; a read of `failing_node` fails like a broken store.
class FakeContext : public EvalContext {
 public:
  Params params_;
  std::map<uint64_t, NodeRecord> nodes;
  std::map<uint64_t, EdgeRecord> edges;
  // The transparent comparator lets find() take the string_view passed to bound() without building
  // a std::string.
  std::map<std::string, BoundVar, std::less<>> bindings;
  std::vector<EdgeId> path;  // backing store of an Edges binding
  // Nodes in the fixture start at id 1, so the default of 0 makes no read of them fail.
  uint64_t failing_node = 0;
  // Counts calls to node() and edge(), including those that fail or find nothing.
  int reads = 0;

  const Params& params() const override { return params_; }
  std::optional<BoundVar> bound(std::string_view name) const override {
    auto it = bindings.find(name);
    if (it == bindings.end()) return std::nullopt;
    // The binding is copied, but its span still points into `path`, which has to stay unchanged
    // while the binding is in use.
    return it->second;
  }
  Result<const NodeRecord*> node(NodeId id) override {
    ++reads;
    if (id.value == failing_node) return VuqError::backend("read failed");
    auto it = nodes.find(id.value);
    // Points into the map, where entries keep their address when others are added, so the pointer
    // holds as long as the entry does.
    return it == nodes.end() ? nullptr : &it->second;
  }
  Result<const EdgeRecord*> edge(EdgeId id) override {
    ++reads;
    auto it = edges.find(id.value);
    return it == edges.end() ? nullptr : &it->second;
  }
};

// The initializers follow the field order of BoundVar: kind, node, edge, edges. The fields that
// the kind does not use are left at their defaults.
BoundVar node_bound(uint64_t id) { return {BoundVar::Kind::Node, NodeId{id}, {}, {}}; }
BoundVar edge_bound(uint64_t id) { return {BoundVar::Kind::Edge, {}, EdgeId{id}, {}}; }

GExpr lit(PropValue v) { return gexpr::Value{Operand::lit(std::move(v))}; }
GExpr prop(std::string var, std::vector<std::string> path) {
  return gexpr::Prop{std::move(var), std::move(path)};
}
// Resolved by name at evaluation, so a name that was not set in params_ fails there and not here.
GExpr param(std::string name) { return gexpr::Value{Operand::named(std::move(name))}; }
GCond cmp(GExpr l, CmpOp op, GExpr r) { return GCond{gcond::Cmp{std::move(l), op, std::move(r)}}; }

// The kind is checked on its own, so a result of the wrong kind fails even where the two values
// would compare equal, such as an integer against a double.
void expect_same(const PropValue& got, const PropValue& want) {
  EXPECT_EQ(got.kind(), want.kind()) << got.debug() << " vs " << want.debug();
  EXPECT_EQ(got, want) << got.debug() << " vs " << want.debug();
}

class EvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.nodes[1] =
        NodeRecord{"Person", M{{"name", PropValue("alice")},
                               {"age", PropValue(30)},
                               {"tags", PropValue(L{PropValue("a"), PropValue("b")})},
                               {"address", PropValue(M{{"city", PropValue("Oslo")}})},
                               {"nan", PropValue(std::numeric_limits<double>::quiet_NaN())},
                               {"when", PropValue(Timestamp{1000})},
                               {"m1", PropValue(M{{"a", PropValue(1)}})},
                               {"m2", PropValue(M{{"a", PropValue(2)}})}}};
    // Differs from the label of node 1 only in case, and has no properties, which covers
    // case-sensitive labels and the empty properties map.
    ctx.nodes[2] = NodeRecord{"person", {}};
    ctx.edges[10] = EdgeRecord{NodeId{1}, NodeId{2}, "KNOWS", M{{"since", PropValue(2020)}}};
    ctx.edges[11] = EdgeRecord{NodeId{2}, NodeId{1}, "LIKES", {}};
    ctx.bindings["n"] = node_bound(1);
    ctx.bindings["m"] = node_bound(2);
    // No node 99 exists: this variable is bound, yet its record is absent, which is a different
    // case from a name with no binding.
    ctx.bindings["gone"] = node_bound(99);
    ctx.bindings["r"] = edge_bound(10);
    // Filled before the binding below takes its span; assigning to it later could leave that span
    // dangling. The ids are not in ascending order and 12 has no record, so sorting or dropping
    // entries would show up in the result.
    ctx.path = {EdgeId{10}, EdgeId{12}, EdgeId{11}};
    ctx.bindings["p"] = BoundVar{BoundVar::Kind::Edges, {}, {}, ctx.path};
    // A walk of zero hops is still bound, so it evaluates to an empty list and not to Null.
    ctx.bindings["z"] = BoundVar{BoundVar::Kind::Edges, {}, {}, {}};
    ctx.params_.named["five"] = PropValue(5);
    ctx.params_.named["list"] = PropValue(L{PropValue(1), PropValue(2)});
  }

  // An unexpected error is recorded as a failure and Null is returned, so the remaining cases of a
  // table still run.
  PropValue value(const GExpr& e) {
    auto r = eval(ctx, e);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? std::move(r).value() : PropValue();
  }
  // An error is reported and then counts as false, so a case that expects false cannot pass
  // silently on an error.
  bool truth(const GCond& c) {
    auto r = test(ctx, c);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() && r.value();
  }

  FakeContext ctx;
};

TEST_F(EvalTest, ExpressionForms) {
  const PropValue null;
  // Written out in full to pin down the keys of an edge value and the conversion of its ids to
  // integers.
  const PropValue edge10 = PropValue(M{{"from", PropValue(1)},
                                       {"id", PropValue(10)},
                                       {"properties", PropValue(M{{"since", PropValue(2020)}})},
                                       {"to", PropValue(2)},
                                       {"type", PropValue("KNOWS")}});
  const PropValue edge11 = PropValue(M{{"from", PropValue(2)},
                                       {"id", PropValue(11)},
                                       {"properties", PropValue(M{})},
                                       {"to", PropValue(1)},
                                       {"type", PropValue("LIKES")}});
  struct Case {
    const char* name;
    GExpr expr;
    PropValue want;
  };
  // Covers bound, unbound and absent records for the expression forms. Unusable path steps, such
  // as a word or index 9 into a two-element list, give Null and not an error, as does a property
  // or id asked of an edge list.
  const std::vector<Case> cases = {
      {"node value", gexpr::Var{"m"},
       PropValue(M{
           {"id", PropValue(2)}, {"label", PropValue("person")}, {"properties", PropValue(M{})}})},
      {"edge value", gexpr::Var{"r"}, edge10},
      {"edges in walking order, absent edge Null", gexpr::Var{"p"},
       PropValue(L{edge10, null, edge11})},
      {"zero hops", gexpr::Var{"z"}, PropValue(L{})},
      {"unbound var", gexpr::Var{"nope"}, null},
      {"absent node", gexpr::Var{"gone"}, null},
      {"property", prop("n", {"name"}), PropValue("alice")},
      {"edge property", prop("r", {"since"}), PropValue(2020)},
      {"missing property", prop("n", {"missing"}), null},
      {"list index", prop("n", {"tags", "1"}), PropValue("b")},
      {"list non-number", prop("n", {"tags", "x"}), null},
      {"list out of range", prop("n", {"tags", "9"}), null},
      {"nested map", prop("n", {"address", "city"}), PropValue("Oslo")},
      {"step into scalar", prop("n", {"age", "x"}), null},
      {"prop of edges", prop("p", {"since"}), null},
      {"prop of absent node", prop("gone", {"name"}), null},
      {"id of node", gexpr::Id{"n"}, PropValue(1)},
      {"id of absent node needs no read", gexpr::Id{"gone"}, PropValue(99)},
      {"id of edge", gexpr::Id{"r"}, PropValue(10)},
      {"id of edges", gexpr::Id{"p"}, null},
      {"label", gexpr::Label{"n"}, PropValue("Person")},
      {"label of edge", gexpr::Label{"r"}, null},
      {"type", gexpr::Type{"r"}, PropValue("KNOWS")},
      {"type of node", gexpr::Type{"n"}, null},
      {"literal", lit(PropValue(1.5)), PropValue(1.5)},
      {"parameter", param("five"), PropValue(5)},
  };
  for (const auto& c : cases) {
    // Puts the case name into the output of failures inside value() and expect_same().
    SCOPED_TRACE(c.name);
    expect_same(value(c.expr), c.want);
  }
}

TEST_F(EvalTest, Failures) {
  // The property read reaches node() through the default node_property, so it fails with the
  // store's error. An absent record would have given Null instead.
  ctx.failing_node = 1;
  auto r = eval(ctx, prop("n", {"name"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VuqError::backend("read failed"));
  // Conditions pass the read error on too, where an absent node would make this one false.
  EXPECT_FALSE(test(ctx, GCond{gcond::HasLabel{"n", "Person"}}).ok());
  EXPECT_FALSE(eval(ctx, param("unbound")).ok());
}

TEST_F(EvalTest, IdNeedsNoRead) {
  // The value is ignored here; the read counter shows that the id came from the binding alone.
  value(gexpr::Id{"n"});
  EXPECT_EQ(ctx.reads, 0);
}

// Pins down the two special groups of results: Null, which has its own rules for = and <>, and
// pairs without an order, for which all operators are false.
TEST_F(EvalTest, Comparisons) {
  const GExpr null = lit(PropValue());
  const GExpr five = lit(PropValue(5));
  struct Case {
    const char* name;
    GExpr left;
    CmpOp op;
    GExpr right;
    bool want;
  };
  // Pairs without an order appear with both = and <> to show that neither holds: timestamp against
  // text, NaN against itself, and the maps {a: 1} and {a: 2}. Integers and doubles do compare by
  // value, so 1 = 1.0 is true, while timestamp 1000 <> 1000 is false because the kinds differ.
  // Lists compare element by element: [a, b] < [a, c].
  const std::vector<Case> cases = {
      {"null = null", null, CmpOp::Eq, null, true},
      {"null <> null", null, CmpOp::Ne, null, false},
      {"null <> 5", null, CmpOp::Ne, five, true},
      {"5 <> null", five, CmpOp::Ne, null, true},
      {"null = 5", null, CmpOp::Eq, five, false},
      {"null < 5", null, CmpOp::Lt, five, false},
      {"null >= null", null, CmpOp::Ge, null, false},
      {"missing = null", prop("n", {"missing"}), CmpOp::Eq, null, true},
      {"5 <> 'five'", five, CmpOp::Ne, lit(PropValue("five")), false},
      {"5 = 'five'", five, CmpOp::Eq, lit(PropValue("five")), false},
      {"1 = 1.0", lit(PropValue(1)), CmpOp::Eq, lit(PropValue(1.0)), true},
      {"2 > 1.5", lit(PropValue(2)), CmpOp::Gt, lit(PropValue(1.5)), true},
      {"2 <= 2", lit(PropValue(2)), CmpOp::Le, lit(PropValue(2)), true},
      {"2 >= 3", lit(PropValue(2)), CmpOp::Ge, lit(PropValue(3)), false},
      {"'B' < 'a'", lit(PropValue("B")), CmpOp::Lt, lit(PropValue("a")), true},
      {"false < true", lit(PropValue(false)), CmpOp::Lt, lit(PropValue(true)), true},
      {"timestamp = str", prop("n", {"when"}), CmpOp::Eq, lit(PropValue("1970")), false},
      {"timestamp <> str", prop("n", {"when"}), CmpOp::Ne, lit(PropValue("1970")), false},
      {"timestamp < str", prop("n", {"when"}), CmpOp::Lt, lit(PropValue("1970")), false},
      {"timestamp = timestamp", prop("n", {"when"}), CmpOp::Eq, lit(PropValue(Timestamp{1000})),
       true},
      {"timestamp <> int", prop("n", {"when"}), CmpOp::Ne, lit(PropValue(1000)), false},
      {"bool <> int", lit(PropValue(true)), CmpOp::Ne, lit(PropValue(1)), false},
      {"nan = nan", prop("n", {"nan"}), CmpOp::Eq, prop("n", {"nan"}), false},
      {"nan <> nan", prop("n", {"nan"}), CmpOp::Ne, prop("n", {"nan"}), false},
      {"unequal maps =", prop("n", {"m1"}), CmpOp::Eq, prop("n", {"m2"}), false},
      {"unequal maps <>", prop("n", {"m1"}), CmpOp::Ne, prop("n", {"m2"}), false},
      {"equal maps", prop("n", {"m1"}), CmpOp::Eq, prop("n", {"m1"}), true},
      {"lists", prop("n", {"tags"}), CmpOp::Lt, lit(PropValue(L{PropValue("a"), PropValue("c")})),
       true},
      {"list <> int", prop("n", {"tags"}), CmpOp::Ne, five, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truth(cmp(c.left, c.op, c.right)), c.want);
  }
}

TEST_F(EvalTest, OtherPredicates) {
  const GExpr null = lit(PropValue());
  const GExpr list12 = lit(PropValue(L{PropValue(1), PropValue(2)}));
  struct Case {
    const char* name;
    GCond cond;
    bool want;
  };
  // Filled by push_back so that the cases are moved in. An initializer list would copy them, which
  // a condition owning a unique_ptr does not allow.
  std::vector<Case> cases;
  // A Null on the left is not searched for, so even a list holding Null does not match.
  cases.push_back(
      {"null in [null]", GCond{gcond::In{null, lit(PropValue(L{PropValue()})), false}}, false});
  // Nothing is found, and negation turns that into true.
  cases.push_back({"null not in [1,2]", GCond{gcond::In{null, list12, true}}, true});
  cases.push_back({"1 in [1.0]",
                   GCond{gcond::In{lit(PropValue(1)), lit(PropValue(L{PropValue(1.0)})), false}},
                   true});
  cases.push_back({"3 in [1,2]", GCond{gcond::In{lit(PropValue(3)), list12, false}}, false});
  cases.push_back({"2 not in [1,2]", GCond{gcond::In{lit(PropValue(2)), list12, true}}, false});
  cases.push_back(
      {"in param list", GCond{gcond::In{lit(PropValue(2)), param("list"), false}}, true});
  cases.push_back({"is null missing", GCond{gcond::IsNull{prop("n", {"missing"}), false}}, true});
  cases.push_back({"is not null", GCond{gcond::IsNull{prop("n", {"name"}), true}}, true});
  // The two flags are case_insensitive, then negated. The next case turns the first one off with
  // the same pattern and must not match.
  cases.push_back({"ilike",
                   GCond{gcond::Like{prop("n", {"name"}), lit(PropValue("ALI%")), true, false}},
                   true});
  cases.push_back({"like case",
                   GCond{gcond::Like{prop("n", {"name"}), lit(PropValue("ALI%")), false, false}},
                   false});
  cases.push_back({"like _",
                   GCond{gcond::Like{prop("n", {"name"}), lit(PropValue("al_ce")), false, false}},
                   true});
  // The integer 30 is not text, so the predicate is false before its own negation applies. The
  // case after it wraps the plain LIKE in Not, which does flip that false to true.
  cases.push_back({"int not like",
                   GCond{gcond::Like{prop("n", {"age"}), lit(PropValue("a%")), false, true}},
                   false});
  cases.push_back({"not (int like)",
                   GCond{gcond::Not{std::make_unique<GCond>(GCond{
                       gcond::Like{prop("n", {"age"}), lit(PropValue("a%")), false, false}})}},
                   true});
  cases.push_back(
      {"not like null pattern", GCond{gcond::Like{prop("n", {"name"}), null, false, true}}, false});
  // Null = 5 is plain false and not an unknown third value, so Not makes it true.
  cases.push_back({"not (x = 5) with x null",
                   GCond{gcond::Not{std::make_unique<GCond>(
                       cmp(prop("n", {"missing"}), CmpOp::Eq, lit(PropValue(5))))}},
                   true});
  // List elements match across number kinds, as they do for IN.
  cases.push_back(
      {"[1,2] contains 2.0", GCond{gcond::Contains{list12, lit(PropValue(2.0))}}, true});
  // CONTAINS has no special case for Null, and the element comparison does not treat two Nulls as
  // equal, although the = operator does.
  cases.push_back({"[null] contains null",
                   GCond{gcond::Contains{lit(PropValue(L{PropValue()})), null}}, false});
  cases.push_back({"'abc' contains ''",
                   GCond{gcond::Contains{lit(PropValue("abc")), lit(PropValue(""))}}, true});
  cases.push_back({"'abc' contains 'bc'",
                   GCond{gcond::Contains{lit(PropValue("abc")), lit(PropValue("bc"))}}, true});
  cases.push_back({"'abc' contains 1",
                   GCond{gcond::Contains{lit(PropValue("abc")), lit(PropValue(1))}}, false});
  // A map is searched by key. The case below looks for 1, which is present as a value, and must be
  // false.
  cases.push_back(
      {"{a:1} contains 'a'", GCond{gcond::Contains{prop("n", {"m1"}), lit(PropValue("a"))}}, true});
  cases.push_back(
      {"{a:1} contains 1", GCond{gcond::Contains{prop("n", {"m1"}), lit(PropValue(1))}}, false});
  cases.push_back(
      {"int contains", GCond{gcond::Contains{lit(PropValue(12)), lit(PropValue(1))}}, false});
  cases.push_back({"null contains", GCond{gcond::Contains{null, null}}, false});
  cases.push_back({"'Abc' starts with 'a'",
                   GCond{gcond::StartsWith{lit(PropValue("Abc")), lit(PropValue("a"))}}, false});
  cases.push_back({"starts with ''",
                   GCond{gcond::StartsWith{lit(PropValue("Abc")), lit(PropValue(""))}}, true});
  cases.push_back({"'abc' ends with 'bc'",
                   GCond{gcond::EndsWith{lit(PropValue("abc")), lit(PropValue("bc"))}}, true});
  // The number is not converted to text, so a prefix that looks right does not match.
  cases.push_back({"5 starts with '5'",
                   GCond{gcond::StartsWith{lit(PropValue(5)), lit(PropValue("5"))}}, false});
  cases.push_back({"null ends with", GCond{gcond::EndsWith{null, lit(PropValue(""))}}, false});
  cases.push_back({"has label", GCond{gcond::HasLabel{"n", "Person"}}, true});
  cases.push_back({"label case-sensitive", GCond{gcond::HasLabel{"m", "Person"}}, false});
  // An edge has a type and no label, so even its exact type name does not match.
  cases.push_back({"label of edge", GCond{gcond::HasLabel{"r", "KNOWS"}}, false});
  cases.push_back({"label of absent node", GCond{gcond::HasLabel{"gone", ""}}, false});
  cases.push_back({"label of unbound", GCond{gcond::HasLabel{"nope", "Person"}}, false});
  // With no operands there is nothing to decide the result early, so And ends true and Or ends
  // false.
  cases.push_back({"empty and", GCond{gcond::And{}}, true});
  cases.push_back({"empty or", GCond{gcond::Or{}}, false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truth(c.cond), c.want);
  }
}

// Runs all eight combinations of left side, negation and right side. A Null on the left does not
// skip the check, and Null on the right is an error like any other value that is not a list.
TEST_F(EvalTest, InNeedsAList) {
  const VuqError want = VuqError::invalid_query("IN needs a list on its right");
  for (const GExpr& left : {lit(PropValue()), lit(PropValue(5))}) {
    for (bool negated : {false, true}) {
      for (const GExpr& right : {param("five"), lit(PropValue())}) {
        auto r = test(ctx, GCond{gcond::In{left, right, negated}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), want);
      }
    }
  }
}

// Works as a tripwire: the left side evaluates, but the parameter is 5 and not a list, so the
// condition fails whenever it is reached.
GCond bad_in() { return GCond{gcond::In{prop("n", {"name"}), param("five"), false}}; }
GCond yes() { return cmp(lit(PropValue(1)), CmpOp::Eq, lit(PropValue(1))); }
GCond no() { return cmp(lit(PropValue(1)), CmpOp::Eq, lit(PropValue(2))); }
// Takes both by value and moves them, since conditions may own others through unique_ptr.
std::vector<GCond> conds(GCond a, GCond b) {
  std::vector<GCond> out;
  out.push_back(std::move(a));
  out.push_back(std::move(b));
  return out;
}

TEST_F(EvalTest, AndOrStopAtTheDecidingOperand) {
  // The first operand is false and settles And, so the failing one behind it is not reached and
  // the result is still ok.
  auto and_ok = test(ctx, GCond{gcond::And{conds(no(), bad_in())}});
  ASSERT_TRUE(and_ok.ok());
  EXPECT_FALSE(and_ok.value());
  // With the order reversed the error comes first and ends the test, even though the second
  // operand alone would have made And false.
  EXPECT_FALSE(test(ctx, GCond{gcond::And{conds(bad_in(), no())}}).ok());
  auto or_ok = test(ctx, GCond{gcond::Or{conds(yes(), bad_in())}});
  ASSERT_TRUE(or_ok.ok());
  EXPECT_TRUE(or_ok.value());
  // A false first operand does not settle Or, so the second one is evaluated and its error comes
  // through.
  EXPECT_FALSE(test(ctx, GCond{gcond::Or{conds(no(), bad_in())}}).ok());
  // An error inside Not stays an error and is not inverted.
  EXPECT_FALSE(test(ctx, GCond{gcond::Not{std::make_unique<GCond>(bad_in())}}).ok());
}

TEST_F(EvalTest, LeftErrorSkipsRightSide) {
  ctx.failing_node = 1;
  auto r = test(ctx, cmp(prop("n", {"name"}), CmpOp::Eq, prop("r", {"since"})));
  ASSERT_FALSE(r.ok());
  // The failing node read is the only one counted; evaluating the right side would have read edge
  // 10 and made it 2.
  EXPECT_EQ(ctx.reads, 1);
}

}  // namespace
}  // namespace vuqra::lang::graph
