/*
 * Checks the planning of a graph search on plain values, with no transaction or storage behind it.
 * Most tests parse a query text and pass the result to one planning function; the anchor tests
 * first bind inline maps and WHERE equalities, since the choice is made on bound values. The step
 * order is checked from bare numbers, and the last test builds a finished search entry by hand to
 * see which bindings it yields. Tests share no state, so each table row stands alone.
 */
#include "core/lang/graph/plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_test_util.h"
#include "core/lang/graph/parse.h"

namespace vuqra::lang::graph {
namespace {

using ::vuqra::graph::graph_testing::ok;

// Prepares the inputs of choose_anchor as execute_rows does, but takes the index set from the
// caller instead of reading it from a transaction. A parse or binding failure surfaces through ok
// rather than as an anchor.
Anchor anchor_of(std::string_view text, const IndexSet& indexes, const Params& params = {}) {
  const MatchQuery query = ok(parse(text));
  const std::vector<BoundProps> props = ok(bind_inline_maps(query.nodes, params));
  const auto hints = ok(top_level_equalities(query.where_cond, params));
  return choose_anchor(query, props, hints, indexes);
}

TEST(PlanTest, AnchorChoice) {
  // One indexed pair is enough to separate the cases: a position gets a property hint only if both
  // its label and its property match these bytes, so the rows with `NAME` and `person` fall back
  // to a plain label score.
  const IndexSet person_name{{"Person", "name"}};
  struct Case {
    const char* text;
    size_t pos;
    std::optional<PropValue> id_hint;
    std::optional<std::string> prop_hint;  // the hint's property name; its value is always 'x'
  };
  // Several rows put the expected node at position 1, so that a choice falling back to the lowest
  // position would fail them. With id(n) = 1 AND id(n) = 2 the hint is 2, because equalities
  // arrive last written first; under OR neither side has to hold, so there is no hint.
  const std::vector<Case> cases = {
      {"MATCH (a:Person)-[:KNOWS]->(b:City) RETURN a", 0, std::nullopt, std::nullopt},
      {"MATCH (a:Person)-[:KNOWS]->(b) WHERE id(b) = 7 RETURN a", 1, PropValue(int64_t{7}),
       std::nullopt},
      {"MATCH (a:Person)-[:KNOWS]->(b) WHERE 7 = id(b) RETURN a", 1, PropValue(int64_t{7}),
       std::nullopt},
      {"MATCH (a:City)-->(b:Person {name: 'x'}) RETURN a", 1, std::nullopt, "name"},
      {"MATCH (a:City)-->(b:Person) WHERE b.name = 'x' RETURN a", 1, std::nullopt, "name"},
      {"MATCH (a:City)-->(b:Person) WHERE b.addr.city = 'x' RETURN a", 0, std::nullopt,
       std::nullopt},
      {"MATCH (a:City)-->(b:Person {NAME: 'x'}) RETURN a", 0, std::nullopt, std::nullopt},
      {"MATCH (a:City)-->(b:person {name: 'x'}) RETURN a", 0, std::nullopt, std::nullopt},
      {"MATCH (n) WHERE id(n) = 1 AND id(n) = 2 RETURN n", 0, PropValue(int64_t{2}), std::nullopt},
      {"MATCH (n) WHERE id(n) = 1 OR id(n) = 2 RETURN n", 0, std::nullopt, std::nullopt},
      // An id hint of any kind scores highest; the candidates decide what it can name.
      {"MATCH (a:Person)-->(b) WHERE id(b) = 'x' RETURN a", 1, PropValue("x"), std::nullopt},
      // Unlabeled patterns never take a property hint, and lose to a label.
      {"MATCH (a:City)-->(n {name: 'x'}) RETURN a", 0, std::nullopt, std::nullopt},
      {"MATCH (a)-->(n {name: 'x'}) RETURN a", 0, std::nullopt, std::nullopt},
      {"MATCH (a)-->(n:City) RETURN a", 1, std::nullopt, std::nullopt},
      // The id hint keeps the position's property hint beside it.
      {"MATCH (a:City)-->(b:Person {name: 'x'}) WHERE id(b) = 3 RETURN a", 1, PropValue(int64_t{3}),
       "name"},
      // Equal scores: the lowest position wins.
      {"MATCH (a:Person {name: 'x'})-->(b:Person {name: 'x'}) RETURN a", 0, std::nullopt, "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Anchor anchor = anchor_of(c.text, person_name);
    EXPECT_EQ(anchor.pos, c.pos);
    EXPECT_EQ(anchor.id_hint, c.id_hint);
    // Stops this test on a mismatch, because the checks below dereference the anchor's hint
    // whenever the case expects one.
    ASSERT_EQ(anchor.prop_hint.has_value(), c.prop_hint.has_value());
    if (c.prop_hint) {
      EXPECT_EQ(anchor.prop_hint->name, *c.prop_hint);
      EXPECT_EQ(anchor.prop_hint->value, PropValue("x"));
    }
  }
}

TEST(PlanTest, InlineMapHintComesFirstInWrittenOrder) {
  // Both properties are indexed, so the index set cannot decide between them. The candidates are b
  // = 1 and a = 2 from the map and a = 3 from WHERE; b = 1 wins by being written first in the map,
  // although `a` sorts first in the set.
  const IndexSet indexes{{"P", "a"}, {"P", "b"}};
  const Anchor anchor = anchor_of("MATCH (n:P {b: 1, a: 2}) WHERE n.a = 3 RETURN n", indexes);
  ASSERT_TRUE(anchor.prop_hint.has_value());
  EXPECT_EQ(anchor.prop_hint->name, "b");
  EXPECT_EQ(anchor.prop_hint->value, PropValue(int64_t{1}));
  // The bound value of a parameter is the hint.
  Params params;
  params.named["v"] = PropValue("y");
  const Anchor bound = anchor_of("MATCH (n:P {a: $v}) RETURN n", indexes, params);
  ASSERT_TRUE(bound.prop_hint.has_value());
  EXPECT_EQ(bound.prop_hint->value, PropValue("y"));
}

TEST(PlanTest, StepPlanRunsRightThenLeftOfTheAnchor) {
  struct Case {
    size_t anchor;
    size_t rels;
    std::vector<std::pair<size_t, bool>> want;
  };
  // Anchor 1 with 3 relationships has nodes 0 to 3: relationships 1 and 2 run forward to node 3,
  // then relationship 0 runs backward from node 1 to node 0. Anchor 2 with 2 relationships is the
  // last node, so both steps run backward, nearest first.
  const std::vector<Case> cases = {
      {0, 0, {}},
      {0, 2, {{0, true}, {1, true}}},
      {2, 2, {{1, false}, {0, false}}},
      {1, 3, {{1, true}, {2, true}, {0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    std::vector<std::pair<size_t, bool>> got;
    for (const Step& step : step_plan(c.anchor, c.rels)) got.emplace_back(step.rel, step.forward);
    EXPECT_EQ(got, c.want);
  }
  // Relationship 1 joins nodes 1 and 2, so turning the direction swaps source and target.
  EXPECT_EQ(Step({1, true}).source(), 1u);
  EXPECT_EQ(Step({1, true}).target(), 2u);
  EXPECT_EQ(Step({1, false}).source(), 2u);
  EXPECT_EQ(Step({1, false}).target(), 1u);
}

TEST(PlanTest, EarlyStopOnlyForPlainUnorderedLimitedQueries) {
  struct Case {
    const char* text;
    uint64_t skip;
    std::optional<uint64_t> limit;
    std::optional<uint64_t> want;
  };
  // The stop is skip plus limit, since skipped matches must be found too: 3 + 2 gives 5. A limit
  // of 0 stops at 0, which differs from having no limit. The last row would wrap around to 1 if
  // added plainly, and must stay at the maximum instead.
  const std::vector<Case> cases = {
      {"MATCH (n) RETURN n", 0, 2, 2},
      {"MATCH (n) RETURN n", 3, 2, 5},
      {"MATCH (n) RETURN n", 0, 0, 0},
      {"MATCH (n) RETURN n", 0, std::nullopt, std::nullopt},
      {"MATCH (n) RETURN n", 5, std::nullopt, std::nullopt},
      {"MATCH (n) RETURN *", 1, 1, 2},
      {"MATCH (n) RETURN n ORDER BY n.x", 0, 2, std::nullopt},
      {"MATCH (n) RETURN DISTINCT n", 0, 2, std::nullopt},
      {"MATCH (n) RETURN n.x, count(*)", 0, 2, std::nullopt},
      {"MATCH (n) RETURN n", UINT64_MAX, 2, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Skip and limit are passed already bound, which is why the query texts write neither.
    EXPECT_EQ(early_stop_after(ok(parse(c.text)), c.skip, c.limit), c.want);
  }
}

TEST(PlanTest, CompleteEntryBindings) {
  // `a` stands at positions 0 and 2, and the last relationship has no variable, so its edge must
  // not show up in the bindings.
  const MatchQuery query = ok(parse("MATCH (a)-[r]->(b)-[s*1..2]->(a)-->(c) RETURN a"));
  PartialMatch entry;
  entry.node_ids = {NodeId{1}, NodeId{2}, NodeId{1}, NodeId{3}};
  // Each pair is a relationship index and the edges it matched. Relationship 1 has a hop range, so
  // `s` binds a list of edges, while the single hop `r` binds one edge.
  entry.rel_paths = {{0, {EdgeId{10}}}, {1, {EdgeId{11}, EdgeId{12}}}, {2, {EdgeId{13}}}};
  const std::optional<Bindings> bindings = bind_match(query, entry);
  ASSERT_TRUE(bindings.has_value());
  const Bindings want{{"a", bound::Node{NodeId{1}}},
                      {"b", bound::Node{NodeId{2}}},
                      {"c", bound::Node{NodeId{3}}},
                      {"r", bound::Edge{EdgeId{10}}},
                      {"s", bound::Edges{{EdgeId{11}, EdgeId{12}}}}};
  EXPECT_EQ(*bindings, want);
  // `a` at two positions holding different nodes: no match.
  entry.node_ids[2] = NodeId{4};
  EXPECT_FALSE(bind_match(query, entry).has_value());
}

}  // namespace
}  // namespace vuqra::lang::graph
