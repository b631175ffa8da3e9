/*
 * Builds small graphs edge by edge and compares the complete result of expand(), so the order of
 * the paths is checked along with their ends and edges. The fixture parses a query, makes an Exec
 * over a read transaction and expands one relationship of the pattern from a chosen node. The last
 * case instead drives one Exec through several expansions over a counting transaction, because
 * what it checks is the state an Exec keeps between calls.
 */
#include "core/lang/graph/expand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_test_util.h"
#include "core/graph/ops.h"
#include "core/lang/graph/parse.h"

namespace vuqra::lang::graph {
namespace {

using ::vuqra::graph::graph_testing::ok;
using Paths = std::vector<Expansion>;
using E = std::vector<EdgeId>;

template <typename Engine>
class ExpandTest : public ::vuqra::graph::graph_testing::GraphTest<Engine> {
 protected:
  using WTx = typename Engine::Backend::WriteTx;
  using RTx = typename Engine::Backend::ReadTx;

  NodeId node(std::string label = "N") {
    return ok(this->write(
        [&](WTx& tx) { return ::vuqra::graph::create_node_in(tx, label, PropValue::Map{}); }));
  }
  EdgeId edge(NodeId from, std::string type, NodeId to, PropValue::Map props = {}) {
    return ok(this->write([&](WTx& tx) {
      return ::vuqra::graph::create_edge_in(tx, from, type, to, std::move(props));
    }));
  }

  // Expands relationship `rel` of the query `text` from `from`.
  Result<Paths> run(std::string_view text, size_t rel, NodeId from, bool forward = true,
                    const EdgeSet& used = {}) {
    VUQ_ASSIGN_OR_RETURN(const MatchQuery query, parse(text));
    const Params params;
    return this->read([&](RTx& tx) -> Result<Paths> {
      // The Exec lives only inside this read callback. The expansions it yields hold ids and own
      // their edge vectors, so they can be returned after the transaction has ended.
      VUQ_ASSIGN_OR_RETURN(auto exec, Exec<RTx>::make(tx, query, params));
      return expand(exec, rel, from, forward, used);
    });
  }
};
TYPED_TEST_SUITE(ExpandTest, ::vuqra::graph::graph_testing::GraphEngines);

// Uniqueness is by edge, not by end node: two KNOWS edges to the same node are two separate paths,
// while the LIKES edge is left out by the type.
TYPED_TEST(ExpandTest, ParallelEdgesGiveOneEntryEach) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const EdgeId e1 = this->edge(a, "KNOWS", b);
  const EdgeId e2 = this->edge(a, "KNOWS", b);
  this->edge(a, "LIKES", b);
  EXPECT_EQ(ok(this->run("MATCH (a)-[:KNOWS]->(b) RETURN a", 0, a)),
            (Paths{{b, E{e1}}, {b, E{e2}}}));
}

TYPED_TEST(ExpandTest, ZeroHopsComeFirst) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const NodeId lone = this->node();
  const EdgeId e = this->edge(a, "T", b);
  EXPECT_EQ(ok(this->run("MATCH (a)-[:T*0..1]->(b) RETURN a", 0, a)), (Paths{{a, E{}}, {b, E{e}}}));
  // With a minimum and maximum of 0, the walker hands out the start node and then finishes without
  // listing any neighbours.
  EXPECT_EQ(ok(this->run("MATCH (a)-[:T*0]->(b) RETURN a", 0, a)), (Paths{{a, E{}}}));
  EXPECT_EQ(ok(this->run("MATCH (a)-[*0]-(b) RETURN a", 0, lone)), (Paths{{lone, E{}}}));
  // A bare star starts at length 1. The lone node yields nothing there, so the walk ends without
  // trying longer lengths.
  EXPECT_EQ(ok(this->run("MATCH (a)-[*]-(b) RETURN a", 0, lone)), Paths{});
}

TYPED_TEST(ExpandTest, SelfLoopListedOnceInEveryDirection) {
  const NodeId a = this->node();
  // The loop leaves and enters the same node, so an undirected listing could meet it from both
  // ends; one entry is expected.
  const EdgeId loop = this->edge(a, "T", a);
  for (const char* text : {"MATCH (a)-[r]-(b) RETURN a", "MATCH (a)-[r]->(b) RETURN a",
                           "MATCH (a)<-[r]-(b) RETURN a", "MATCH (a)-[r:T]-(b) RETURN a"}) {
    SCOPED_TRACE(text);
    for (const bool forward : {true, false}) {
      EXPECT_EQ(ok(this->run(text, 0, a, forward)), (Paths{{a, E{loop}}}));
    }
  }
  // Walking on, the loop is not taken again.
  EXPECT_EQ(ok(this->run("MATCH (a)-[*1..3]-(b) RETURN a", 0, a)), (Paths{{a, E{loop}}}));
}

