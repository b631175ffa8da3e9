/*
 * Runs the unweighted and the weighted path search over small graphs built through the fixture,
 * once per storage engine. The unweighted helper hands back a plain optional, so damaged data
 * shows up there as an exception, while the weighted helper keeps its Result so that tests can
 * compare error values. Most cases give both searches the same endpoints and expect the same path.
 * Node id 9 stands for a node that does not exist, since each test using it creates fewer nodes
 * than that.
 */
#include "core/graph/paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/walk_test_util.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;
using Types = std::optional<std::vector<std::string>>;

// Wraps the names in an engaged optional. An empty list is therefore a filter that no edge passes,
// whereas nullopt, the helpers' default, applies no filter.
Types list(std::initializer_list<std::string> types) { return std::vector<std::string>(types); }
using Nodes = std::vector<NodeId>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Each helper call opens its own read through the base fixture, so it sees the edges written by
// the calls before it.
template <typename Engine>
class PathsTest : public graph_testing::WalkTest<Engine> {
 protected:
  using RTx = typename graph_testing::WalkTest<Engine>::RTx;

  std::optional<PathResult> shortest(NodeId s, NodeId t, Direction d = Direction::Out,
                                     Types types = std::nullopt) {
    return this->on_snapshot([&](RTx& tx) { return find_shortest_path_in(tx, s, t, d, types); });
  }
  // Weights are read from the property "w"; default_weight is the cost of an edge whose "w" is
  // absent or not a number.
  Result<std::optional<WeightedPath>> weighted(NodeId s, NodeId t, double default_weight = 1.0,
                                               Direction d = Direction::Out,
                                               Types types = std::nullopt) {
    return this->read(
        [&](RTx& tx) { return find_weighted_path_in(tx, s, t, d, types, "w", default_weight); });
  }
};
TYPED_TEST_SUITE(PathsTest, graph_testing::GraphEngines);

// Values are compared as text, which also lets NaN be checked although it is unequal to itself.
// Very large and very small values must be written out in full: 1e21 becomes a 1 followed by 21
// zeros, and 1e-7 becomes 0.0000001.
TEST(WeightNumberTest, ShortestDecimalWithoutExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{2.0, "2"},
               {0.5, "0.5"},
               {-1.0, "-1"},
               {kInf, "inf"},
               {-kInf, "-inf"},
               {NAN, "NaN"},
               {1e21, "1000000000000000000000"},
               {1e-7, "0.0000001"},
               {0.1, "0.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_weight_number(c.value), c.text);
  }
}

TYPED_TEST(PathsTest, StartEqualToTarget) {
  const NodeId a = this->node();
  // The first step of a path has neither an edge nor a type, because nothing was followed to reach
  // it.
  const PathResult single{{PathStep{a, std::nullopt, std::nullopt}}};
  EXPECT_EQ(this->shortest(a, a), single);
  const std::optional<WeightedPath> w = ok(this->weighted(a, a));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->path, single);
  EXPECT_EQ(w->cost, 0.0);
  // Equal endpoints are not enough for a path: the node has to exist, so both searches give
  // nothing for id 9.
  EXPECT_EQ(this->shortest(NodeId{9}, NodeId{9}), std::nullopt);
  EXPECT_EQ(ok(this->weighted(NodeId{9}, NodeId{9})).has_value(), false);
  // No edge is followed here, so a filter that rejects every edge does not matter.
  EXPECT_EQ(this->shortest(a, a, Direction::Out, list({})), single) << "an empty list still";
}

