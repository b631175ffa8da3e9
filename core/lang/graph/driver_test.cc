// End-to-end graph queries over real stores on both engines: anchoring, walk order, the early
// stop, binding errors before any read, and the write transaction's own pending writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/graph/graph_test_util.h"
#include "core/graph/ops.h"
#include "core/lang/graph/parse.h"
#include "core/lang/graph/project.h"
#include "core/lang/graph/project_impl.h"
#include "core/lang/graph/query_test_util.h"
#include "core/lang/graph/view_graph.h"
#include "instances/graph_query.h"

namespace vuqra::lang::graph {
namespace {

using ::vuqra::graph::graph_testing::CountingTx;
using ::vuqra::graph::graph_testing::ok;
using Rows = std::vector<std::vector<PropValue>>;

// Shorthand for expected cells. The overload for node ids gives an Int, which is what id() returns
// in a row.
PropValue I(int64_t i) { return PropValue(i); }
PropValue I(NodeId id) { return PropValue(static_cast<int64_t>(id.value)); }

// The edge ids in an edge value or a list of them.
std::vector<EdgeId> edge_ids(const PropValue& value) {
  std::vector<EdgeId> out;
  // An edge is a map with an Int under "id". Anything else is recorded as a failure and left out,
  // so the caller still gets a list to compare.
  auto one = [&out](const PropValue& edge) {
    const PropValue::Map* map = edge.as_map();
    if (map == nullptr || !map->contains("id") || map->at("id").as_int() == nullptr) {
      ADD_FAILURE() << "not an edge: " << edge.debug();
      return;
    }
    out.push_back(EdgeId{static_cast<uint64_t>(*map->at("id").as_int())});
  };
  // A hop range binds a list of edges and a plain relationship a single map; both end up as a
  // vector of ids.
  if (const PropValue::List* list = value.as_list()) {
    for (const PropValue& edge : *list) one(edge);
  } else {
    one(value);
  }
  return out;
}

// The suite runs once for each engine. Its base class depends on the template parameter, so
// inherited members have to be reached through this->.
template <typename Engine>
class DriverTest : public GraphQueryTest<Engine> {
 protected:
  using typename GraphQueryTest<Engine>::WTx;
  using typename GraphQueryTest<Engine>::RTx;