// Nodes may repeat within a path, edges may not. In the directed walk, e1 then e2 leads back to a,
// where the only outgoing edge is e1, already on the trail, so length 3 gives no path.
TYPED_TEST(ExpandTest, CyclesNeverReuseAnEdge) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const EdgeId e1 = this->edge(a, "T", b);
  const EdgeId e2 = this->edge(b, "T", a);
  EXPECT_EQ(ok(this->run("MATCH (a)-[:T*1..3]->(x) RETURN a", 0, a)),
            (Paths{{b, E{e1}}, {a, E{e1, e2}}}));
  // Undirected, each edge can be walked from either end, but only once per path.
  EXPECT_EQ(ok(this->run("MATCH (a)-[:T*]-(x) RETURN a", 0, a)),
            (Paths{{b, E{e1}}, {b, E{e2}}, {a, E{e1, e2}}, {a, E{e2, e1}}}));
}

TYPED_TEST(ExpandTest, UsedEdgesAreSkipped) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const EdgeId x = this->edge(a, "X", b);
  const char* text = "MATCH (a)-[:X]->(b)<-[:X]-(c) RETURN a";
  EXPECT_EQ(ok(this->run(text, 0, a)), (Paths{{b, E{x}}}));
  // The used edge seeds the trail ahead of the walk's base. Relationship 1 does list x from b, but
  // finds it on the trail and skips it; with an empty set the same walk goes back to a.
  EXPECT_EQ(ok(this->run(text, 1, b, true, EdgeSet{x})), Paths{});
  EXPECT_EQ(ok(this->run(text, 1, b, true)), (Paths{{a, E{x}}}));
}

TYPED_TEST(ExpandTest, TypesInWrittenOrderAndAnyTypeInKeyOrder) {
  const NodeId a = this->node();
  const NodeId low = this->node();
  const NodeId high = this->node();
  const EdgeId b_low = this->edge(a, "B", low);
  const EdgeId a_high = this->edge(a, "A", high);
  // Created last and named to separate the two sort rules: by bytes alone AA would come before B,
  // but by length first it comes after.
  const EdgeId long_low = this->edge(a, "AA", low);
  // The types are listed one after another as the pattern names them, so the A edge leads here
  // even though the B edge was created first.
  EXPECT_EQ(ok(this->run("MATCH (a)-[:A|B]->(b) RETURN a", 0, a)),
            (Paths{{high, E{a_high}}, {low, E{b_low}}}));
  EXPECT_EQ(ok(this->run("MATCH (a)-[:B|A]->(b) RETURN a", 0, a)),
            (Paths{{low, E{b_low}}, {high, E{a_high}}}));
  // Any type: types by length, then bytes.
  EXPECT_EQ(ok(this->run("MATCH (a)-->(b) RETURN a", 0, a)),
            (Paths{{high, E{a_high}}, {low, E{b_low}}, {low, E{long_low}}}));
}

TYPED_TEST(ExpandTest, DirectionFollowsTheWalk) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const NodeId c = this->node();
  const EdgeId in = this->edge(b, "T", a);
  const EdgeId out = this->edge(a, "T", c);
  const char* text = "MATCH (a)<-[:T]-(b) RETURN a";
  EXPECT_EQ(ok(this->run(text, 0, a, true)), (Paths{{b, E{in}}}));
  EXPECT_EQ(ok(this->run(text, 0, b, false)), (Paths{{a, E{in}}}));
  // Here a stands for the right node of a left-pointing pattern, so the walk follows edges leaving
  // a and reaches c rather than b.
  EXPECT_EQ(ok(this->run(text, 0, a, false)), (Paths{{c, E{out}}}));
  EXPECT_EQ(ok(this->run("MATCH (a)-[:T]->(b) RETURN a", 0, a, false)), (Paths{{b, E{in}}}));
  // An undirected listing puts outgoing edges before incoming ones even when walked backward, and
  // although the incoming edge was created first.
  EXPECT_EQ(ok(this->run("MATCH (a)-[:T]-(b) RETURN a", 0, a, false)),
            (Paths{{c, E{out}}, {b, E{in}}}));
}

TYPED_TEST(ExpandTest, InlinePropertiesTestTheEdge) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  // A stored 1.0 must match the integer 1 in the pattern. The edges without w, with 2 and with
  // null must not.
  const EdgeId as_float = this->edge(a, "T", b, {{"w", PropValue(1.0)}});
  this->edge(a, "T", b);
  this->edge(a, "T", b, {{"w", PropValue(int64_t{2})}});
  this->edge(a, "T", b, {{"w", PropValue()}});
  EXPECT_EQ(ok(this->run("MATCH (a)-[r:T {w: 1}]->(b) RETURN a", 0, a)), (Paths{{b, E{as_float}}}));
  // A null in the pattern matches nothing, not even the edge whose w is stored as null.
  EXPECT_EQ(ok(this->run("MATCH (a)-[r:T {w: null}]->(b) RETURN a", 0, a)), Paths{});
}

