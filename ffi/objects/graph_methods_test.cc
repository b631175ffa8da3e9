// The graph methods of the database handle, on every storage engine.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/big_endian.h"
#include "core/graph/model.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/testing/core_inputs.h"
#include "ffi/testing/directions.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/method_errors.h"
#include "ffi/testing/prop_values.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::graph_methods_test {
namespace {

using F = FfiPropValue;
using Props = FfiMap<F>;

// Wraps a message in the Encoding variant, giving the tests an expected value to hand to
// expect_error in the same way as shared constants such as kNotFound.
FfiVuqError encoding(std::string message) {
  return FfiVuqError{FfiVuqError::Encoding{std::move(message)}};
}

// Runs each TEST_P below once for each engine kind the suite is instantiated with. GoogleTest
// builds a new fixture for each run, so each run has its own directory and engine and its ids
// start again at 1. Many expectations rely on that and use literal ids, so creating a node or edge
// in SetUp would shift them.
class GraphMethodsTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    // The kind under test decides how the engine is opened. A null engine fails the assertion
    // here, and GoogleTest then skips the test body, which would otherwise dereference it.
    engine_ = GetParam().open(dir_.path());
    ASSERT_NE(engine_, nullptr);
  }

  // The helpers unwrap their results through ok, so they suit calls expected to succeed. Tests of
  // a failing call use engine_ directly and pass the result to expect_error.
  uint64_t node(std::string label = "N", Props p = {}) {
    return ok(engine_->create_node(std::move(label), std::move(p)));
  }
  uint64_t edge(uint64_t from, std::string type, uint64_t to, Props p = {}) {
    return ok(engine_->create_edge(from, std::move(type), to, std::move(p)));
  }
  // A missing type lists edges of all types, while an empty string selects the edges whose type is
  // the empty string. The same holds for degree.
  std::vector<FfiTypedNeighbor> neighbors(uint64_t n, const FfiDirection& d,
                                          std::optional<std::string> type = std::nullopt) {
    return ok(engine_->neighbors(n, d, std::move(type)));
  }
  uint64_t degree(uint64_t n, const FfiDirection& d,
                  std::optional<std::string> type = std::nullopt) {
    return ok(engine_->degree(n, d, std::move(type)));
  }

  // Puts raw bytes into a tree in one committed write, bypassing the graph store.
  void put_raw(std::string_view tree, std::string key) {
    // ASSERT_TRUE returns from put_raw alone, so after a failure the calling test goes on. The
    // callback is generic because the type of db depends on the storage engine.
    ASSERT_TRUE(engine_
                    ->with_db([&](const auto& db) {
                      // The storage write reports a core result, so it is converted here, inside
                      // the callback, to the boundary's result type.
                      return to_ffi_result(db.write_tx([&](auto& batch) {
                        batch.tx().put(tree, std::move(key), std::string());
                        return ok_status();
                      }));
                    })
                    .ok());
  }

  // Members are destroyed in reverse order of declaration, so the engine goes before the directory
  // that holds its files. Keep dir_ declared first.
  ScratchDir dir_;
  std::unique_ptr<VuqraEngine> engine_;
};

// ---- writes ----

