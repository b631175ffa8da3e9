/*
 * Follows one edge on each storage engine from an id not yet handed out, through creation and a
 * pending delete, to its committed removal, checking that reads see committed state alone.
 */
#include "core/graph/graph_db.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/graph/walk_test_util.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;

template <typename Engine>
class GraphDbTest : public graph_testing::WalkTest<Engine> {};
TYPED_TEST_SUITE(GraphDbTest, graph_testing::GraphEngines);

TYPED_TEST(GraphDbTest, GetEdgeReadsTheLastCommit) {
  const GraphDb<typename TypeParam::Backend> graph(this->db_.storage());
  EXPECT_EQ(ok(graph.get_edge(EdgeId{1})), std::nullopt);
  const NodeId a = this->node();
  const NodeId b = this->node();
  const EdgeId e = this->edge(a, "T", b, {{"x", PropValue(1)}});
  EXPECT_EQ(ok(graph.get_edge(e)), (EdgeRecord{a, b, "T", {{"x", PropValue(1)}}}));
  // The delete stays inside this open transaction until the commit below, so the read in between
  // must still find the edge.
  auto pending = this->begin_write();
  ok(delete_edge_in(pending, e));
  EXPECT_TRUE(ok(graph.get_edge(e)).has_value()) << "an uncommitted delete is not seen";
  ok(std::move(pending).commit());
  EXPECT_EQ(ok(graph.get_edge(e)), std::nullopt);
}

}  // namespace
}  // namespace vuqra::graph
