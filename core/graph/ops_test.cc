/*
 * Runs the node and edge operations on each engine and checks both what they return and which keys
 * they leave in the trees. Most tests go through the fixture's write() and then look at the
 * committed state. Tests of what a failed operation leaves behind hold a write transaction open
 * and read through it, because those writes are never committed. Where the number of reads or
 * writes matters, the transaction is wrapped in a CountingTx.
 */
#include "core/graph/ops.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/graph/graph_test_util.h"
#include "core/graph/lookup.h"

namespace vuqra::graph {
namespace {

using graph_testing::CountingTx;
using graph_testing::ok;
using Keys = std::vector<std::string>;

// node() unwraps its result because the tests expect it to succeed, while edge() returns the
// Result so that a test can look at the error.
template <typename Engine>
class OpsTest : public graph_testing::GraphTest<Engine> {
 protected:
  using WTx = typename Engine::Backend::WriteTx;
  using RTx = typename Engine::Backend::ReadTx;

  // The map is moved out when the lambda runs, so this relies on write() running it once.
  NodeId node(std::string label = "N", PropertyMap properties = {}) {
    return ok(
        this->write([&](WTx& tx) { return create_node_in(tx, label, std::move(properties)); }));
  }
  Result<EdgeId> edge(NodeId from, std::string type, NodeId to, PropertyMap properties = {}) {
    return this->write(
        [&](WTx& tx) { return create_edge_in(tx, from, type, to, std::move(properties)); });
  }
  std::optional<NodeRecord> get_node(NodeId id) {
    return ok(this->read([&](RTx& tx) { return get_node_in(tx, id); }));
  }
  std::optional<EdgeRecord> get_edge(EdgeId id) {
    return ok(this->read([&](RTx& tx) { return get_edge_in(tx, id); }));
  }
  std::string out_key(NodeId from, std::string_view type, NodeId to, EdgeId e) {
    return ok(encode_adj_key(from.value, type, to.value, e.value));
  }
  // Takes the endpoints in the edge's own direction, like out_key, and swaps them here, since a
  // key of the "adj_in" tree leads with the target node.
  std::string in_key(NodeId from, std::string_view type, NodeId to, EdgeId e) {
    return ok(adj_in_key(to.value, type, from.value, e.value));
  }
};
TYPED_TEST_SUITE(OpsTest, graph_testing::GraphEngines);

TYPED_TEST(OpsTest, ReadsOfMissingIdsGiveNone) {
  using WriteTx = typename TestFixture::WTx;
  EXPECT_EQ(this->get_node(NodeId{1}), std::nullopt);
  EXPECT_EQ(this->get_edge(EdgeId{1}), std::nullopt);
  const NodeId id = this->node("A", {{"x", PropValue(1)}});
  EXPECT_EQ(this->get_node(id), (NodeRecord{"A", {{"x", PropValue(1)}}}));
  // The deletion stays uncommitted: the read through the same transaction must already see it. The
  // transaction is then dropped.
  WriteTx tx = this->begin_write();
  ok(delete_node_in(tx, id));
  EXPECT_EQ(ok(get_node_in(tx, id)), std::nullopt);
}

TYPED_TEST(OpsTest, FirstIdsAndCounters) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const EdgeId e = ok(this->edge(a, "T", b));
  EXPECT_EQ(a, NodeId{1});
  EXPECT_EQ(e, EdgeId{1});
  // The counter holds the next id to hand out, so after edge 1 it reads 2, stored as eight
  // big-endian bytes.
  EXPECT_EQ(this->meta(kNextEdgeIdKey), be64(2));
  EXPECT_EQ(this->get_edge(e), (EdgeRecord{a, b, "T", {}}));
  // One edge leaves exactly one key in each adjacency tree, both carrying the same edge id.
  EXPECT_EQ(this->tree_keys(kAdjOutTree), (Keys{this->out_key(a, "T", b, e)}));
  EXPECT_EQ(this->tree_keys(kAdjInTree), (Keys{this->in_key(a, "T", b, e)}));
}

TYPED_TEST(OpsTest, MissingEndpointChangesNothing) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId a = this->node();
  // Each endpoint is missing in turn, because the two are looked up separately and the second
  // lookup is reached only when the first succeeds.
  for (const auto& [from, to] : {std::pair{a, NodeId{9}}, std::pair{NodeId{9}, a}}) {
    WriteTx inner = this->begin_write();
    CountingTx<WriteTx> tx(inner);
    const Result<EdgeId> r = create_edge_in(tx, from, "T", to, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), VuqError::not_found());
    // Zero writes covers the id counter too: both lookups come before the reservation, so a
    // refused edge uses up no id.
    EXPECT_EQ(tx.writes, 0);
  }
  // The first edge that succeeds still gets id 1.
  EXPECT_EQ(ok(this->edge(a, "T", a)), EdgeId{1});
}

