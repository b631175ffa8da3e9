/*
 * Checks the neighbour lists, degree counts and hub rankings, once for each engine in
 * GraphEngines. Tests build a small graph with node() and edge(), then read it through the
 * fixture's wrappers, which hand back plain values; where an error is expected they call read()
 * directly and inspect the Result. Damaged keys are planted with put_raw, since ordinary creation
 * would not write them. One larger test reads the same graph by two routes, the stored keys and
 * the flat form, and requires equal answers.
 */
#include "core/graph/neighbors.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/graph/hubs.h"
#include "core/graph/walk_test_util.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;
using Pairs = std::vector<NeighborPair>;
using Typed = std::vector<TypedNeighbor>;
using Hubs = std::vector<HubEntry>;

// Every list and count one node set reads, in a fixed order.
struct Reads {
  // One list per node, type and side, with the out side before the in side. Equality compares by
  // position, so both passes must fill the vectors in the same loop order.
  std::vector<Pairs> pairs;
  std::vector<Typed> typed;
  // Per node, the counts of the lists by type come first, then those of the two untyped lists:
  // with 4 types that is 8 + 2 = 10 entries a node.
  std::vector<uint64_t> counts;
  friend bool operator==(const Reads&, const Reads&) = default;
};

// The wrappers shorten `this->on_snapshot(...)`, which a template fixture would otherwise need at
// every call. They have no way to return an error, so they suit reads that should succeed or
// throw.
template <typename Engine>
class NeighborsTest : public graph_testing::WalkTest<Engine> {
 protected:
  using RTx = typename graph_testing::WalkTest<Engine>::RTx;

  Pairs out(NodeId n, std::string_view type) {
    return this->on_snapshot([&](RTx& tx) { return neighbors_out_in(tx, n, type); });
  }
  Pairs in(NodeId n, std::string_view type) {
    return this->on_snapshot([&](RTx& tx) { return neighbors_in_in(tx, n, type); });
  }
  Typed any(std::string_view tree, NodeId n) {
    return this->on_snapshot([&](RTx& tx) { return neighbors_any_in(tx, tree, n); });
  }
  Hubs hubs(uint64_t k, Direction d, std::optional<std::string_view> label = std::nullopt) {
    return this->on_snapshot([&](RTx& tx) { return top_hubs_in(tx, k, d, label); });
  }
};
TYPED_TEST_SUITE(NeighborsTest, graph_testing::GraphEngines);

TYPED_TEST(NeighborsTest, AbsentOrIsolatedNodesHaveNoNeighbours) {
  const NodeId a = this->node();
  // `a` exists without edges and 77 was never created. UINT64_MAX has no successor id, so a scan
  // for it cannot end at the key of n + 1.
  for (const NodeId n : {a, NodeId{77}, NodeId{UINT64_MAX}}) {
    SCOPED_TRACE(n.value);
    EXPECT_EQ(this->out(n, "T"), Pairs{});
    EXPECT_EQ(this->in(n, "T"), Pairs{});
    EXPECT_EQ(this->any(kAdjOutTree, n), Typed{});
    EXPECT_EQ(this->any(kAdjInTree, n), Typed{});
  }
}

TYPED_TEST(NeighborsTest, TypeMatchesExactlyAndListsByNeighbourThenEdge) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const NodeId c = this->node();
  // The edge to `c` is created first, so it has the lowest edge id, yet it is expected last: the
  // neighbour's id decides before the edge's id does.
  const EdgeId ac = this->edge(a, "T", c);
  const EdgeId ab1 = this->edge(a, "T", b);
  const EdgeId ab2 = this->edge(a, "T", b);
  // Near misses for "T": one differs in case, and the other has it as a prefix. Neither may show
  // up in the lists below.
  this->edge(a, "t", b);
  this->edge(a, "TT", b);
  EXPECT_EQ(this->out(a, "T"), (Pairs{{b, ab1}, {b, ab2}, {c, ac}}));
  EXPECT_EQ(this->in(b, "T"), (Pairs{{a, ab1}, {a, ab2}}));
  EXPECT_EQ(this->in(a, "T"), Pairs{});
}