// The node that reaches the target has every entry read before the path is given, so a broken
// key after the target's entry, in the same tree or in the other one for Both, fails the search.
TYPED_TEST(PathsTest, BrokenEntryBesideTheTargetFailsTheSearch) {
  struct Case {
    const char* name;
    std::string_view tree;
    Direction direction;
  };
  // With Both, the edge from a to b is found in the out tree, yet the damaged key lies in the in
  // tree, so that tree must be read as well.
  for (const Case& c : {Case{"same tree", kAdjOutTree, Direction::Out},
                        Case{"other tree", kAdjInTree, Direction::Both}}) {
    SCOPED_TRACE(c.name);
    // Fresh nodes in each round keep the damaged key of the first round, stored under the earlier
    // a, out of the second search.
    const NodeId a = this->node();
    const NodeId b = this->node();
    this->edge(a, "T", b);
    // Shows that the path is found before the damage, so the later throw can come only from the
    // planted key.
    ASSERT_TRUE(this->shortest(a, b, c.direction).has_value());
    // Claims a 5-byte type, then ends; sorts after a's "T" entries.
    this->put_raw(c.tree, be64(a.value) + std::string{'\x00', '\x05', 'a', 'b'}, "");
    // The helper's return type has no place for an error, so the damage has to surface as
    // std::logic_error.
    EXPECT_THROW(this->shortest(a, b, c.direction), std::logic_error);
  }
}

TYPED_TEST(PathsTest, AbsentEndpointsGiveNoPath) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  this->edge(a, "T", b);
  EXPECT_EQ(this->shortest(NodeId{9}, b), std::nullopt);
  EXPECT_EQ(this->shortest(a, NodeId{9}), std::nullopt);
  EXPECT_FALSE(ok(this->weighted(a, NodeId{9})).has_value());
  EXPECT_FALSE(ok(this->weighted(NodeId{9}, b)).has_value());
}

// Both routes from s to t cost 1 + 1 = 2, and the one through a wins because a was created before
// b and has the lower id. The weights mix integers and floats to show that they add up alike.
TYPED_TEST(PathsTest, WeightedTieGoesToTheLowerId) {
  const NodeId s = this->node();
  const NodeId a = this->node();
  const NodeId b = this->node();
  const NodeId t = this->node();
  const EdgeId sa = this->edge(s, "T", a, {{"w", PropValue(1)}});
  this->edge(s, "T", b, {{"w", PropValue(1)}});
  const EdgeId at = this->edge(a, "T", t, {{"w", PropValue(1.0)}});
  this->edge(b, "T", t, {{"w", PropValue(1)}});
  // The default of 5.0 would give a cost of 10 if the stored weights were ignored.
  const std::optional<WeightedPath> w = ok(this->weighted(s, t, 5.0));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->cost, 2.0);
  EXPECT_EQ(w->path.nodes(), (Nodes{s, a, t}));
  EXPECT_EQ(w->path.edges(), (std::vector<EdgeId>{sa, at}));
  const std::optional<PathResult> p = this->shortest(s, t);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, w->path);
  // A step names the edge that led into its node, so the step for a carries sa, not the edge
  // leaving a.
  EXPECT_EQ(p->steps[1], (PathStep{a, sa, "T"}));
}

// The edges run a to b to c, and the search walks them backwards from c. Each step must still
// report the stored edge id: b is reached over bc and a over ab.
TYPED_TEST(PathsTest, InPathKeepsStoredEdges) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const NodeId c = this->node();
  const EdgeId ab = this->edge(a, "T", b);
  const EdgeId bc = this->edge(b, "T", c);
  const PathResult expected{
      {PathStep{c, std::nullopt, std::nullopt}, PathStep{b, bc, "T"}, PathStep{a, ab, "T"}}};
  EXPECT_EQ(this->shortest(c, a, Direction::In), expected);
  EXPECT_EQ(ok(this->weighted(c, a, 1.0, Direction::In))->path, expected);
  // c has no outgoing edge, so the same endpoints give nothing in this direction, while Both finds
  // the backward route again.
  EXPECT_EQ(this->shortest(c, a, Direction::Out), std::nullopt);
  EXPECT_EQ(this->shortest(c, a, Direction::Both), expected);
}