TEST_P(GraphMethodsTest, IdsAreConsecutiveFromOne) {
  // Empty batches succeed, return an empty list and use up no id: the first real node and the
  // first real edge below still get id 1.
  EXPECT_EQ(ok(engine_->create_nodes_bulk({})), std::vector<uint64_t>{});
  EXPECT_EQ(ok(engine_->create_edges_bulk({})), std::vector<uint64_t>{});
  std::vector<FfiNodeInput> three = {{"A", {}}, {"B", {}}, {"A", {}}};
  // core_nodes lifts the boundary inputs into the form that the bulk method takes. The ids come
  // back in input order.
  EXPECT_EQ(ok(engine_->create_nodes_bulk(core_nodes(std::move(three)))),
            (std::vector<uint64_t>{1, 2, 3}));
  // Single and bulk creation draw on one counter, so the node after the batch 1, 2, 3 is 4.
  EXPECT_EQ(node(), 4u);
  std::vector<FfiEdgeInput> two = {{1, "t", 2, {}}, {2, "t", 3, {}}};
  // Edges count separately from nodes: four nodes exist by now, yet the first edge ids are 1 and
  // 2.
  EXPECT_EQ(ok(engine_->create_edges_bulk(core_edges(std::move(two)))),
            (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(edge(3, "t", 4), 3u);
}

TEST_P(GraphMethodsTest, AFailedBulkEdgeCreateStoresNothingAndFreesItsIds) {
  const uint64_t a = node();
  const uint64_t b = node();
  // Two valid edges come before the one to the missing node 99, so the batch fails after edges
  // that could have been stored on their own.
  std::vector<FfiEdgeInput> edges = {{a, "t", b, {}}, {b, "t", a, {}}, {a, "t", 99, {}}};
  expect_error(engine_->create_edges_bulk(core_edges(std::move(edges))), kNotFound);
  EXPECT_FALSE(ok(engine_->get_edge(1)).has_value());
  EXPECT_EQ(degree(a, kBoth), 0u);
  // A failing single create must give its id back too, or the edge created next would not get id
  // 1.
  expect_error(engine_->create_edge(a, "t", 99, {}), kNotFound);
  EXPECT_EQ(edge(a, "t", b), 1u);  // the id the first failed edge would have had
}

TEST_P(GraphMethodsTest, CreatedRecordsReadBack) {
  // The keys go in as name, age, and the expected record below lists them as age, name.
  const uint64_t a = node("Person", props({"name", "age"}, {F{F::Str{"ann"}}, F{F::Int{3}}}));
  const uint64_t b = node("Person");
  const uint64_t e = edge(a, "knows", b, props({"since"}, {F{F::Int{2020}}}));
  EXPECT_EQ(ok(engine_->get_node(a)),
            (FfiNodeRecord{a, "Person", props({"age", "name"}, {F{F::Int{3}}, F{F::Str{"ann"}}})}));
  EXPECT_EQ(ok(engine_->get_edge(e)),
            (FfiEdgeRecord{e, a, b, "knows", props({"since"}, {F{F::Int{2020}}})}));
  // Ids start at 1, so 0 never names a record. It reads as an empty optional, just like the unused
  // id 99, and not as an error.
  EXPECT_FALSE(ok(engine_->get_node(0)).has_value());
  EXPECT_FALSE(ok(engine_->get_edge(0)).has_value());
  EXPECT_FALSE(ok(engine_->get_node(99)).has_value());
  // A repeated key keeps the later value.
  const uint64_t c = node("N", props({"k", "k"}, {F{F::Int{1}}, F{F::Int{2}}}));
  EXPECT_EQ(ok(engine_->get_node(c))->properties, props({"k"}, {F{F::Int{2}}}));
}

TEST_P(GraphMethodsTest, UpdatesUnsetThenSet) {
  const uint64_t a = node("N", props({"a", "b", "c"}, {F{F::Int{1}}, F{F::Int{2}}, F{F::Int{3}}}));
  const uint64_t b = node();
  const uint64_t e = edge(a, "t", b, props({"w"}, {F{F::Int{1}}}));

  // An update with nothing to set or unset succeeds on an existing node and leaves its properties
  // alone.
  ok(engine_->update_node_properties(a, {}, {}));
  EXPECT_EQ(ok(engine_->get_node(a))->properties,
            props({"a", "b", "c"}, {F{F::Int{1}}, F{F::Int{2}}, F{F::Int{3}}}));
  // Key a is in both lists. Unsetting comes first, so {a: 1, b: 2, c: 3} loses a and b, then gains
  // a = "x", which leaves {a: "x", c: 3}. In the opposite order the new value of a would be lost.
  ok(engine_->update_node_properties(a, props({"a"}, {F{F::Str{"x"}}}), {"a", "b"}));
  EXPECT_EQ(ok(engine_->get_node(a))->properties,
            props({"a", "c"}, {F{F::Str{"x"}}, F{F::Int{3}}}));

  // The edge update follows the same order, and the new value may have another type: the integer 1
  // becomes the float 2.5.
  ok(engine_->update_edge_properties(e, props({"w"}, {F{F::Float{2.5}}}), {"w"}));
  EXPECT_EQ(ok(engine_->get_edge(e))->properties, props({"w"}, {F{F::Float{2.5}}}));

  // Even an empty change needs an existing record, so a missing id is an error here, although
  // delete_node accepts one.
  expect_error(engine_->update_node_properties(99, {}, {}), kNotFound);
  expect_error(engine_->update_edge_properties(99, {}, {}), kNotFound);
}

TEST_P(GraphMethodsTest, Deletes) {
  const uint64_t a = node();
  const uint64_t b = node();
  const uint64_t e = edge(a, "t", b);
  // The result tells whether there was an edge to delete, so repeating the call gives false and no
  // error.
  EXPECT_TRUE(ok(engine_->delete_edge(e)));
  EXPECT_FALSE(ok(engine_->delete_edge(e)));
  ok(engine_->delete_node(99));
  // Node b needs an edge again, so that deleting it has something to clean up. The degree of 0 at
  // a below shows that the edge also left the surviving end.
  edge(a, "t", b);
  ok(engine_->delete_node(b));
  EXPECT_FALSE(ok(engine_->get_node(b)).has_value());
  EXPECT_EQ(degree(a, kBoth), 0u);
  // Ids of deleted nodes are not handed out again.
  EXPECT_EQ(node(), 3u);
}

TEST_P(GraphMethodsTest, CascadeDeleteFollowsOneContainmentType) {
  const uint64_t root = node();
  const uint64_t child = node();
  const uint64_t grandchild = node();
  const uint64_t other = node();
  edge(root, "has", child);
  edge(child, "has", grandchild);
  edge(root, "sees", other);
  // The returned list holds the deleted ids from the root downwards, root included. The "sees"
  // edge is not followed, so other survives.
  EXPECT_EQ(ok(engine_->cascade_delete(root, "has")),
            (std::vector<uint64_t>{root, child, grandchild}));
  EXPECT_TRUE(ok(engine_->get_node(other)).has_value());
  EXPECT_FALSE(ok(engine_->get_node(grandchild)).has_value());
  // A node without outgoing "has" edges is a cascade of one: itself.
  EXPECT_EQ(ok(engine_->cascade_delete(other, "has")), std::vector<uint64_t>{other});
  EXPECT_FALSE(ok(engine_->get_node(other)).has_value());
  // Unlike delete_node, a cascade from a missing root is an error.
  expect_error(engine_->cascade_delete(99, "has"), kNotFound);
}

TEST_P(GraphMethodsTest, NodeIndexes) {
  // Of the three nodes, this one alone matches label P with the integer 1. The next holds the
  // float 1.0, which does not equal the integer 1 in a search, and the last has another label.
  const uint64_t one = node("P", props({"n"}, {F{F::Int{1}}}));
  node("P", props({"n"}, {F{F::Float{1.0}}}));
  node("Q", props({"n"}, {F{F::Int{1}}}));
  // True means the index was created, false that it already existed. drop_node_index reports in
  // the same way whether there was one to drop.
  EXPECT_TRUE(ok(engine_->create_node_index("P", "n")));
  EXPECT_FALSE(ok(engine_->create_node_index("P", "n")));
  // Plain byte order would list AB before P, so this second index makes the length-first order
  // visible.
  EXPECT_TRUE(ok(engine_->create_node_index("AB", "m")));
  EXPECT_EQ(ok(engine_->list_node_indexes()),
            (std::vector<FfiPropertyIndex>{{"P", "n"}, {"AB", "m"}}));  // shorter labels first
  EXPECT_EQ(ok(engine_->find_nodes("P", "n", F{F::Int{1}})), std::vector<uint64_t>{one});
  ok(engine_->rebuild_graph_indexes());
  EXPECT_TRUE(ok(engine_->drop_node_index("P", "n")));
  EXPECT_FALSE(ok(engine_->drop_node_index("P", "n")));
  // The index is gone by now and the answer is the same as with it: an index must not change what
  // find_nodes returns.
  EXPECT_EQ(ok(engine_->find_nodes("P", "n", F{F::Int{1}})), std::vector<uint64_t>{one});
  EXPECT_EQ(ok(engine_->find_nodes("P", "missing", F{F::Int{1}})), std::vector<uint64_t>{});
}

TEST_P(GraphMethodsTest, OverLongNamesFailWithEncoding) {
  // 65536 is one more than a 16-bit length can hold (65535), so this is the shortest name past
  // that limit.
  const std::string huge(65536, 'x');
  const FfiVuqError too_long = encoding("name too long for an index key (65536 bytes)");
  expect_error(engine_->create_node(huge, {}), too_long);
  expect_error(engine_->create_node_index("P", huge), too_long);
  EXPECT_EQ(node(), 1u);  // nothing of the failed calls was stored
}

// ---- reads ----

TEST_P(GraphMethodsTest, NeighborOrderAndCounts) {
  const uint64_t a = node();
  const uint64_t b = node();
  // The edges are created in an order that differs from the expected listing: self, aa, z, z
  // against z, z, aa, self. A listing in creation order would therefore fail.
  const uint64_t loop = edge(a, "self", a);
  const uint64_t long_type = edge(a, "aa", b);
  const uint64_t short_type = edge(a, "z", b);
  const uint64_t parallel = edge(a, "z", b);
  const uint64_t empty_type = edge(b, "", a);

  // Shorter types first whatever their bytes; then neighbour id, then edge id.
  EXPECT_EQ(
      neighbors(a, kOut),
      (std::vector<FfiTypedNeighbor>{
          {b, short_type, "z"}, {b, parallel, "z"}, {b, long_type, "aa"}, {a, loop, "self"}}));
  // Both: the out part, then the in part; the self-loop shows in each.
  EXPECT_EQ(neighbors(a, kBoth, "self"),
            (std::vector<FfiTypedNeighbor>{{a, loop, "self"}, {a, loop, "self"}}));
  EXPECT_EQ(neighbors(a, kIn, ""), (std::vector<FfiTypedNeighbor>{{b, empty_type, ""}}));
  // These two methods take the type as an argument, so their records carry just the neighbour and
  // the edge id.
  EXPECT_EQ(ok(engine_->neighbors_out(a, "z")),
            (std::vector<FfiNeighbor>{{b, short_type}, {b, parallel}}));
  EXPECT_EQ(ok(engine_->neighbors_in(a, "")), (std::vector<FfiNeighbor>{{b, empty_type}}));

  struct Case {
    FfiDirection direction;
    std::optional<std::string> type;
    uint64_t expected;
  };
  // Out of a go self, aa and two z edges, which makes 4. Into a come self and the empty type,
  // which makes 2. Both gives 4 + 2 = 6, because the self-loop counts once on each side. The last
  // row checks that an empty type is still a filter: without one it would give 6 instead of 1.
  const std::vector<Case> cases = {
      {kOut, std::nullopt, 4},  {kIn, std::nullopt, 2},
      {kBoth, std::nullopt, 6}, {kBoth, "self", 2},
      {kOut, "z", 2},           {kIn, "", 1},
      {kOut, "none", 0},        {kBoth, std::string(), 1},
  };
  // Each case checks the count and the length of the listing against one number, so the two
  // methods cannot drift apart unnoticed.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction.variant.index() << " type "
                                    << c.type.value_or("(any)"));
    EXPECT_EQ(degree(a, c.direction, c.type), c.expected);
    EXPECT_EQ(neighbors(a, c.direction, c.type).size(), c.expected);
  }
}