  Result<QueryResult> query(std::string_view text, Params params = {}) {
    return this->read([&](RTx& tx) { return run_graph_query(tx, text, std::move(params)); });
  }
  Rows rows(std::string_view text, Params params = {}) {
    return ok(query(text, std::move(params))).rows;
  }
  std::string error(std::string_view text, Params params = {}) {
    const Result<QueryResult> got = query(text, std::move(params));
    // A text that no expected message equals, so a query that wrongly succeeds shows up in the
    // comparison.
    if (got.ok()) return "(no error)";
    EXPECT_EQ(got.error().kind(), VuqError::Kind::InvalidQuery);
    return got.error().message();
  }
};
TYPED_TEST_SUITE(DriverTest, ::vuqra::graph::graph_testing::GraphEngines);

TYPED_TEST(DriverTest, MatchesComeDepthFirstInExpansionOrder) {
  const NodeId a = this->node("A");
  const NodeId b1 = this->node("B");
  const NodeId b2 = this->node("B");
  const NodeId c1 = this->node("C");
  const NodeId c2 = this->node("C");
  const NodeId c3 = this->node("C");
  // Edges are added in the reverse of node order, b2 before b1 and c2 before c1. The expected rows
  // still go by node order, so neighbours must come sorted by id and not by the time their edge
  // was added. All rows under b1 come before those under b2.
  this->edge(a, "T", b2);
  this->edge(a, "T", b1);
  this->edge(b1, "T", c2);
  this->edge(b1, "T", c1);
  this->edge(b2, "T", c3);
  EXPECT_EQ(this->rows("MATCH (x:A)-[:T]->(y)-[:T]->(z) RETURN id(y), id(z)"),
            (Rows{{I(b1), I(c1)}, {I(b1), I(c2)}, {I(b2), I(c3)}}));
  // Anchored at z by its id: the walk runs backward, so rows follow from z's side.
  EXPECT_EQ(this->rows("MATCH (x:A)-[:T]->(y)-[:T]->(z) WHERE id(z) = " + std::to_string(c3.value) +
                       " RETURN id(x), id(y)"),
            (Rows{{I(a), I(b2)}}));
}

TYPED_TEST(DriverTest, HopRangesListTheirEdgesInPatternOrderFromEitherAnchor) {
  // n1 -e1-> n2 -e2-> n3 -e3-> n4. An id hint anchors the search at one end or the other (or
  // in the middle), so a relationship is walked forward or backward; the list is the same.
  const NodeId n1 = this->node("N");
  const NodeId n2 = this->node("N");
  const NodeId n3 = this->node("N");
  const NodeId n4 = this->node("N");
  const EdgeId e1 = this->edge(n1, "t", n2);
  const EdgeId e2 = this->edge(n2, "t", n3);
  const EdgeId e3 = this->edge(n3, "t", n4);
  const auto id = [](NodeId n) { return std::to_string(n.value); };
  // With no direction given, both ends can match, and the hint then decides which is which: when y
  // is n1, x is n3, and the list read from x is e2, e1. In the middle case s has a single match
  // from n3, namely e3, so the open range still yields one row.
  const std::vector<std::pair<std::string, std::vector<EdgeId>>> cases = {
      {"MATCH (x)-[r*2]->(y) WHERE id(x) = " + id(n1) + " RETURN r", {e1, e2}},
      {"MATCH (x)-[r*2]->(y) WHERE id(y) = " + id(n3) + " RETURN r", {e1, e2}},
      {"MATCH (x)-[r*3]->(y) WHERE id(x) = " + id(n1) + " RETURN r", {e1, e2, e3}},
      {"MATCH (x)-[r*3]->(y) WHERE id(y) = " + id(n4) + " RETURN r", {e1, e2, e3}},
      // Written right to left: the list starts at the left node, the edges' targets.
      {"MATCH (y)<-[r*3]-(x) WHERE id(y) = " + id(n4) + " RETURN r", {e3, e2, e1}},
      {"MATCH (y)<-[r*3]-(x) WHERE id(x) = " + id(n1) + " RETURN r", {e3, e2, e1}},
      {"MATCH (x)-[r*2]-(y) WHERE id(x) = " + id(n1) + " RETURN r", {e1, e2}},
      {"MATCH (x)-[r*2]-(y) WHERE id(y) = " + id(n1) + " RETURN r", {e2, e1}},
      // Anchored in the middle: the left relationship backward, the right one forward.
      {"MATCH (x)-[r*2]->(m)-[s*1..]->(y) WHERE id(m) = " + id(n3) + " RETURN r", {e1, e2}},
      {"MATCH (x)-[r*1]->(m)-[s*2]->(y) WHERE id(y) = " + id(n4) + " RETURN s", {e2, e3}},
  };
  for (const auto& [text, want] : cases) {
    for (int round = 0; round < 2; ++round) {  // from storage, then from the flat form
      const Rows got = this->rows(text);
      // Stops here on a wrong count, because the next line reads the first cell.
      ASSERT_EQ(got.size(), 1u) << text;
      EXPECT_EQ(edge_ids(got[0][0]), want) << text;
    }
  }
}

TYPED_TEST(DriverTest, PropertyIndexHintMovesTheAnchor) {
  // Row order reveals the anchor: by City order from a, by Person id order from b.
  const NodeId c1 = this->node("City");
  const NodeId c2 = this->node("City");
  const NodeId p1 = this->node("Person", {{"name", "x"}, {"addr", PropValue::Map{{"city", "x"}}}});
  const NodeId p2 = this->node("Person", {{"name", "x"}, {"addr", PropValue::Map{{"city", "x"}}}});
  // The edges cross, c1 to p2 and c2 to p1, so City order and Person order give opposite rows.
  // Without the crossing both anchors would print the same result and the test could not tell them
  // apart.
  this->edge(c1, "IN", p2);
  this->edge(c2, "IN", p1);
  const Rows from_a = {{I(c1), I(p2)}, {I(c2), I(p1)}};
  const Rows from_b = {{I(c2), I(p1)}, {I(c1), I(p2)}};
  const char* inline_map = "MATCH (a:City)-->(b:Person {name: 'x'}) RETURN id(a), id(b)";
  const char* where = "MATCH (a:City)-->(b:Person) WHERE b.name = 'x' RETURN id(a), id(b)";
  const char* two_segments =
      "MATCH (a:City)-->(b:Person) WHERE b.addr.city = 'x' RETURN id(a), id(b)";
  const char* unlabeled = "MATCH (a:City)-->(b {name: 'x'}) RETURN id(a), id(b)";
  // No index exists yet, so both spellings of the filter start at the City side.
  EXPECT_EQ(this->rows(inline_map), from_a);
  EXPECT_EQ(this->rows(where), from_a);
  this->index("Person", "name");
  EXPECT_EQ(this->rows(inline_map), from_b);
  EXPECT_EQ(this->rows(where), from_b);
  // These two keep starting at a: the index covers name on Person, while one query filters on
  // addr.city and the other gives b no label to look the index up by.
  EXPECT_EQ(this->rows(two_segments), from_a);
  EXPECT_EQ(this->rows(unlabeled), from_a);
}

TYPED_TEST(DriverTest, AnIndexNeverChangesWhichNodesMatch) {
  // A hint the index cannot hold (Float, Null) must not narrow the candidates to exact copies of
  // its value: WHERE and inline maps count 1.0 equal to 1, and WHERE a missing property null.
  const NodeId one_int = this->node("Person", {{"x", PropValue(int64_t{1})}});
  const NodeId one_float = this->node("Person", {{"x", PropValue(1.0)}});
  const NodeId stored_null = this->node("Person", {{"x", PropValue()}});
  const NodeId missing = this->node("Person");
  // 1.0 has to find the Int and the Float alike. In WHERE, a comparison with null finds the node
  // that stores null and also the one without x.
  const std::vector<std::pair<const char*, Rows>> cases = {
      {"MATCH (n:Person) WHERE n.x = 1.0 RETURN id(n)", {{I(one_int)}, {I(one_float)}}},
      {"MATCH (n:Person {x: 1.0}) RETURN id(n)", {{I(one_int)}, {I(one_float)}}},
      {"MATCH (n:Person) WHERE n.x = null RETURN id(n)", {{I(stored_null)}, {I(missing)}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(this->rows(text), want) << text;
  // The first pass, without an index, sets the reference; the same expected rows are then asked of
  // the indexed lookup.
  this->index("Person", "x");
  for (const auto& [text, want] : cases) EXPECT_EQ(this->rows(text), want) << text << " (indexed)";
}

TYPED_TEST(DriverTest, AnIndexedIntFindsTheEqualFloatAsTheWalkDoes) {
  // a -k-> int_one (x: 1), a -k-> float_one (x: 1.0); the last two hold numbers no other kind
  // equals. Anchored at p the lookup answers; anchored at a (id hint) the walk and node test do.
  const NodeId a = this->node("Q");
  const NodeId int_one = this->node("P", {{"x", PropValue(int64_t{1})}});
  const NodeId float_one = this->node("P", {{"x", PropValue(1.0)}});
  // Returned by none of the queries: it would show up under x: 0 if a lookup cut the fraction off.
  const NodeId half = this->node("P", {{"x", PropValue(0.5)}});
  const NodeId text = this->node("P", {{"x", PropValue("1")}});
  // Negative zero equals 0 but has a different bit pattern from 0.0, so a lookup by exact bits
  // would miss it for x: 0.
  const NodeId zero = this->node("P", {{"x", PropValue(-0.0)}});
  for (const NodeId p : {int_one, float_one, half, text, zero}) this->edge(a, "k", p);
  const std::string by_a = " WHERE id(a) = " + std::to_string(a.value);
  const Rows ones = {{I(int_one)}, {I(float_one)}};
  // Most filters come with and without the hint on a, so the same rows are asked for from both
  // ends of the pattern. The string '1' must find the text node only, and the number 1 must not
  // find it.
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"MATCH (a)-[:k]->(p:P {x: 1}) RETURN id(p)", ones},
      {"MATCH (a)-[:k]->(p:P {x: 1})" + by_a + " RETURN id(p)", ones},
      {"MATCH (a)-[:k]->(p:P) WHERE p.x = 1 RETURN id(p)", ones},
      {"MATCH (a)-[:k]->(p:P) WHERE p.x = 1 AND id(a) = " + std::to_string(a.value) +
           " RETURN id(p)",
       ones},
      {"MATCH (a)-[:k]->(p:P {x: 1.0}) RETURN id(p)", ones},
      {"MATCH (a)-[:k]->(p:P {x: 0}) RETURN id(p)", {{I(zero)}}},
      {"MATCH (a)-[:k]->(p:P {x: '1'}) RETURN id(p)", {{I(text)}}},
      {"MATCH (p:P {x: 1}) RETURN id(p)", ones},
  };
  const auto check = [&](std::string_view how) {
    for (const auto& [query, want] : cases) {
      // From storage, then from the flat form a later read of the same state builds.
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(this->rows(query), want) << query << how;
      }
      // In a write transaction whose pending node keeps it on the storage road.
      typename TestFixture::WTx tx = this->begin_write();
      // The pending node has another label and no edges, so it fits none of the patterns and the
      // expected rows stay as they were. The transaction is not committed, so later rounds do not
      // see the node either.
      ok(::vuqra::graph::create_node_in(tx, "Other", {}));
      EXPECT_EQ(ok(run_graph_query(tx, query, {})).rows, want) << query << how << " (pending)";
    }
  };
  check("");
  this->index("P", "x");
  check(" (indexed)");
}

TYPED_TEST(DriverTest, CommentsNameAndSortAsWithoutThem) {
  // Stored out of order, so a lost ORDER BY or DESC changes the rows.
  for (const int64_t x : {3, 1, 2}) this->node("N", {{"x", PropValue(x)}});
  // A column without an alias is named after its text in the query, so a comment next to it must
  // not end up in the name. A line comment ends at the newline: in the two-line case ORDER BY must
  // still take effect.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH (n) RETURN n.x AS i ORDER BY i // note", "MATCH (n) RETURN n.x AS i ORDER BY i"},
      {"MATCH (n) RETURN n.x AS i ORDER BY i /* note */ DESC",
       "MATCH (n) RETURN n.x AS i ORDER BY i DESC"},
      {"MATCH (n) RETURN n.x // note", "MATCH (n) RETURN n.x"},
      {"MATCH (n) RETURN n.x /* a */, id(n) /* b */ ORDER BY n.x /* c */ DESC LIMIT 2",
       "MATCH (n) RETURN n.x, id(n) ORDER BY n.x DESC LIMIT 2"},
      {"MATCH (n) RETURN n.x // a\nORDER BY n.x // b\n", "MATCH (n) RETURN n.x ORDER BY n.x"},
      {"MATCH (n) RETURN count(*) /* a */ AS c /* b */ ORDER BY c // c",
       "MATCH (n) RETURN count(*) AS c ORDER BY c"},
  };
  for (const auto& [commented, plain] : cases) {
    const QueryResult got = ok(this->query(commented));
    const QueryResult want = ok(this->query(plain));
    EXPECT_EQ(got.columns, want.columns) << commented;
    EXPECT_EQ(got.rows, want.rows) << commented;
  }
}

TYPED_TEST(DriverTest, RepeatedNodeVariablesAndSelfLoops) {
  const NodeId a = this->node("N");
  const NodeId b = this->node("N");
  const EdgeId loop = this->edge(a, "T", a);
  this->edge(a, "T", b);
  this->edge(b, "T", a);
  // Using x twice demands the same node at both ends, which only the edge from a to itself
  // satisfies; the edges between a and b drop out.
  const Rows loops = this->rows("MATCH (x)-[r]->(x) RETURN r");
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(edge_ids(loops[0][0]), std::vector<EdgeId>{loop});
  // A round trip back to the first node; the self-loop alone cannot be used twice.
  EXPECT_EQ(this->rows("MATCH (x)-[:T]->(y)-[:T]->(x) WHERE id(x) <> id(y) RETURN id(x), id(y)"),
            (Rows{{I(a), I(b)}, {I(b), I(a)}}));
}

TYPED_TEST(DriverTest, ZeroHopsAndWhatRelationshipVariablesBind) {
  const NodeId a = this->node("N");
  const NodeId b = this->node("N");
  const EdgeId e = this->edge(a, "T", b);
  // Three rows: a with zero hops, a to b over e, and b with zero hops. b has no outgoing edge, so
  // it adds nothing more. Zero hops bind r to an empty list and not to null.
  const Rows zero = this->rows("MATCH (x)-[r*0..1]->(y) RETURN id(x), id(y), r");
  ASSERT_EQ(zero.size(), 3u);
  EXPECT_EQ(zero[0], (std::vector<PropValue>{I(a), I(a), PropValue(PropValue::List{})}));
  EXPECT_EQ(zero[1][1], I(b));
  EXPECT_EQ(edge_ids(zero[1][2]), std::vector<EdgeId>{e});
  ASSERT_NE(zero[1][2].as_list(), nullptr);
  EXPECT_EQ(zero[2], (std::vector<PropValue>{I(b), I(b), PropValue(PropValue::List{})}));
  // A range binds a list even when it is exactly one hop long, while plain [r] below binds the
  // edge map itself.
  const Rows one = this->rows("MATCH (x)-[r*1]->(y) RETURN r");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NE(one[0][0].as_list(), nullptr);
  const Rows single = this->rows("MATCH (x)-[r]->(y) RETURN r");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_NE(single[0][0].as_map(), nullptr);
}

TYPED_TEST(DriverTest, EarlyStopEndsTheSearchAtTheThreshold) {
  // The third node's IN has no list on its right: a search that reaches it fails.
  for (int i = 0; i < 2; ++i) {
    // Here x is in its own list, so the first two nodes match.
    this->node("P", {{"x", I(i)}, {"l", PropValue::List{I(i)}}});
  }
  this->node("P", {{"x", I(2)}, {"l", "not a list"}});
  const std::string match = "MATCH (n:P) WHERE n.x IN n.l RETURN ";
  const std::string fails = "IN needs a list on its right";
  struct Case {
    std::string tail;
    std::string error;  // empty: succeeds with `rows` rows
    size_t rows;
  };
  // The search may stop after SKIP plus LIMIT matches: 1 + 1 needs two and never reaches the third
  // node, 2 + 1 needs three and fails on it. Ordering, DISTINCT and aggregates run the search to
  // its end, so a LIMIT of 1 does not spare them the error.
  const std::vector<Case> cases = {
      {"n.x LIMIT 2", "", 2},
      {"n.x LIMIT 0", "", 0},
      {"n.x SKIP 1 LIMIT 1", "", 1},
      {"n.x SKIP 2 LIMIT 1", fails, 0},
      {"n.x LIMIT 3", fails, 0},
      {"n.x", fails, 0},
      {"n.x ORDER BY n.x LIMIT 1", fails, 0},
      {"DISTINCT n.x LIMIT 1", fails, 0},
      {"count(*) LIMIT 1", fails, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    if (c.error.empty()) {
      EXPECT_EQ(this->rows(match + c.tail).size(), c.rows);
    } else {
      EXPECT_EQ(this->error(match + c.tail), c.error);
    }
  }
}

TYPED_TEST(DriverTest, ComparisonsWithTheLeastIntHoweverWritten) {
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
  for (const int64_t x : {kLeast, kLeast + 1, int64_t{0}}) this->node("N", {{"x", I(x)}});
  // Without blanks, '<' and '-' run together as the '<-' of a pattern arrow, and must still mean
  // less than a negative number. Nothing lies below the least Int, so its comparisons give no rows
  // and NOT gives all three. Against -9223372036854775807 only the least Int is smaller, as the
  // second node equals the bound.
  const std::vector<std::pair<const char*, Rows>> cases = {
      {"MATCH (n:N) WHERE n.x<-9223372036854775808 RETURN n.x", {}},
      {"MATCH (n:N) WHERE n.x < -9223372036854775808 RETURN n.x", {}},
      {"MATCH (n:N) WHERE NOT n.x<-9223372036854775808 RETURN n.x",
       {{I(kLeast)}, {I(kLeast + 1)}, {I(0)}}},
      {"MATCH (n:N) WHERE n.x<-9223372036854775807 RETURN n.x", {{I(kLeast)}}},
      {"MATCH (n:N) WHERE n.x <- 9223372036854775807 RETURN n.x", {{I(kLeast)}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(this->rows(text), want) << text;
  // The arrow already brings one minus, so the written one is a second, and the digits are 2^63,
  // one more than the largest Int. The position is that of the digits, column 27.
  EXPECT_EQ(this->error("MATCH (n:N) WHERE n.x <- -9223372036854775808 RETURN n.x"),
            "integer 9223372036854775808 is out of range (at line 1, column 27)");
}

TYPED_TEST(DriverTest, WhereErrorsOnlyOnACompleteMatch) {
  const char* text = "MATCH (n) WHERE n.x IN 3 RETURN n";
  // With an empty store nothing matches, so the faulty IN is not evaluated and the query succeeds
  // with no rows.
  EXPECT_EQ(this->rows(text), Rows{});
  // This node has no x, and the right side of IN is still checked.
  this->node("P");
  EXPECT_EQ(this->error(text), "IN needs a list on its right");
}

TYPED_TEST(DriverTest, BindingErrorsComeBeforeAnyRead) {
  this->node("P", {{"age", I(1)}});
  struct Case {
    const char* text;
    std::string message;
  };
  // Queries with two faults fix the order of binding: the node map before the relationship map,
  // and SKIP before LIMIT. 1.0 is refused although it equals 1, because a count has to be an Int.
  const std::vector<Case> cases = {
      {"MATCH (n {age: $a})-[r {w: $b}]->(m) RETURN n", "named parameter 'a' is not bound"},
      {"MATCH (n)-[r {w: $b}]->(m) RETURN n", "named parameter 'b' is not bound"},
      {"MATCH (n) RETURN n SKIP $s LIMIT $l", "named parameter 's' is not bound"},
      {"MATCH (n) RETURN n LIMIT $l", "named parameter 'l' is not bound"},
      {"MATCH (n) RETURN n LIMIT -1", "LIMIT must be a non-negative integer, got Int(-1)"},
      {"MATCH (n) RETURN n SKIP 1.0 LIMIT -1",
       "SKIP must be a non-negative integer, got " + PropValue(1.0).debug()},
      {"MATCH (n) RETURN n LIMIT null",
       "LIMIT must be a non-negative integer, got " + PropValue().debug()},
      {"MATCH (n) WHERE n.x = $missing RETURN n", "named parameter 'missing' is not bound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Parsing happens outside the counted transaction, so the failure below comes from execute
    // alone.
    const MatchQuery query = ok(parse(c.text));
    typename TestFixture::WTx inner = this->begin_write();
    CountingTx<typename TestFixture::WTx> tx(inner);
    const Params params;
    const Result<QueryResult> got = execute(tx, query, params);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), VuqError::Kind::InvalidQuery);
    EXPECT_EQ(got.error().message(), c.message);
    // The store holds a node that some of these patterns could read, so zero reads shows that
    // binding came first.
    EXPECT_EQ(tx.total_gets() + tx.scans, 0);
  }
}

TYPED_TEST(DriverTest, ParametersOfLimitAndInlineMaps) {
  // The ages are 0, 1, 0, 1, 0, so a filter on 1 counts two nodes.
  for (int i = 0; i < 5; ++i) this->node("P", {{"age", I(i % 2)}});
  Params params;
  params.named["n"] = I(3);
  params.named["a"] = I(1);
  EXPECT_EQ(this->rows("MATCH (n:P) RETURN n.age LIMIT $n", params).size(), 3u);
  EXPECT_EQ(this->rows("MATCH (n:P {age: $a}) RETURN count(*)", params), (Rows{{I(2)}}));
  // A bound parameter is held to the same rule as a literal: 3.0, a negative Int and null are
  // refused, and the message shows the value.
  for (const PropValue& bad : {PropValue(3.0), I(-1), PropValue()}) {
    SCOPED_TRACE(bad.debug());
    Params with_bad;
    with_bad.named["n"] = bad;
    EXPECT_EQ(this->error("MATCH (n:P) RETURN n LIMIT $n", with_bad),
              "LIMIT must be a non-negative integer, got " + bad.debug());
  }
}

TYPED_TEST(DriverTest, AggregatesAndOrderingOverAStore) {
  this->node("P", {{"city", "b"}, {"age", I(30)}});
  this->node("P", {{"city", "a"}, {"age", I(20)}});
  this->node("P", {{"city", "b"}, {"age", I(40)}});
  this->node("Q", {{"city", "c"}});
  // Groups come in the order in which they are first met, so b precedes a. Its ages 30 and 40 sum
  // to 70.
  EXPECT_EQ(this->rows("MATCH (n:P) RETURN n.city, count(*) AS c, sum(n.age)"),
            (Rows{{"b", I(2), I(70)}, {"a", I(1), I(20)}}));
  // An aggregate without a grouping column gives one row even when nothing matches.
  EXPECT_EQ(this->rows("MATCH (n:Nobody) RETURN count(*)"), (Rows{{I(0)}}));
  // The distinct cities in falling order are c, b, a; SKIP then drops c, so it is applied after
  // sorting and removing duplicates.
  EXPECT_EQ(this->rows("MATCH (n) RETURN DISTINCT n.city ORDER BY n.city DESC SKIP 1"),
            (Rows{{"b"}, {"a"}}));
  const QueryResult all = ok(this->query("MATCH (n:Q) RETURN *"));
  EXPECT_EQ(all.columns, std::vector<std::string>{"n"});
  EXPECT_EQ(all.affected, 0u);
}

TYPED_TEST(DriverTest, WriteTransactionSeesItsPendingWrites) {
  this->node("P", {{"name", "committed"}});
  typename TestFixture::WTx tx = this->begin_write();
  ok(::vuqra::graph::create_node_in(tx, "P", {{"name", "pending"}}));
  EXPECT_EQ(ok(run_graph_query(tx, "MATCH (n:P) RETURN n.name", {})).rows,
            (Rows{{"committed"}, {"pending"}}));
  // The write transaction is still open and uncommitted, so a separate read must not see its node.
  EXPECT_EQ(this->rows("MATCH (n:P) RETURN n.name"), (Rows{{"committed"}}));
}

TYPED_TEST(DriverTest, ParseErrorComesBackBeforeAnyRead) {
  typename TestFixture::WTx inner = this->begin_write();
  CountingTx<typename TestFixture::WTx> tx(inner);
  // The node pattern is never closed, so parsing fails before execution starts.
  const Result<QueryResult> got = run_graph_query(tx, "MATCH (n RETURN n", {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), VuqError::Kind::InvalidQuery);
  // Only the start of the position is checked, which leaves the wording and the exact column free
  // to change.
  EXPECT_NE(got.error().message().find("(at line 1, column"), std::string::npos);
  EXPECT_EQ(tx.total_gets() + tx.scans, 0);
}

}  // namespace
}  // namespace vuqra::lang::graph
