/*
 * Checks breadth-first traversal, its builder and the cascade delete on small hand-built graphs,
 * once per engine in the suite's list. A test first writes its nodes and edges through the
 * fixture, then walks them on a fresh snapshot. Traversal results are compared as whole lists, so
 * discovery order, depth, via edge and parent all count. The cascade tests check the returned ids
 * or error and then read the store again to see what survived.
 */
#include "core/graph/traversal.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/cascade.h"
#include "core/graph/walk_test_util.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;
using Hits = std::vector<TraversedNode>;
using Types = std::optional<std::vector<std::string>>;

// Gives a set optional even for no types: list({}) means "no edge", whereas a bare {} passed as
// Types would be an unset optional, meaning "every type".
Types list(std::initializer_list<std::string> types) { return std::vector<std::string>(types); }

TraversedNode root(NodeId n) { return TraversedNode{n, 0, std::nullopt, std::nullopt}; }
TraversedNode hit(NodeId n, uint32_t depth, EdgeId via, NodeId parent) {
  return TraversedNode{n, depth, via, parent};
}

// The base depends on Engine, so its names are not found unqualified: the transaction types are
// redeclared here and inherited members are reached through this->.
template <typename Engine>
class TraversalTest : public graph_testing::WalkTest<Engine> {
 protected:
  using RTx = typename graph_testing::WalkTest<Engine>::RTx;
  using WTx = typename graph_testing::WalkTest<Engine>::WTx;

  Hits walk(NodeId start, Direction d, uint32_t max_depth, Types types = std::nullopt,
            std::optional<std::string> label = std::nullopt) {
    return this->on_snapshot(
        [&](RTx& tx) { return traverse_in(tx, start, d, types, label, max_depth); });
  }
  // Returns the Result unopened, unlike walk, so that a test can inspect the error of a failed
  // cascade.
  Result<std::vector<NodeId>> cascade(NodeId root_node, std::string_view type) {
    return this->write([&](WTx& tx) { return cascade_delete_in(tx, root_node, type); });
  }
  // A read error throws in on_snapshot instead of passing for an absent node; only an empty
  // optional gives false.
  bool exists(NodeId n) {
    return this->on_snapshot([&](RTx& tx) { return get_node_in(tx, n); }).has_value();
  }
};
TYPED_TEST_SUITE(TraversalTest, graph_testing::GraphEngines);

TYPED_TEST(TraversalTest, ChainOutAndIn) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const NodeId c = this->node();
  const EdgeId ab = this->edge(a, "T", b);
  const EdgeId bc = this->edge(b, "T", c);
  EXPECT_EQ(this->walk(a, Direction::Out, 1), (Hits{root(a), hit(b, 1, ab, a)}));
  // The parent is the node the walk came from, not the edge's source: walking In, b is reached
  // over bc with parent c. The limit of 5 is never met; the walk ends when the queue runs empty.
  EXPECT_EQ(this->walk(c, Direction::In, 5), (Hits{root(c), hit(b, 1, bc, c), hit(a, 2, ab, b)}));
  // With limit 0 the start is emitted before the loop, then popped at depth 0 and not expanded,
  // since 0 >= 0.
  EXPECT_EQ(this->walk(a, Direction::Out, 0), Hits{root(a)});
}

TYPED_TEST(TraversalTest, TriangleVisitsEachNodeOnce) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const NodeId c = this->node();
  const EdgeId ab = this->edge(a, "T", b);
  const EdgeId bc = this->edge(b, "T", c);
  // Closes the cycle. The start is marked visited before the loop, so expanding c at depth 2 adds
  // no second hit for a.
  this->edge(c, "T", a);
  EXPECT_EQ(this->walk(a, Direction::Out, 10), (Hits{root(a), hit(b, 1, ab, a), hit(c, 2, bc, b)}));
}

TYPED_TEST(TraversalTest, AbsentStartIsStillEmitted) {
  EXPECT_EQ(this->walk(NodeId{42}, Direction::Both, 3), Hits{root(NodeId{42})});
}

TYPED_TEST(TraversalTest, BothPrefersTheOutgoingEdge) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  // Created before ab, so creation order cannot be what makes ab win. For Both the neighbour list
  // holds ab's entry first, which marks b visited, and the entry for ba is then skipped.
  const EdgeId ba = this->edge(b, "T", a);
  const EdgeId ab = this->edge(a, "T", b);
  EXPECT_EQ(this->walk(a, Direction::Both, 1), (Hits{root(a), hit(b, 1, ab, a)}));
  EXPECT_EQ(this->walk(a, Direction::In, 1), (Hits{root(a), hit(b, 1, ba, a)}));
}

TYPED_TEST(TraversalTest, LabelFilterPrunesAndKeepsSkippedNodesVisited) {
  // s -> x (label X) -> t, s -> y (label Y) -> t2, and x -> y: y is skipped when first seen from s
  // and stays skipped when x reaches it again.
  const NodeId s = this->node("S");
  const NodeId y = this->node("Y");
  const NodeId x = this->node("X");
  const NodeId t = this->node("X");
  // Reachable only through y and carrying the wanted label X, so it would appear in the hits if
  // the skipped y were expanded after all.
  const NodeId t2 = this->node("X");
  const EdgeId sy = this->edge(s, "T", y);
  const EdgeId sx = this->edge(s, "T", x);
  this->edge(y, "T", t2);
  const EdgeId xt = this->edge(x, "T", t);
  this->edge(x, "T", y);
  // The start is labelled S, which matches neither filter, yet it is emitted and expanded in both
  // walks.
  EXPECT_EQ(this->walk(s, Direction::Out, 5, std::nullopt, "X"),
            (Hits{root(s), hit(x, 1, sx, s), hit(t, 2, xt, x)}));
  EXPECT_EQ(this->walk(s, Direction::Out, 1, std::nullopt, "Y"), (Hits{root(s), hit(y, 1, sy, s)}));
}