TYPED_TEST(PathsTest, TypeFilters) {
  const NodeId a = this->node();
  const NodeId b = this->node();
  const NodeId c = this->node();
  this->edge(a, "T", b);
  this->edge(b, "U", c);
  EXPECT_EQ(this->shortest(a, b, Direction::Out, list({})), std::nullopt);
  EXPECT_FALSE(ok(this->weighted(a, b, 1.0, Direction::Out, list({}))).has_value());
  // The filter applies to every hop: "T" leads to b, but the second edge has type "U". The next
  // check allows both types, listed in the opposite order to their use.
  EXPECT_EQ(this->shortest(a, c, Direction::Out, list({"T"})), std::nullopt);
  EXPECT_EQ(this->shortest(a, c, Direction::Out, list({"U", "T"}))->nodes(), (Nodes{a, b, c}));
}

// The default weight is 7, so a cost of 7 means that the stored value was not used. A string "3"
// is not parsed, a bool does not count as a number, and a property under another name is ignored.
TYPED_TEST(PathsTest, WeightKinds) {
  const NodeId s = this->node();
  const NodeId t = this->node();
  const struct {
    const char* name;
    PropertyMap properties;
    double cost;
  } cases[] = {{"int", {{"w", PropValue(3)}}, 3.0},
               {"float", {{"w", PropValue(0.25)}}, 0.25},
               {"str", {{"w", PropValue(std::string("3"))}}, 7.0},
               {"bool", {{"w", PropValue(true)}}, 7.0},
               {"absent", {{"weight", PropValue(3)}}, 7.0},
               {"negative zero", {{"w", PropValue(-0.0)}}, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EdgeId e = this->edge(s, "T", t, c.properties);
    EXPECT_EQ(ok(this->weighted(s, t, 7.0))->cost, c.cost);
    // Without the delete, parallel edges would pile up and the cheapest would win: the 0.25 edge
    // would hide the cost of 7 expected from the string case.
    ok(this->write([&](auto& tx) { return delete_edge_in(tx, e); }));
  }
}

TYPED_TEST(PathsTest, InvalidWeightsFail) {
  const NodeId s = this->node();
  const NodeId a = this->node();
  const NodeId t = this->node();
  this->edge(s, "T", t, {{"w", PropValue(1)}});
  // A region the search examines, even though it leads nowhere cheaper.
  const EdgeId bad = this->edge(s, "T", a, {{"w", PropValue(-1.0)}});
  const Result<std::optional<WeightedPath>> r = this->weighted(s, t);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VuqError::encoding("edge " + std::to_string(bad.value) +
                                          " has invalid weight -1 (must be finite and >= 0)"));
  // The default weight is checked before the endpoints: node 9 does not exist, which would
  // otherwise give an empty success. NAN is a float constant, so the cast keeps all the pairs the
  // same type, as the braced list requires.
  for (const auto& [value, text] : {std::pair{-1.0, "-1"}, std::pair{double(NAN), "NaN"},
                                    std::pair{kInf, "inf"}, std::pair{-0.5, "-0.5"}}) {
    SCOPED_TRACE(text);
    const Result<std::optional<WeightedPath>> d = this->weighted(NodeId{9}, NodeId{9}, value);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(),
              VuqError::encoding(std::string("default edge weight must be finite and >= 0, got ") +
                                 text));
  }
  // -0.0 compares equal to 0, so it is accepted as a default weight.
  EXPECT_TRUE(this->weighted(NodeId{9}, NodeId{9}, -0.0).ok());
}

// Each weight is finite and valid by itself, but their sum overflows to infinity. The target then
// counts as unreached instead of being given an infinite cost, while the single edge to a keeps
// the largest finite double as its cost.
TYPED_TEST(PathsTest, InfiniteSumIsNeverRecorded) {
  const NodeId s = this->node();
  const NodeId a = this->node();
  const NodeId t = this->node();
  const double big = std::numeric_limits<double>::max();
  this->edge(s, "T", a, {{"w", PropValue(big)}});
  this->edge(a, "T", t, {{"w", PropValue(big)}});
  EXPECT_FALSE(ok(this->weighted(s, t)).has_value());
  EXPECT_EQ(ok(this->weighted(s, a))->cost, big);
}

}  // namespace
}  // namespace vuqra::graph