TYPED_TEST(OpsTest, CorruptCounterFailsTheNextCreationOfItsKind) {
  const NodeId a = this->node();
  // Four bytes where a counter has eight. The explicit length keeps the zero bytes, which would
  // otherwise end the string at once.
  this->put_raw(kMetaTree, std::string(kNextEdgeIdKey), std::string("\0\0\0\1", 4));
  EXPECT_EQ(this->edge(a, "T", a).error(), VuqError::encoding("corrupt id counter"));
  this->node();  // nodes count on their own counter
  this->put_raw(kMetaTree, std::string(kNextNodeIdKey), std::string("\0\0\0\1", 4));
  const Result<NodeId> r =
      this->write([](typename TestFixture::WTx& tx) { return create_node_in(tx, "N", {}); });
  EXPECT_EQ(r.error(), VuqError::encoding("corrupt id counter"));
}

TYPED_TEST(OpsTest, SelfLoopAndParallelEdges) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId a = this->node();
  const NodeId b = this->node();
  const EdgeId loop = ok(this->edge(a, "L", a));
  const EdgeId p1 = ok(this->edge(a, "P", b));
  const EdgeId p2 = ok(this->edge(a, "P", b));
  EXPECT_NE(p1, p2);
  // Keys sort by type and then by target and edge id, so "L" comes before "P" and the parallel
  // edges follow in creation order.
  EXPECT_EQ(this->tree_keys(kAdjOutTree),
            (Keys{this->out_key(a, "L", a, loop), this->out_key(a, "P", b, p1),
                  this->out_key(a, "P", b, p2)}));
  EXPECT_EQ(this->tree_keys(kAdjInTree).size(), 3u);
  // The outgoing pass removes all three edges with both their keys, the loop's incoming key
  // included. The incoming keys are read only after that, so the loop is not handled twice.
  ok(this->write([&](WriteTx& tx) { return delete_node_in(tx, a); }));
  EXPECT_TRUE(this->tree_keys(kAdjOutTree).empty());
  EXPECT_TRUE(this->tree_keys(kAdjInTree).empty());
  EXPECT_TRUE(this->tree_keys(kEdgesTree).empty());
  EXPECT_EQ(this->get_node(b), (NodeRecord{"N", {}}));
}

TYPED_TEST(OpsTest, BulkNodes) {
  using WriteTx = typename TestFixture::WTx;
  const std::vector<NodeId> ids = ok(this->write([](WriteTx& tx) {
    return create_nodes_bulk_in(tx, {{"A", {}}, {"B", {{"x", PropValue(1)}}}, {"A", {}}});
  }));
  EXPECT_EQ(ids, (std::vector<NodeId>{NodeId{1}, NodeId{2}, NodeId{3}}));
  // Three nodes took ids 1 to 3 as one block, so the counter moves straight to 4.
  EXPECT_EQ(this->meta(kNextNodeIdKey), be64(4));
  EXPECT_EQ(this->get_node(NodeId{2}), (NodeRecord{"B", {{"x", PropValue(1)}}}));
  EXPECT_EQ(this->meta(kLabelIndexMarkerKey), std::string("\x01"));
  // An empty input returns before any id is reserved, so the edge counter is still absent
  // afterwards, not set to 1.
  EXPECT_TRUE(ok(this->write([](WriteTx& tx) { return create_edges_bulk_in(tx, {}); })).empty());
  EXPECT_EQ(this->meta(kNextEdgeIdKey), std::nullopt);
}