TYPED_TEST(TraversalTest, EdgeTypeLists) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const NodeId c = this->node();
  const EdgeId ab = this->edge(a, "U", b);
  const EdgeId ac = this->edge(a, "T", c);
  EXPECT_EQ(this->walk(a, Direction::Out, 3, list({})), Hits{root(a)});
  const Hits only_t{root(a), hit(c, 1, ac, a)};
  EXPECT_EQ(this->walk(a, Direction::Out, 3, list({"T"})), only_t);
  // The repeated type lists c twice; the visited set drops the second entry.
  EXPECT_EQ(this->walk(a, Direction::Out, 3, list({"T", "T"})), only_t);
  // With a list, types come in list order; without one, in key order.
  EXPECT_EQ(this->walk(a, Direction::Out, 3, list({"U", "T"})),
            (Hits{root(a), hit(b, 1, ab, a), hit(c, 1, ac, a)}));
  // "T" sorts before "U", so c comes first although b and its edge were created earlier.
  EXPECT_EQ(this->walk(a, Direction::Out, 3), (Hits{root(a), hit(c, 1, ac, a), hit(b, 1, ab, a)}));
}

TYPED_TEST(TraversalTest, BuilderNeedsAStartAndPassesItsSettings) {
  using ReadTx = typename TestFixture::RTx;
  const NodeId a = this->node("A");
  const NodeId b = this->node("B");
  const EdgeId ab = this->edge(a, "T", b);
  // This neighbour also has label B and lies within the depth limit, so only the edge-type filter
  // can keep it out of the hits.
  this->edge(a, "U", this->node("B"));
  const Result<Hits> missing = this->read([&](ReadTx& tx) {
    TraversalOnTx<ReadTx> builder(tx);
    builder.direction = Direction::Out;
    builder.max_depth = 2;
    // run() is callable only on an rvalue, hence the move.
    return std::move(builder).run();
  });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), VuqError::encoding("traversal requires .start(id)"));
  const Hits hits = this->on_snapshot([&](ReadTx& tx) {
    TraversalOnTx<ReadTx> builder(tx);
    builder.start = a;
    builder.direction = Direction::Out;
    builder.max_depth = 2;
    builder.node_label = "B";
    const std::vector<std::string> first{"U"};
    const std::vector<std::string> second{"T"};
    // The second call replaces the first list. If the two added up, the B node behind the "U" edge
    // would be a hit too.
    builder.filter_edge_types(first).filter_edge_types(second);
    return std::move(builder).run();
  });
  EXPECT_EQ(hits, (Hits{root(a), hit(b, 1, ab, a)}));
}

TYPED_TEST(TraversalTest, CascadeDeletesTheContainmentTree) {
  // root -has-> x -has-> y -has-> root (a cycle); root -other-> o; p -has-> root (incoming).
  const NodeId r = this->node();
  const NodeId x = this->node();
  const NodeId y = this->node();
  const NodeId o = this->node();
  const NodeId p = this->node();
  this->edge(r, "has", x);
  this->edge(x, "has", y);
  this->edge(y, "has", r);
  this->edge(r, "other", o);
  const EdgeId pr = this->edge(p, "has", r);
  // Joins two nodes that survive, so its key must be the only one left in the out-tree.
  const EdgeId po = this->edge(p, "has", o);
  // The cycle's edge from y back to r does not list r a second time.
  EXPECT_EQ(ok(this->cascade(r, "has")), (std::vector<NodeId>{r, x, y}));
  for (const NodeId n : {r, x, y}) EXPECT_FALSE(this->exists(n));
  EXPECT_TRUE(this->exists(o));
  EXPECT_TRUE(this->exists(p));
  EXPECT_EQ(this->tree_keys(kAdjOutTree),
            (std::vector<std::string>{ok(encode_adj_key(p.value, "has", o.value, po.value))}));
  // The edge's own record must be gone as well as its adjacency key, though its source p survives.
  EXPECT_EQ(this->on_snapshot([&](auto& tx) { return get_edge_in(tx, pr); }), std::nullopt);
}

TYPED_TEST(TraversalTest, CascadeOfALeafAndOfAMissingRoot) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  this->edge(b, "has", a);
  // The cascade follows outgoing edges only, so b, which contains a, stays.
  EXPECT_EQ(ok(this->cascade(a, "has")), std::vector<NodeId>{a});
  EXPECT_TRUE(this->exists(b));
  const auto before = this->tree_keys(kNodesTree);
  // A missing root is an error here, unlike a traversal's absent start, which is still emitted.
  const Result<std::vector<NodeId>> missing = this->cascade(NodeId{99}, "has");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), VuqError::not_found());
  EXPECT_EQ(this->tree_keys(kNodesTree), before);
}

TYPED_TEST(TraversalTest, CascadeWithAnOverlongTypeDeletesNothing) {
  const NodeId a = this->node();
  // The root exists, so the failure comes from the type name and not from a missing node. The
  // length is repeated in the expected message; change both together.
  const Result<std::vector<NodeId>> r = this->cascade(a, std::string(65536, 'h'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VuqError::encoding("name too long for an index key (65536 bytes)"));
  EXPECT_TRUE(this->exists(a));
}

}  // namespace
}  // namespace vuqra::graph