TYPED_TEST(NeighborsTest, ShorterTypeListsFirst) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  // A key stores the type's two-byte length before its bytes, so "z" (00 01 7a) sorts before "ab"
  // (00 02 61 62), the reverse of alphabetical order.
  const EdgeId ab = this->edge(a, "ab", b);
  const EdgeId z = this->edge(a, "z", b);
  EXPECT_EQ(this->any(kAdjOutTree, a), (Typed{{"z", b, z}, {"ab", b, ab}}));
  EXPECT_EQ(this->any(kAdjInTree, b), (Typed{{"z", a, z}, {"ab", a, ab}}));
}

TYPED_TEST(NeighborsTest, SelfLoopIsListedOnBothSides) {
  const NodeId n = this->node();
  const EdgeId loop = this->edge(n, "T", n);
  EXPECT_EQ(this->out(n, "T"), (Pairs{{n, loop}}));
  EXPECT_EQ(this->in(n, "T"), (Pairs{{n, loop}}));
  EXPECT_EQ(this->hubs(1, Direction::Out), (Hubs{{n, 1}}));
  EXPECT_EQ(this->hubs(1, Direction::In), (Hubs{{n, 1}}));
  // The loop has one key in each adjacency tree, so counting both directions gives 1 + 1 = 2 for a
  // single edge.
  EXPECT_EQ(this->hubs(1, Direction::Both), (Hubs{{n, 2}}));
}