TYPED_TEST(ExpandTest, BackwardPathsRunFromTheRightNode) {
  const NodeId a = this->node();
  const NodeId m = this->node();
  const NodeId z = this->node();
  const EdgeId first = this->edge(a, "T", m);
  const EdgeId second = this->edge(m, "T", z);
  // The path begins with the edge touching the node the walk started from, so walking from z gives
  // second before first, the reverse of the order when walking from a.
  EXPECT_EQ(ok(this->run("MATCH (a)-[:T*2]->(z) RETURN a", 0, z, false)),
            (Paths{{a, E{second, first}}}));
  EXPECT_EQ(ok(this->run("MATCH (a)-[:T*2]->(z) RETURN a", 0, a, true)),
            (Paths{{z, E{first, second}}}));
}

TYPED_TEST(ExpandTest, HopRangesUpToTheLimit) {
  std::vector<NodeId> chain{this->node()};
  std::vector<EdgeId> edges;
  // The chain has 18 edges, two more than the longest path expected below, so the results stop at
  // the hop limit and not at the end of the graph.
  for (int i = 0; i < 18; ++i) {
    chain.push_back(this->node());
    edges.push_back(this->edge(chain[i], "T", chain[i + 1]));
  }
  const auto lengths = [&](const char* text) {
    std::vector<size_t> out;
    for (const Expansion& x : ok(this->run(text, 0, chain[0]))) {
      // A chain has exactly one path of each length, so a path of L edges must end at chain[L] and
      // consist of the first L edges.
      EXPECT_EQ(x.end, chain[x.path.size()]);
      EXPECT_EQ(x.path, E(edges.begin(), edges.begin() + static_cast<long>(x.path.size())));
      out.push_back(x.path.size());
    }
    return out;
  };
  EXPECT_EQ(lengths("MATCH (a)-[:T*3]->(b) RETURN a"), (std::vector<size_t>{3}));
  EXPECT_EQ(lengths("MATCH (a)-[:T*2..4]->(b) RETURN a"), (std::vector<size_t>{2, 3, 4}));
  // An open upper bound stops at 16 hops, leaving lengths 15 and 16.
  EXPECT_EQ(lengths("MATCH (a)-[:T*15..]->(b) RETURN a"), (std::vector<size_t>{15, 16}));
  EXPECT_EQ(lengths("MATCH (a)-[:T*]->(b) RETURN a").size(), 16u);
  // Lengths 0 to 16 make 17 paths, the zero-hop one included.
  EXPECT_EQ(lengths("MATCH (a)-[:T*0..16]->(b) RETURN a").size(), 17u);
  EXPECT_EQ(lengths("MATCH (a)-[:T]->(b) RETURN a"), (std::vector<size_t>{1}));
}

TYPED_TEST(ExpandTest, EdgeRecordsReadOnlyForInlinePropertiesAndOnce) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  this->edge(a, "T", b, {{"w", PropValue(int64_t{1})}});
  this->edge(b, "T", a, {{"w", PropValue(int64_t{1})}});
  const MatchQuery with = ok(parse("MATCH (a)-[:T {w: 1}]-(b)-[:T {w: 1}]-(c) RETURN a"));
  const MatchQuery without = ok(parse("MATCH (a)-[:T]-(b) RETURN a"));
  const Params params;
  // Inside a write transaction, as a query in one would run.
  using Counting = ::vuqra::graph::graph_testing::CountingTx<typename TestFixture::WTx>;
  typename TestFixture::WTx inner = this->begin_write();
  Counting tx(inner);
  auto plain = ok(Exec<Counting>::make(tx, without, params));
  EXPECT_EQ(ok(expand(plain, 0, a, true, {})).size(), 2u);
  // Without inline properties the walk needs only the edge ids and neighbours from the listings,
  // so no edge record is fetched.
  EXPECT_EQ(tx.total_gets(), 0);
  auto exec = ok(Exec<Counting>::make(tx, with, params));
  EXPECT_EQ(ok(expand(exec, 0, a, true, {})).size(), 2u);
  // A different relationship on the same Exec meets the same two edges. The three expansions test
  // six edges between them, yet the records fetched for the first serve the others.
  EXPECT_EQ(ok(expand(exec, 1, b, true, {})).size(), 2u);
  EXPECT_EQ(ok(expand(exec, 0, a, false, {})).size(), 2u);
  EXPECT_EQ(tx.total_gets(), 2);  // one read per edge for the whole query
}

}  // namespace
}  // namespace vuqra::lang::graph