TYPED_TEST(OpsTest, BulkNodesReserveOnceAndFailMidway) {
  using WriteTx = typename TestFixture::WTx;
  WriteTx inner = this->begin_write();
  CountingTx<WriteTx> tx(inner);
  // The second label is one byte longer than an index key can hold, so the batch stops there with
  // one complete node before it and one untouched item after it.
  const Result<std::vector<NodeId>> r =
      create_nodes_bulk_in(tx, {{"A", {}}, {std::string(65536, 'L'), {}}, {"C", {}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(tx.gets_of(kMetaTree, kNextNodeIdKey), 2);  // before_first_nodes and the reservation
  // The block is reserved for the whole input in advance: 1 + 3 = 4, even though only the first
  // node was completed.
  EXPECT_EQ(ok(inner.get(kMetaTree, kNextNodeIdKey)), be64(4));
  EXPECT_TRUE(ok(get_node_in(inner, NodeId{1})).has_value());
  // Node 1 has its index entry as well as its record, so the items before the failure are whole.
  EXPECT_EQ(ok(nodes_by_label_in(inner, "A")), (std::vector<NodeId>{NodeId{1}}));
  EXPECT_FALSE(ok(get_node_in(inner, NodeId{3})).has_value());
}

TYPED_TEST(OpsTest, BulkEdgesFailingMidwayKeepTheirEarlierWrites) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId a = this->node();
  const NodeId b = this->node();
  WriteTx tx = this->begin_write();
  // Item 0 is good, item 1 names a node that does not exist, and item 2 would be good but is never
  // reached.
  const Result<std::vector<EdgeId>> r =
      create_edges_bulk_in(tx, {{a, "T", b, {}}, {a, "T", NodeId{99}, {}}, {b, "T", a, {}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VuqError::not_found());
  // All three ids were reserved before any endpoint was checked, so the counter stands at 1 + 3 =
  // 4.
  EXPECT_EQ(ok(tx.get(kMetaTree, kNextEdgeIdKey)), be64(4));
  // Edge 1 was only gathered in memory when item 1 failed. It is visible because the runs are
  // flushed on an error too; without that, its record and both keys would be lost.
  EXPECT_TRUE(ok(get_edge_in(tx, EdgeId{1})).has_value());
  EXPECT_EQ(ok(tx.range(kAdjOutTree, Unbounded{}, Unbounded{})).size(), 1u);
  EXPECT_EQ(ok(tx.range(kAdjInTree, Unbounded{}, Unbounded{})).size(), 1u);
  EXPECT_FALSE(ok(get_edge_in(tx, EdgeId{2})).has_value());
}

TYPED_TEST(OpsTest, BulkEdgesLookUpEachEndpointOnce) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId hub = this->node();
  std::vector<NodeInput> leaves(10, NodeInput{"Leaf", {}});
  const std::vector<NodeId> leaf_ids =
      ok(this->write([&](WriteTx& tx) { return create_nodes_bulk_in(tx, leaves); }));
  std::vector<EdgeInput> edges;
  // 1000 edges name 2000 endpoints, but only 11 distinct nodes: the hub and ten leaves.
  for (int i = 0; i < 1000; ++i) edges.push_back({hub, "T", leaf_ids[i % 10], {}});
  WriteTx inner = this->begin_write();
  CountingTx<WriteTx> tx(inner);
  const std::vector<EdgeId> ids = ok(create_edges_bulk_in(tx, edges));
  ASSERT_EQ(ids.size(), 1000u);
  EXPECT_EQ(ids.front(), EdgeId{1});
  EXPECT_EQ(ids.back(), EdgeId{1000});
  EXPECT_EQ(tx.gets_of(kNodesTree, id_key(hub)), 1);
  EXPECT_EQ(tx.gets_of(kMetaTree, kNextEdgeIdKey), 1);
  // One read of the id counter and one lookup for each of the 11 distinct nodes. A lookup per
  // mention would make it 2001.
  EXPECT_EQ(tx.total_gets(), 1 + 11);
}

TYPED_TEST(OpsTest, BulkEdgesSeeNodesOfTheSameTransaction) {
  using WriteTx = typename TestFixture::WTx;
  // Both bulk calls share one transaction, so the endpoint lookups must find nodes that are not
  // committed yet.
  const std::vector<EdgeId> ids = ok(this->write([](WriteTx& tx) -> Result<std::vector<EdgeId>> {
    VUQ_ASSIGN_OR_RETURN(const std::vector<NodeId> nodes,
                         create_nodes_bulk_in(tx, {{"A", {}}, {"B", {}}}));
    return create_edges_bulk_in(tx, {{nodes[0], "T", nodes[1], {{"w", PropValue(2)}}}});
  }));
  EXPECT_EQ(this->get_edge(ids[0]), (EdgeRecord{NodeId{1}, NodeId{2}, "T", {{"w", PropValue(2)}}}));
}

TYPED_TEST(OpsTest, OverlongEdgeTypeFailsAfterTheRecordPut) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId a = this->node();
  WriteTx tx = this->begin_write();
  // The limit on the type's length applies to the adjacency keys and not to the record, so the
  // failure comes only when the first key is built.
  const Result<EdgeId> r = create_edge_in(tx, a, std::string(65536, 't'), a, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VuqError::encoding("name too long for an index key (65536 bytes)"));
  // The record is already in the transaction while neither adjacency tree has a key for it. This
  // half-written edge is why a caller must discard the transaction after an error.
  EXPECT_TRUE(ok(get_edge_in(tx, EdgeId{1})).has_value());
  EXPECT_TRUE(ok(tx.range(kAdjOutTree, Unbounded{}, Unbounded{})).empty());
}

// Bulk creation gathers its writes into sorted runs, placed a bounded slice at a time; what it
// stores must be what single creations store, the first failing item included, across slices.
TYPED_TEST(OpsTest, BulkEdgesStoreWhatSingleCreationsStore) {
  using WriteTx = typename TestFixture::WTx;
  constexpr uint64_t kNodes = 300;
  // More edges than one slice takes, so the runs are placed at least once in mid-input and again
  // for the rest.
  constexpr size_t kEdges = EdgeRuns::kMaxEdges + 4000;
  ok(this->write([&](WriteTx& tx) {
    return create_nodes_bulk_in(tx, std::vector<NodeInput>(kNodes, NodeInput{"N", {}}));
  }));
  const std::string overlong(65536, 't');
  struct Case {
    std::string name;
    std::optional<size_t> bad;  // the failing item
    bool missing_node = false;  // it fails for a missing endpoint, else for its type
  };
  // The failing items sit at the start, beyond the first slice, at the very end and inside a
  // slice, so an error meets the gathered runs in different states of fill.
  const std::vector<Case> cases = {{"all written", std::nullopt},
                                   {"overlong type first", 0},
                                   {"overlong type past a slice", EdgeRuns::kMaxEdges + 7},
                                   {"overlong type last", kEdges - 1},
                                   {"missing node mid-slice", 1234, true}};
  // Picked by i % 5. "a" stands twice, so types repeat at uneven rates and the adjacency keys do
  // not arrive in sorted order.
  const char* const types[] = {"a", "bb", "a", "ccc", ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EdgeInput> edges;
    // The seed restarts for each case, so all cases have the same edges apart from the one failing
    // item.
    uint64_t seed = 7;
    const auto next_node = [&] {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      // Uses the upper bits, since the low bits of such a generator repeat with short periods. The
      // result lies in 1..300, the ids created above.
      return NodeId{1 + (seed >> 33) % kNodes};
    };
    for (size_t i = 0; i < kEdges; ++i) {
      // Braces evaluate their items from left to right, so the source is always drawn before the
      // target and the graph is the same on every run.
      EdgeInput e{next_node(), types[i % 5], next_node(), {}};
      if (i % 3 == 0) e.properties.emplace("w", PropValue(static_cast<int64_t>(i)));
      // Comparing an empty optional with `i` is false, so the case without a failing item changes
      // nothing. Id kNodes + 1 = 301 was never created.
      if (c.bad == i && c.missing_node) e.to = NodeId{kNodes + 1};
      if (c.bad == i && !c.missing_node) e.edge_type = overlong;
      edges.push_back(std::move(e));
    }
    // Reads whole trees, values included. The id counters are left out because they differ after a
    // failure: bulk creation reserves the full block at once, single creation one id at a time.
    const auto trees = [](WriteTx& tx) {
      std::vector<std::vector<KeyValue>> out;
      for (const std::string_view tree : {kEdgesTree, kAdjOutTree, kAdjInTree}) {
        out.push_back(ok(tx.range(tree, Unbounded{}, Unbounded{})));
      }
      return out;
    };
    WriteTx bulk_tx = this->begin_write();
    // Passes a copy, as the bulk call moves strings and maps out of its items and the loop below
    // needs them intact.
    const Result<std::vector<EdgeId>> bulk = create_edges_bulk_in(bulk_tx, edges);
    const std::vector<std::vector<KeyValue>> bulk_trees = trees(bulk_tx);
    { WriteTx discarded = std::move(bulk_tx); }
    // The bulk transaction was dropped uncommitted just before. That frees the single writer slot
    // and lets this one start from the same committed state, so ids begin at 1 again.
    WriteTx single_tx = this->begin_write();
    std::optional<VuqError> single_error;
    for (const EdgeInput& e : edges) {
      const Result<EdgeId> r = create_edge_in(single_tx, e.from, e.edge_type, e.to, e.properties);
      if (!r.ok()) {
        single_error = r.error();
        // Stops at the first error, as the bulk call does, so later items are written by neither.
        break;
      }
    }
    ASSERT_EQ(bulk.ok(), !single_error.has_value());
    if (single_error) {
      EXPECT_EQ(bulk.error(), *single_error);
    } else {
      EXPECT_EQ(bulk.value().size(), kEdges);
    }
    const std::vector<std::vector<KeyValue>> single_trees = trees(single_tx);
    ASSERT_EQ(bulk_trees.size(), single_trees.size());
    for (size_t t = 0; t < bulk_trees.size(); ++t) {
      EXPECT_EQ(bulk_trees[t].size(), single_trees[t].size()) << "tree " << t;
      // EXPECT_TRUE keeps a mismatch from printing thousands of entries; the size check above it
      // gives the first hint.
      EXPECT_TRUE(bulk_trees[t] == single_trees[t]) << "tree " << t;
    }
    // A missing node at item 1234 leaves the 1234 records before it. An overlong type leaves its
    // own record as well, since that is written before the type is checked: failing at item 0
    // still gives 1.
    EXPECT_EQ(bulk_trees[0].size(), c.bad ? *c.bad + (c.missing_node ? 0 : 1) : kEdges);
  }
}

TYPED_TEST(OpsTest, UpdateNodeProperties) {
  using WriteTx = typename TestFixture::WTx;
  int runs = 0;
  // The callback only counts its runs, so a count of zero shows that a missing node is noticed
  // before the change is applied.
  const Status missing = this->write([&](WriteTx& tx) {
    return update_node_properties_in(tx, NodeId{5}, [&](PropertyMap&) { ++runs; });
  });
  EXPECT_EQ(missing.error(), VuqError::not_found());
  EXPECT_EQ(runs, 0);

  const NodeId id = this->node("Person", {{"a", PropValue(1)}, {"b", PropValue(2)}});
  // Removes one property, adds one and leaves one alone, so the record must end up with exactly
  // the edited map under the old label.
  ok(this->write([&](WriteTx& tx) {
    return update_node_properties_in(tx, id, [&](PropertyMap& p) {
      ++runs;
      p.erase("a");
      p.insert_or_assign("c", PropValue("x"));
    });
  }));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(this->get_node(id),
            (NodeRecord{"Person", {{"b", PropValue(2)}, {"c", PropValue("x")}}}));
  // An empty change rewrites the record with the same bytes.
  const std::string before =
      *ok(this->read([&](auto& tx) { return tx.get(kNodesTree, id_key(id)); }));
  WriteTx inner = this->begin_write();
  CountingTx<WriteTx> tx(inner);
  ok(update_node_properties_in(tx, id, [](PropertyMap&) {}));
  // The record is put even though nothing changed, and that is the only write: no index entry is
  // touched.
  EXPECT_EQ(tx.writes, 1);
  EXPECT_EQ(*ok(inner.get(kNodesTree, id_key(id))), before);
}

TYPED_TEST(OpsTest, UpdateEdgePropertiesKeepsTheAdjacency) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId a = this->node();
  const NodeId b = this->node();
  const EdgeId e = ok(this->edge(a, "T", b, {{"w", PropValue(1)}}));
  // The keys are taken before the update and compared after it, as an adjacency key holds only
  // endpoints, type and edge id and none of the properties.
  const Keys out_before = this->tree_keys(kAdjOutTree);
  const Keys in_before = this->tree_keys(kAdjInTree);
  ok(this->write([&](WriteTx& tx) {
    return update_edge_properties_in(tx, e,
                                     [](PropertyMap& p) { p.insert_or_assign("w", PropValue(2)); });
  }));
  EXPECT_EQ(this->get_edge(e), (EdgeRecord{a, b, "T", {{"w", PropValue(2)}}}));
  EXPECT_EQ(this->tree_keys(kAdjOutTree), out_before);
  EXPECT_EQ(this->tree_keys(kAdjInTree), in_before);
  int runs = 0;
  EXPECT_EQ(this->write([&](WriteTx& tx) {
                  // Edge 9 does not exist, so the change must not run, as with nodes.
                  return update_edge_properties_in(tx, EdgeId{9}, [&](PropertyMap&) { ++runs; });
                })
                .error(),
            VuqError::not_found());
  EXPECT_EQ(runs, 0);
}

TYPED_TEST(OpsTest, DeleteEdgeTrueThenFalse) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId a = this->node();
  const NodeId b = this->node();
  const EdgeId e = ok(this->edge(a, "T", b));
  EXPECT_TRUE(ok(this->write([&](WriteTx& tx) { return delete_edge_in(tx, e); })));
  // A second deletion finds no record and so returns false, which is not an error.
  EXPECT_FALSE(ok(this->write([&](WriteTx& tx) { return delete_edge_in(tx, e); })));
  EXPECT_TRUE(this->tree_keys(kAdjOutTree).empty());
  EXPECT_TRUE(this->tree_keys(kAdjInTree).empty());
  EXPECT_TRUE(this->tree_keys(kEdgesTree).empty());
  // Removing an edge leaves both of its endpoints in place.
  EXPECT_EQ(this->tree_keys(kNodesTree).size(), 2u);
}

