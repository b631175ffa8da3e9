// ORDER BY with LIMIT over a lone node pattern (where candidates that cannot enter the kept rows
// are passed over) against the same query without LIMIT, ordered and paged here: seeded values of
// mixed kinds with many ties, on both engines, read from storage and from the flat form. Also the
// projection's key table on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/graph/ops.h"
#include "core/lang/graph/eval.h"
#include "core/lang/graph/key_table.h"
#include "core/lang/graph/project.h"
#include "core/lang/graph/query_test_util.h"
#include "core/lang/graph/view_graph.h"

namespace vuqra::lang::graph {
namespace {

using ::vuqra::graph::graph_testing::ok;
using Rows = std::vector<std::vector<PropValue>>;

std::string show(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (const PropValue& v : row) out += v.debug() + " ";
    out += "\n";
  }
  return out;
}

template <typename Engine>
class TopRowsTest : public GraphQueryTest<Engine> {
 protected:
  using typename GraphQueryTest<Engine>::WTx;
  using typename GraphQueryTest<Engine>::RTx;

  // A value of x drawn from a few of each kind, so that ties are common.
  static PropValue mixed(std::mt19937_64& rng) {
    switch (rng() % 8) {
      case 0:
        return PropValue(static_cast<double>(rng() % 5));
      case 1:
        return PropValue(-0.0);
      case 2:
        return PropValue(std::numeric_limits<double>::quiet_NaN());
      case 3:
        return PropValue(std::string(1, static_cast<char>('a' + rng() % 3)));
      case 4:
        return PropValue();
      default:
        return PropValue(static_cast<int64_t>(rng() % 7) - 3);
    }
  }

  void fill(uint64_t seed) {
    std::mt19937_64 rng(seed);
    ok(this->write([&](WTx& tx) -> Status {
      std::vector<NodeId> made;
      for (int i = 0; i < 120; ++i) {
        PropValue::Map props;
        if (rng() % 6 != 0) props.emplace("x", mixed(rng));
        props.emplace("y", PropValue(static_cast<int64_t>(rng() % 4)));
        VUQ_ASSIGN_OR_RETURN(const NodeId id,
                             ::vuqra::graph::create_node_in(tx, rng() % 4 == 0 ? "Q" : "P",
                                                            std::move(props)));
        made.push_back(id);
      }
      // Some edges, so that every engine keeps the adjacency trees the flat form is built from.
      for (size_t i = 1; i < made.size(); i += 3) {
        VUQ_ASSIGN_OR_RETURN(const EdgeId edge,
                             ::vuqra::graph::create_edge_in(tx, made[i - 1], "E", made[i], {}));
        static_cast<void>(edge);
      }
      return ok_status();
    }));
  }

  Rows rows(const std::string& text) {
    return ok(this->read([&](RTx& tx) { return run_graph_query(tx, text, Params{}); })).rows;
  }
};
TYPED_TEST_SUITE(TopRowsTest, ::vuqra::graph::graph_testing::GraphEngines);

TYPED_TEST(TopRowsTest, AgreesWithTheWholeOrderPaged) {
  struct Case {
    const char* query;  // ends where " SKIP s LIMIT n" is appended
  };
  const Case cases[] = {
      {"MATCH (a:P) RETURN id(a), a.x ORDER BY a.x DESC"},
      {"MATCH (a:P) RETURN id(a), a.x ORDER BY a.x"},
      {"MATCH (a:P) RETURN a.x, id(a) ORDER BY a.x, id(a) DESC"},
      {"MATCH (a:P) RETURN id(a) AS i ORDER BY a.y DESC, a.x"},
      {"MATCH (a) RETURN a.y, a.x ORDER BY a.y, a.x DESC"},
      {"MATCH (a:Q) RETURN a.x ORDER BY id(a) DESC"},
      {"MATCH (a:P) RETURN id(a), a.missing ORDER BY a.missing"},
  };
  const std::pair<int, int> pages[] = {{0, 10}, {0, 1}, {3, 5}, {0, 0}, {7, 200}, {500, 3}};
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    this->fill(seed);
    for (const Case& c : cases) {
      // Unlimited, the projection keeps and sorts every row: the plain order to page here.
      const Rows all = this->rows(c.query);
      for (const auto& [skip, limit] : pages) {
        const std::string text =
            std::string(c.query) + " SKIP " + std::to_string(skip) + " LIMIT " + std::to_string(limit);
        SCOPED_TRACE(text + " seed " + std::to_string(seed));
        Rows want;
        for (size_t i = static_cast<size_t>(skip);
             i < all.size() && i < static_cast<size_t>(skip + limit); ++i) {
          want.push_back(all[i]);
        }
        // Later reads of the same state answer from the flat form.
        for (int round = 0; round < 3; ++round) EXPECT_EQ(show(this->rows(text)), show(want));
      }
    }
  }
}

TEST(KeyTable, KeepsTheFirstValueOfEachKeyThroughGrowth) {
  KeyTable table;
  std::map<std::string, size_t> model;
  const auto key_of = [](size_t i) {
    // Runs of 'k' repeat (the empty key among them); the rest are distinct.
    return i % 7 == 0 ? std::string(i % 50, 'k') : "key" + std::to_string(i);
  };
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < 5000; ++i) {
      const std::string key = key_of(i);
      EXPECT_EQ(table.insert(key, i + round), model.emplace(key, i).second) << key;
    }
  }
  EXPECT_EQ(table.size(), model.size());
  for (const auto& [key, value] : model) {
    const size_t* found = table.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, value) << key;
  }
  EXPECT_EQ(table.find("absent"), nullptr);
  EXPECT_EQ(table.find(std::string("key1\0", 5)), nullptr);
}

}  // namespace
}  // namespace vuqra::lang::graph