TYPED_TEST(NeighborsTest, LongestTypeReadsAndLongerFails) {
  const NodeId a = this->node();
  // 65535 is the largest length two bytes can hold. The node has no edges, so an empty list here
  // means the key was built and nothing matched.
  EXPECT_EQ(this->out(a, std::string(65535, 'x')), Pairs{});
  const Result<Pairs> r =
      this->read([&](auto& tx) { return neighbors_out_in(tx, a, std::string(65536, 'x')); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VuqError::encoding("name too long for an index key (65536 bytes)"));
}

TYPED_TEST(NeighborsTest, MalformedAdjacencyKeyIsAnInternalFailure) {
  const NodeId a = this->node();
  std::string key = be64(a.value);
  // The literal is split because a hex escape takes every hex digit that follows, so "\x05ab"
  // would be one escape. The explicit length of 4 keeps the leading zero byte, at which a plain C
  // string would end.
  key += std::string(
      "\x00\x05"
      "ab",
      4);  // claims a 5-byte type, then ends
  this->put_raw(kAdjOutTree, key, "");
  EXPECT_THROW(this->any(kAdjOutTree, a), std::logic_error);
  EXPECT_THROW(this->hubs(1, Direction::Out), std::logic_error)
      << "counting degrees still splits every key";
}

// Once a committed state has a flat form the reads answer from it: the same entries in the same
// order, and the same counts, as the walk over the stored keys.
TYPED_TEST(NeighborsTest, FlatFormAndStoredKeysAgree) {
  // First over ids without gaps (the flat form computes ids from the first one), then over a
  // second set of nodes with a gap among them (it reads them from its table).
  for (const bool gap : {false, true}) {
    // Both passes share one store, so the second adds its nodes and edges to the graph left by the
    // first.
    SCOPED_TRACE(gap);
    std::vector<NodeId> nodes;
    for (int i = 0; i < 5; ++i) {
      nodes.push_back(this->node());
      // Deleting the fourth node created in the second pass leaves its id unused: the pass keeps
      // 6, 7, 8, 10 and 11, as deletion does not turn the id counter back.
      if (gap && i == 2) {
        const NodeId gone = this->node();
        ok(this->write([&](auto& tx) { return delete_node_in(tx, gone); }));
      }
    }
    const std::vector<std::string> types{"T", "z", "ab", "T"};
    // The factors 3 and 7 spread the edges over all five nodes. Node 0, for example, is the source
    // at i = 0, 5 and 10, with types "T", "z" and "ab", each time towards node 1.
    for (size_t i = 0; i < 12; ++i) {
      this->edge(nodes[(i * 3) % 5], types[i % types.size()], nodes[(i * 7 + 1) % 5]);
    }
    this->edge(nodes[2], "T", nodes[2]);  // a self-loop
    this->edge(nodes[0], "T", nodes[1]);  // parallel to an earlier edge
    std::vector<NodeId> asked = nodes;
    asked.push_back(NodeId{999});  // never handed out
    const std::vector<std::string_view> asked_types{"T", "z", "ab", "absent"};
    // Calls the detail functions, which walk the stored keys, so this pass is the reference for
    // the second one. Its counts are simply the list sizes.
    const Reads stored = this->on_snapshot([&](auto& tx) -> Result<Reads> {
      Reads r;
      for (const NodeId n : asked) {
        for (const std::string_view type : asked_types) {
          for (const std::string_view tree : {kAdjOutTree, kAdjInTree}) {
            VUQ_ASSIGN_OR_RETURN(Pairs p, detail::neighbors_of_type(tx, tree, n, type));
            r.counts.push_back(p.size());
            r.pairs.push_back(std::move(p));
          }
        }
        for (const std::string_view tree : {kAdjOutTree, kAdjInTree}) {
          Typed t;
          VUQ_TRY(detail::for_each_adjacency_of(tx, tree, n, [&](const AdjKeyView& adj) -> Status {
            // The type is copied into a string because the entry outlives the key view passed to
            // the callback.
            t.push_back(TypedNeighbor{std::string(adj.edge_type), adj.other, adj.edge});
            return ok_status();
          }));
          r.counts.push_back(t.size());
          r.typed.push_back(std::move(t));
        }
      }
      return r;
    });
    const Reads flat = this->on_snapshot([&](auto& tx) -> Result<Reads> {
      flat_adjacency_for(tx);  // a state is flattened on its second read
      // Without a flat form the reads below would walk the stored keys too, and the comparison
      // would pass without testing anything.
      if (flat_adjacency_for(tx) == nullptr) return VuqError::backend("no flat form");
      Reads r;
      for (const NodeId n : asked) {
        for (const std::string_view type : asked_types) {
          for (const Direction side : {Direction::Out, Direction::In}) {
            VUQ_ASSIGN_OR_RETURN(Pairs p, side == Direction::Out ? neighbors_out_in(tx, n, type)
                                                                 : neighbors_in_in(tx, n, type));
            // Here the counts come from their own functions and not from the lists, so a count
            // that disagrees with its list shows up in the comparison.
            VUQ_ASSIGN_OR_RETURN(const uint64_t c, neighbor_count_in(tx, side, n, type));
            r.counts.push_back(c);
            r.pairs.push_back(std::move(p));
          }
        }
        for (const std::string_view tree : {kAdjOutTree, kAdjInTree}) {
          VUQ_ASSIGN_OR_RETURN(Typed t, neighbors_any_in(tx, tree, n));
          VUQ_ASSIGN_OR_RETURN(const uint64_t c, adjacency_count_in(tx, tree, n));
          r.counts.push_back(c);
          r.typed.push_back(std::move(t));
        }
      }
      return r;
    });
    EXPECT_EQ(stored, flat);
    // Three edges from the loop plus the parallel "T" edge make 4. Index 0 is the out list of the
    // first node asked.
    EXPECT_EQ(stored.typed[0].size(), 4u) << "node 0 has out edges of three types";
    // The length limit must hold as well for a graph that has been flattened, with the same error
    // as on the stored keys.
    const Result<Pairs> too_long = this->read(
        [&](auto& tx) { return neighbors_out_in(tx, nodes[0], std::string(65536, 'x')); });
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(), VuqError::encoding("name too long for an index key (65536 bytes)"));
  }
}