TYPED_TEST(OpsTest, DeleteNodeRemovesEveryIncidentEdgeOnly) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId a = this->node("A");
  const NodeId b = this->node("B");
  const NodeId c = this->node("C");
  // One edge out of `a`, one into it and one loop, so both deletion passes have work to do. The
  // edge from `b` to `c` shares the type "T" and both neighbours but does not touch `a`.
  ok(this->edge(a, "T", b));
  ok(this->edge(c, "U", a));
  ok(this->edge(a, "T", a));
  const EdgeId kept = ok(this->edge(b, "T", c));
  ok(this->write([&](WriteTx& tx) { return delete_node_in(tx, a); }));
  // Checks all three trees, because a key left in just one of them would make an edge that is only
  // half deleted.
  EXPECT_EQ(this->tree_keys(kEdgesTree), (Keys{id_key(kept)}));
  EXPECT_EQ(this->tree_keys(kAdjOutTree), (Keys{this->out_key(b, "T", c, kept)}));
  EXPECT_EQ(this->tree_keys(kAdjInTree), (Keys{this->in_key(b, "T", c, kept)}));
  EXPECT_EQ(this->get_node(a), std::nullopt);
  EXPECT_EQ(this->get_node(b), (NodeRecord{"B", {}}));
  EXPECT_EQ(this->get_node(c), (NodeRecord{"C", {}}));
}

