/*
 * Builds a three-node graph in an open write transaction and checks that expressions evaluated
 * through MatchContext see the values of the match they belong to. The Exec made from the query
 * supplies candidates and expansions, each surviving path becomes a Bindings map, and a context
 * over that map answers the evaluator's lookups. The contexts only borrow the Exec and the maps,
 * so both are locals that outlive them.
 */
#include "core/lang/graph/match_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_test_util.h"
#include "core/graph/ops.h"
#include "core/lang/graph/expand.h"
#include "core/lang/graph/parse.h"

namespace vuqra::lang::graph {
namespace {

using ::vuqra::graph::graph_testing::ok;

template <typename Engine>
class MatchContextTest : public ::vuqra::graph::graph_testing::GraphTest<Engine> {};
TYPED_TEST_SUITE(MatchContextTest, ::vuqra::graph::graph_testing::GraphEngines);

// One path matched by hand (anchor, node test, expansion, node test), then WHERE and RETURN
// evaluated over its bindings through the context.
TYPED_TEST(MatchContextTest, EvaluatesOverTheMatchedBindings) {
  using WTx = typename TestFixture::WriteTxType;
  const MatchQuery query =
      ok(parse("MATCH (a:P)-[r:T*1..2]->(b:P) WHERE a.name = 'x' AND b.age > 1 RETURN b.age, r"));
  const Params params;
  WTx tx = this->begin_write();
  const NodeId x = ok(::vuqra::graph::create_node_in(tx, "P", {{"name", PropValue("x")}}));
  const NodeId y = ok(::vuqra::graph::create_node_in(tx, "P", {{"age", PropValue(int64_t{5})}}));
  // z differs from y only in age: 0 fails b.age > 1 where 5 passes, so WHERE has one path to keep
  // and one to drop.
  const NodeId z = ok(::vuqra::graph::create_node_in(tx, "P", {{"age", PropValue(int64_t{0})}}));
  const EdgeId e = ok(::vuqra::graph::create_edge_in(tx, x, "T", y, {}));
  ok(::vuqra::graph::create_edge_in(tx, x, "T", z, {}));
  auto exec = ok(Exec<WTx>::make(tx, query, params));

  std::vector<Bindings> matches;
  for (const NodeId a : ok(exec.anchor_candidates(0, std::nullopt, std::nullopt))) {
    if (!ok(exec.node_matches(0, a))) continue;
    // y and z also carry label P, all that position 0 asks for, but they have no outgoing edge;
    // with at least one hop required, only x starts a path.
    for (Expansion& path : ok(expand(exec, 0, a, true, {}))) {
      if (!ok(exec.node_matches(1, path.end))) continue;
      matches.push_back(Bindings{{"a", bound::Node{a}},
                                 {"b", bound::Node{path.end}},
                                 {"r", bound::Edges{std::move(path.path)}}});
    }
  }
  ASSERT_EQ(matches.size(), 2u);  // x to y and x to z; WHERE keeps the first
  std::vector<PropValue> ages;
  for (const Bindings& bindings : matches) {
    MatchContext<WTx> ctx(exec, bindings);
    if (!ok(test(ctx, *query.where_cond))) continue;
    const auto& item = std::get<rexpr::Plain>(query.items[0].expr);
    ages.push_back(ok(eval(ctx, item.expr)));
    const std::optional<BoundVar> r = ctx.bound("r");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind, BoundVar::Kind::Edges);
    EXPECT_EQ(std::vector<EdgeId>(r->edges.begin(), r->edges.end()), std::vector<EdgeId>{e});
  }
  EXPECT_EQ(ages, std::vector<PropValue>{PropValue(int64_t{5})});
  EXPECT_FALSE(MatchContext<WTx>(exec, matches[0]).bound("zz").has_value());
}

}  // namespace
}  // namespace vuqra::lang::graph
