// The property-index set kept per committed state: every change of the registry is seen by the
// next query, whichever set an earlier query left behind, and a write transaction sees its own
// pending registration.
#include "core/lang/graph/index_set_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/graph/registry.h"
#include "core/lang/graph/query_test_util.h"

namespace vuqra::lang::graph {
namespace {

using ::vuqra::graph::graph_testing::ok;

template <typename Engine>
class IndexSetCacheTest : public GraphQueryTest<Engine> {
 protected:
  using typename GraphQueryTest<Engine>::RTx;
  using typename GraphQueryTest<Engine>::WTx;

  IndexSet committed() {
    return *ok(this->read([](RTx& tx) { return property_index_set(tx); }));
  }
};
TYPED_TEST_SUITE(IndexSetCacheTest, ::vuqra::graph::graph_testing::GraphEngines);

TYPED_TEST(IndexSetCacheTest, EveryRegistryChangeIsSeenByTheNextRead) {
  using Pair = std::pair<std::string, std::string>;
  this->node("A", {{"x", PropValue(int64_t{1})}});
  EXPECT_EQ(this->committed(), IndexSet{});
  EXPECT_EQ(this->committed(), IndexSet{});  // read twice: the kept set serves it
  this->index("A", "x");
  EXPECT_EQ(this->committed(), (IndexSet{Pair{"A", "x"}}));
  this->index("B", "y");
  EXPECT_EQ(this->committed(), (IndexSet{Pair{"A", "x"}, Pair{"B", "y"}}));
  ok(this->write([](typename TestFixture::WTx& tx) {
    return ::vuqra::graph::drop_property_index_in(tx, "A", "x");
  }));
  EXPECT_EQ(this->committed(), (IndexSet{Pair{"B", "y"}}));

  // Pending writes to the registry are read, not a kept set.
  typename TestFixture::WTx tx = this->begin_write();
  ok(::vuqra::graph::create_property_index_in(tx, "C", "z"));
  EXPECT_EQ(*ok(property_index_set(tx)),
            (IndexSet{Pair{"B", "y"}, Pair{"C", "z"}}));
  EXPECT_EQ(this->committed(), (IndexSet{Pair{"B", "y"}}));
}

}  // namespace
}  // namespace vuqra::lang::graph