TEST_P(GraphMethodsTest, AMissingNodeHasNoNeighbours) {
  EXPECT_TRUE(neighbors(42, kBoth).empty());
  EXPECT_TRUE(ok(engine_->neighbors_in(42, "t")).empty());
  EXPECT_TRUE(ok(engine_->neighbors_out(42, "t")).empty());
  EXPECT_EQ(degree(42, kBoth), 0u);
  // The largest id has no successor: id + 1 wraps to 0. A key range that ended at the next id
  // would go wrong here.
  EXPECT_EQ(degree(std::numeric_limits<uint64_t>::max(), kBoth), 0u);
  EXPECT_EQ(ok(engine_->count_nodes("nobody")), 0u);
  EXPECT_TRUE(ok(engine_->nodes_by_label("nobody")).empty());
}

TEST_P(GraphMethodsTest, LabelsListAndCount) {
  node("A");
  node("B");
  node("A");
  // Ids come in ascending order, and node 2 is left out because its label is B.
  EXPECT_EQ(ok(engine_->nodes_by_label("A")), (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(ok(engine_->count_nodes("A")), 2u);
}

TEST_P(GraphMethodsTest, CountsFailWhereTheirListingsFail) {
  const uint64_t a = node("L");
  // An adjacency key of node `a` too short to split: listing and counting both refuse it.
  put_raw(graph::kAdjOutTree, be64(a) + std::string(1, '\0'));
  // The damaged key shows up as an exception from the call itself and not as a failed result, so
  // expect_error cannot be used here.
  EXPECT_ANY_THROW((void)engine_->neighbors(a, kOut, std::nullopt));
  EXPECT_ANY_THROW((void)engine_->degree(a, kOut, std::nullopt));
  // A label index entry without a whole id.
  put_raw(graph::kNodeLabelsTree, std::string("\0\1L\0\0", 5));
  // This damage comes back as a failed result. Its error serves as the expected value for the
  // count, so the test requires both to agree without fixing the message.
  const FfiResult<std::vector<uint64_t>> listed = engine_->nodes_by_label("L");
  ASSERT_FALSE(listed.ok());
  expect_error(engine_->count_nodes("L"), listed.error());
}

// ---- walks ----

TEST_P(GraphMethodsTest, TraverseBreadthFirst) {
  const uint64_t n1 = node("A");
  const uint64_t n2 = node("B");
  const uint64_t n3 = node("A");
  // The graph offers two ways from n1 to n3: two "next" edges through n2, or one "skip" edge.
  const uint64_t e12 = edge(n1, "next", n2);
  const uint64_t e23 = edge(n2, "next", n3);
  const uint64_t e13 = edge(n1, "skip", n3);

  // A hit holds the node, its depth, the edge that reached it and the node it was reached from.
  // The start has depth 0 and neither of the last two.
  EXPECT_EQ(ok(engine_->traverse(n1, kOut, 1, {}, {})),
            (std::vector<FfiTraversalHit>{
                {n1, 0, std::nullopt, std::nullopt}, {n2, 1, e12, n1}, {n3, 1, e13, n1}}));
  // With "skip" excluded, n3 moves from depth 1 to depth 2 and is reached from n2. The limit of 5
  // exceeds the graph's depth and does no harm.
  EXPECT_EQ(ok(engine_->traverse(n1, kOut, 5, std::vector<std::string>{"next"}, {})),
            (std::vector<FfiTraversalHit>{
                {n1, 0, std::nullopt, std::nullopt}, {n2, 1, e12, n1}, {n3, 2, e23, n2}}));
  const std::vector<FfiTraversalHit> start_only = {{n1, 0, std::nullopt, std::nullopt}};
  EXPECT_EQ(ok(engine_->traverse(n1, kOut, 0, {}, {})), start_only);
  // An empty list of types differs from no list: it allows no edge at all, so the walk stays at
  // the start.
  EXPECT_EQ(ok(engine_->traverse(n1, kOut, 3, std::vector<std::string>{}, {})), start_only);
  // The start is reported without a check that it exists, so a missing node still gives one hit.
  EXPECT_EQ(ok(engine_->traverse(77, kBoth, 3, {}, {})),
            (std::vector<FfiTraversalHit>{{77, 0, std::nullopt, std::nullopt}}));
  // The label filter: B blocks the walk through it; the start is reported whatever its label.
  EXPECT_EQ(ok(engine_->traverse(n1, kOut, 5, std::vector<std::string>{"next"}, "A")), start_only);
  // Both neighbours of n1 are in reach, but n3 has label A and is dropped, which leaves the start
  // and n2.
  EXPECT_EQ(ok(engine_->traverse(n1, kOut, 5, {}, "B")).size(), 2u);
}

TEST_P(GraphMethodsTest, ShortestPath) {
  const uint64_t a = node();
  const uint64_t b = node();
  const uint64_t c = node();
  const uint64_t ab = edge(a, "t", b);
  const uint64_t bc = edge(b, "u", c);
  // The result holds the path three ways: as steps with the edge and type that led to each node,
  // as node ids, and as edge ids. The first step has no edge, so there is one edge id fewer than
  // node ids.
  EXPECT_EQ(
      ok(engine_->find_shortest_path(a, c, kOut, {})),
      (FfiPathResult{
          {{a, std::nullopt, std::nullopt}, {b, ab, "t"}, {c, bc, "u"}}, {a, b, c}, {ab, bc}}));
  EXPECT_FALSE(ok(engine_->find_shortest_path(c, a, kOut, {})).has_value());
  EXPECT_TRUE(ok(engine_->find_shortest_path(c, a, kIn, {})).has_value());
  // The second hop has type "u", so allowing "t" alone cuts the path at b.
  EXPECT_FALSE(
      ok(engine_->find_shortest_path(a, c, kOut, std::vector<std::string>{"t"})).has_value());
  EXPECT_EQ(ok(engine_->find_shortest_path(a, a, kOut, {})),
            (FfiPathResult{{{a, std::nullopt, std::nullopt}}, {a}, {}}));
  // A path from a node to itself has no edges but still needs the node to exist, unlike the start
  // of traverse.
  EXPECT_FALSE(ok(engine_->find_shortest_path(9, 9, kOut, {})).has_value());
}

TEST_P(GraphMethodsTest, WeightedPath) {
  const uint64_t a = node();
  const uint64_t b = node();
  const uint64_t c = node();
  // The edges get ids 1 to 4 in this order. The error message expected further down names edge 4,
  // so adding an edge before that one would break it.
  const uint64_t direct = edge(a, "t", c, props({"w"}, {F{F::Int{5}}}));
  const uint64_t ab = edge(a, "t", b, props({"w"}, {F{F::Float{1.5}}}));
  const uint64_t bc = edge(b, "t", c, props({"w"}, {F{F::Str{"heavy"}}}));  // the default
  edge(c, "t", a, props({"w"}, {F{F::Int{-1}}}));  // never examined on the way to c

  // The text weight falls back to the default 2.0, so the way through b costs 1.5 + 2.0 = 3.5 and
  // beats the direct edge at 5.
  std::optional<FfiWeightedPath> found = ok(engine_->find_weighted_path(a, c, kOut, {}, "w", 2.0));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path.edge_ids, (std::vector<uint64_t>{ab, bc}));
  EXPECT_EQ(found->cost, 3.5);
  // With the default at 4.0 the way through b costs 1.5 + 4.0 = 5.5, so the direct edge wins at 5.
  found = ok(engine_->find_weighted_path(a, c, kOut, {}, "w", 4.0));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path.edge_ids, std::vector<uint64_t>{direct});
  EXPECT_EQ(found->cost, 5.0);

  // Negative zero compares equal to zero and so passes the check for >= 0. The final comparison
  // with 0.0 accepts either sign.
  found = ok(engine_->find_weighted_path(a, a, kOut, {}, "w", -0.0));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->cost, 0.0);
  EXPECT_FALSE(ok(engine_->find_weighted_path(a, 99, kOut, {}, "w", 1.0)).has_value());

  // Starting from c, the search must examine the edge with weight -1. A bad stored weight fails
  // the call and is neither skipped nor replaced by the default.
  expect_error(engine_->find_weighted_path(c, a, kOut, {}, "w", 1.0),
               encoding("edge 4 has invalid weight -1 (must be finite and >= 0)"));
  struct Case {
    double weight;
    std::string shown;
  };
  // NaN needs its own row: every ordered comparison with it is false, so a test for weight < 0
  // would let it through.
  const std::vector<Case> bad = {{-1.0, "-1"},
                                 {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                                 {std::numeric_limits<double>::infinity(), "inf"},
                                 {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const Case& c_ : bad) {
    SCOPED_TRACE(c_.shown);
    // Checked before anything is read, so also for a missing node.
    expect_error(engine_->find_weighted_path(99, 99, kOut, {}, "w", c_.weight),
                 encoding("default edge weight must be finite and >= 0, got " + c_.shown));
  }
}

TEST_P(GraphMethodsTest, TopHubsAscendingWithTheHighestLast) {
  // Degrees (Out) 3, 5, 1 on nodes 1, 2, 3; node 4 has none.
  const uint64_t n1 = node("A");
  const uint64_t n2 = node("B");
  const uint64_t n3 = node("A");
  const uint64_t n4 = node("A");
  // Parallel edges count one by one, so three edges to the same node give degree 3. Node 4
  // receives 3 + 5 + 1 = 9 in all.
  for (int i = 0; i < 3; ++i) edge(n1, "t", n4);
  for (int i = 0; i < 5; ++i) edge(n2, "t", n4);
  edge(n3, "t", n4);
  // The limit keeps the highest degrees, 3 and 5, and drops n3 with 1; what is kept is then listed
  // in ascending order.
  EXPECT_EQ(ok(engine_->top_hubs(2, kOut, {})), (std::vector<FfiHubRecord>{{n1, 3}, {n2, 5}}));
  EXPECT_TRUE(ok(engine_->top_hubs(0, kOut, {})).empty());
  // A limit above the number of nodes returns them all, including n4 with an out degree of 0.
  EXPECT_EQ(ok(engine_->top_hubs(100, kOut, {})).size(), 4u);
  // `edge_type` names a node label.
  EXPECT_EQ(ok(engine_->top_hubs(2, kOut, "A")), (std::vector<FfiHubRecord>{{n3, 1}, {n1, 3}}));
  // The label restricts which nodes are ranked, not which edges count: the 9 includes the five
  // edges from n2, whose label is B.
  EXPECT_EQ(ok(engine_->top_hubs(1, kIn, "A")), (std::vector<FfiHubRecord>{{n4, 9}}));
  EXPECT_TRUE(ok(engine_->top_hubs(3, kOut, "t")).empty());
}

// ---- the handle's state ----

TEST_P(GraphMethodsTest, WritesAreRefusedWhileATransactionIsOpen) {
  const uint64_t a = node();
  // Opening the transaction sets the engine's flag. The writes below return an error at once;
  // waiting for the transaction would hang this single-threaded test.
  auto tx = engine_->begin_transaction();
  ASSERT_TRUE(tx.ok());
  expect_error(engine_->create_node("N", {}), kInProgress);
  expect_error(engine_->create_edge(a, "t", a, {}), kInProgress);
  // Even an empty batch, which would store nothing, is refused. Likewise edge 1 below does not
  // exist, yet the error is the open transaction and not a missing edge.
  expect_error(engine_->create_nodes_bulk({}), kInProgress);
  expect_error(engine_->create_edges_bulk({}), kInProgress);
  expect_error(engine_->update_node_properties(a, {}, {}), kInProgress);
  expect_error(engine_->update_edge_properties(1, {}, {}), kInProgress);
  expect_error(engine_->delete_node(a), kInProgress);
  expect_error(engine_->delete_edge(1), kInProgress);
  expect_error(engine_->cascade_delete(a, "t"), kInProgress);
  expect_error(engine_->create_node_index("N", "p"), kInProgress);
  expect_error(engine_->drop_node_index("N", "p"), kInProgress);
  expect_error(engine_->rebuild_graph_indexes(), kInProgress);
  // Reads keep working and see the last commit.
  EXPECT_TRUE(ok(engine_->get_node(a)).has_value());
  EXPECT_EQ(ok(engine_->count_nodes("N")), 1u);
  EXPECT_EQ(degree(a, kBoth), 0u);
  // The rollback lets the handle write again. The next node gets id 2, so the refused creates used
  // up no id.
  ASSERT_TRUE((*tx)->rollback().ok());
  EXPECT_EQ(node(), 2u);
}

TEST_P(GraphMethodsTest, EveryMethodReportsAClosedDatabase) {
  const uint64_t a = node();
  ASSERT_TRUE(engine_->close().ok());
  // From here each method of the handle gets one line, reads included, since a closed database
  // refuses those too. A new graph method on the handle needs a line here, and a write also needs
  // one in the test above.
  expect_error(engine_->create_node("N", {}), kDatabaseClosed);
  expect_error(engine_->create_edge(a, "t", a, {}), kDatabaseClosed);
  expect_error(engine_->create_nodes_bulk({}), kDatabaseClosed);
  expect_error(engine_->create_edges_bulk({}), kDatabaseClosed);
  expect_error(engine_->update_node_properties(a, {}, {}), kDatabaseClosed);
  expect_error(engine_->update_edge_properties(1, {}, {}), kDatabaseClosed);
  expect_error(engine_->delete_node(a), kDatabaseClosed);
  expect_error(engine_->delete_edge(1), kDatabaseClosed);
  expect_error(engine_->cascade_delete(a, "t"), kDatabaseClosed);
  expect_error(engine_->create_node_index("N", "p"), kDatabaseClosed);
  expect_error(engine_->drop_node_index("N", "p"), kDatabaseClosed);
  expect_error(engine_->rebuild_graph_indexes(), kDatabaseClosed);
  expect_error(engine_->get_node(a), kDatabaseClosed);
  expect_error(engine_->get_edge(1), kDatabaseClosed);
  expect_error(engine_->neighbors(a, kBoth, {}), kDatabaseClosed);
  expect_error(engine_->neighbors_in(a, "t"), kDatabaseClosed);
  expect_error(engine_->neighbors_out(a, "t"), kDatabaseClosed);
  expect_error(engine_->degree(a, kBoth, {}), kDatabaseClosed);
  expect_error(engine_->nodes_by_label("N"), kDatabaseClosed);
  expect_error(engine_->count_nodes("N"), kDatabaseClosed);
  expect_error(engine_->find_nodes("N", "p", F{F::Null{}}), kDatabaseClosed);
  expect_error(engine_->list_node_indexes(), kDatabaseClosed);
  expect_error(engine_->traverse(a, kOut, 1, {}, {}), kDatabaseClosed);
  expect_error(engine_->find_shortest_path(a, a, kOut, {}), kDatabaseClosed);
  // The default weight is valid on purpose: a bad one could fail its own check before the closed
  // state is reported.
  expect_error(engine_->find_weighted_path(a, a, kOut, {}, "w", 1.0), kDatabaseClosed);
  expect_error(engine_->top_hubs(1, kOut, {}), kDatabaseClosed);
}

// The suffix of each test name comes from the engine kind, so a failure shows which engine it
// concerns. GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, GraphMethodsTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi::graph_methods_test