TYPED_TEST(OpsTest, DeleteMissingNodeSucceedsAndStillDeletesItsKey) {
  using WriteTx = typename TestFixture::WTx;
  WriteTx inner = this->begin_write();
  CountingTx<WriteTx> tx(inner);
  ok(delete_node_in(tx, NodeId{42}));
  // The single write is the deletion of the node's own key. There are no adjacency keys to remove,
  // and without a record the index hook is not called.
  EXPECT_EQ(tx.writes, 1);
  // The largest id has no successor: its adjacency range is unbounded above.
  ok(delete_node_in(tx, NodeId{UINT64_MAX}));
}

TYPED_TEST(OpsTest, DeleteNodeWithTheLargestIdReadsToTheEnd) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId a = this->node();
  const NodeId last{UINT64_MAX};
  // Written directly because ids come from a counter that starts at 1 and would not get this far.
  // Edge creation only asks whether the key is present, so it accepts the node.
  this->put_raw(kNodesTree, id_key(last), ok(encode(NodeRecord{"N", {}})));
  const EdgeId e = ok(this->edge(last, "T", a));
  // The node's outgoing key is found only if the scan runs to the end of the tree; computing an
  // upper bound as id + 1 would wrap to 0 and give an empty range.
  ok(this->write([&](WriteTx& tx) { return delete_node_in(tx, last); }));
  EXPECT_EQ(this->get_edge(e), std::nullopt);
  EXPECT_TRUE(this->tree_keys(kAdjOutTree).empty());
  EXPECT_TRUE(this->tree_keys(kAdjInTree).empty());
}