TYPED_TEST(NeighborsTest, HubsKeepTheHighestAndReturnThemAscending) {
  // Ids 1..12; nodes 2, 5, 9 and 12 get degrees 7, 3, 3 and 4, the others none.
  std::vector<NodeId> n(13);
  // Slot 0 stays unused so that an index into `n` equals the node's id.
  for (uint64_t i = 1; i <= 12; ++i) {
    n[i] = this->node(i == 2 || i == 5 || i == 9 || i == 12 ? "H" : "X");
  }
  // Every edge points at node 1, which therefore collects 7 + 3 + 3 + 4 = 17 incoming edges.
  const auto fan = [&](uint64_t from, int count) {
    for (int i = 0; i < count; ++i) this->edge(n[from], "T", n[1]);
  };
  fan(2, 7);
  fan(5, 3);
  fan(9, 3);
  fan(12, 4);
  // Nodes 5 and 9 tie at degree 3 for the last of three places, and 9 is the one expected to stay
  // once node 12, with degree 4, takes a place.
  const Hubs expected{{n[9], 3}, {n[12], 4}, {n[2], 7}};
  EXPECT_EQ(this->hubs(3, Direction::Out, "H"), expected);
  // The label makes no difference here, as the nodes labelled "X" have no outgoing edges.
  EXPECT_EQ(this->hubs(3, Direction::Out), expected);
  EXPECT_EQ(this->hubs(1, Direction::In), (Hubs{{n[1], 17}}));
  EXPECT_EQ(this->hubs(2, Direction::Both), (Hubs{{n[2], 7}, {n[1], 17}}));
}

TYPED_TEST(NeighborsTest, HubTiesKeepTheEarlierCandidates) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const NodeId c = this->node();
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
    this->edge(from, "T", to);
  }
  // In the ring each node has one edge out and one in, so all three have degree 2. An equal degree
  // does not displace a kept node, so `c` stays out.
  EXPECT_EQ(this->hubs(2, Direction::Both), (Hubs{{a, 2}, {b, 2}}));
}

TYPED_TEST(NeighborsTest, HubsOfLargeKOrMissingLabel) {
  const NodeId a = this->node("A");
  const NodeId b = this->node("B");
  const NodeId c = this->node("A");
  this->edge(c, "T", b);
  // With k far above the node count every node is returned, those of degree 0 included, and equal
  // degrees are listed by id.
  EXPECT_EQ(this->hubs(4294967295u, Direction::Out), (Hubs{{a, 0}, {b, 0}, {c, 1}}));
  // `b` is the only node with an incoming edge, but its label excludes it, leaving two zeros.
  EXPECT_EQ(this->hubs(10, Direction::In, "A"), (Hubs{{a, 0}, {c, 0}}));
  EXPECT_EQ(this->hubs(10, Direction::Out, "nobody"), Hubs{});
  EXPECT_EQ(this->hubs(0, Direction::Out, "nobody"), Hubs{});
}

TYPED_TEST(NeighborsTest, ZeroHubsReadNothing) {
  // A node key is an 8-byte id, so this 5-byte one fails a scan that reaches it. With k = 0 the
  // result is still empty, which shows that the tree is not read.
  this->put_raw(kNodesTree, "short", "");
  EXPECT_EQ(this->hubs(0, Direction::Both), Hubs{});
  // The same store with k = 1 does fail, so the planted key really is one that a scan trips over.
  const Result<Hubs> r =
      this->read([&](auto& tx) { return top_hubs_in(tx, 1, Direction::Both, std::nullopt); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VuqError::encoding("invalid node key length"));
}

}  // namespace
}  // namespace vuqra::graph