// A damaged adjacency key is an internal failure: it reaches the caller with its message, the
// transaction is discarded, and the store stays usable.
TYPED_TEST(OpsTest, DamagedAdjacencyKeyIsAnInternalFailure) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId a = this->node();
  const NodeId b = this->node();
  ok(this->edge(a, "T", b));
  struct Case {
    std::string_view tree;
    std::string key;
    std::string message;
  };
  // The first key claims a 5-byte type but ends after 2 bytes. The second has consistent lengths,
  // but its type is the byte 0xff, which never occurs in UTF-8. They sit in different trees, so
  // each of the two deletion loops meets one.
  const Case cases[] = {
      {kAdjOutTree, be64(a.value) + std::string("\0\5ab", 4), "adjacency key too short"},
      {kAdjInTree, be64(a.value) + std::string("\0\1\xff", 3) + be64(b.value) + be64(7),
       "edge_type is valid utf8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The valid edge's keys come up before the damaged one, so the transaction has already deleted
    // that edge when the exception is thrown. Equal keys afterwards therefore show that the
    // partial work was dropped.
    const Keys edges_before = this->tree_keys(kEdgesTree);
    this->put_raw(c.tree, c.key, "");
    try {
      // The failure arrives as an exception and not as an error Status, so the returned value is
      // ignored and reaching the next line counts as a test failure.
      static_cast<void>(this->write([&](WriteTx& tx) { return delete_node_in(tx, a); }));
      ADD_FAILURE() << "no failure";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Nothing of the failed deletion was committed, and the writer slot is free again.
    EXPECT_EQ(this->tree_keys(kEdgesTree), edges_before);
    EXPECT_TRUE(this->get_node(a).has_value());
    // Removes the planted key so that the next case meets only its own damage. That this write
    // succeeds also shows that a new write transaction can begin.
    ok(this->write([&](WriteTx& tx) -> Status {
      tx.del(c.tree, c.key);
      return ok_status();
    }));
  }
  // With both damaged keys gone, the deletion that failed twice now goes through and takes the
  // edge with it.
  ok(this->write([&](WriteTx& tx) { return delete_node_in(tx, a); }));
  EXPECT_TRUE(this->tree_keys(kEdgesTree).empty());
}

}  // namespace
}  // namespace vuqra::graph
