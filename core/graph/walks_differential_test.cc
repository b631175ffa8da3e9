// Traversal depths, shortest path lengths and lowest costs on seeded random graphs, against a
// plain breadth-first search and Dijkstra over an in-test edge list. Paths are checked for being
// real paths of the right length or cost, not for being one particular path, since ties allow
// several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/paths.h"
#include "core/graph/traversal.h"
#include "core/graph/walk_test_util.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;
using Types = std::optional<std::vector<std::string>>;

// Seeds 0..999, 250 to a test, 50 graphs to a store.
constexpr int kGraphsPerTest = 250;
constexpr int kGraphsPerStore = 50;
constexpr double kUnreached = std::numeric_limits<double>::infinity();
const std::vector<std::string> kTypes{"a", "b", "cc"};
const std::vector<std::string> kLabels{"P", "Q"};

struct ModelEdge {
  uint64_t id;
  uint64_t from;
  uint64_t to;
  std::string type;
  double weight;  // as the search must read it, the default already applied
};

struct Model {
  std::map<uint64_t, std::string> labels;  // present nodes
  std::vector<ModelEdge> edges;
  double default_weight = 1;
  uint64_t first_id = 0;  // the graph's ids, a deleted one included
  uint64_t last_id = 0;

  // (neighbour, edge index) pairs of `node`, in no particular order.
  std::vector<std::pair<uint64_t, size_t>> neighbors(uint64_t node, Direction d,
                                                     const Types& types) const {
    std::vector<std::pair<uint64_t, size_t>> out;
    for (size_t i = 0; i < edges.size(); ++i) {
      const ModelEdge& e = edges[i];
      if (types && std::find(types->begin(), types->end(), e.type) == types->end()) continue;
      if (d != Direction::In && e.from == node) out.emplace_back(e.to, i);
      if (d != Direction::Out && e.to == node) out.emplace_back(e.from, i);
    }
    return out;
  }

  // Hop counts from `start` within `max_depth`; with a label only nodes of that label are
  // entered (the start is exempt).
  std::map<uint64_t, uint32_t> bfs(uint64_t start, Direction d, const Types& types,
                                   const std::optional<std::string>& label,
                                   uint32_t max_depth) const {
    std::map<uint64_t, uint32_t> depth{{start, 0}};
    std::deque<uint64_t> queue{start};
    while (!queue.empty()) {
      const uint64_t u = queue.front();
      queue.pop_front();
      if (depth[u] >= max_depth) continue;
      for (const auto& [v, edge] : neighbors(u, d, types)) {
        if (depth.contains(v)) continue;
        if (label && labels.at(v) != *label) continue;
        depth[v] = depth[u] + 1;
        queue.push_back(v);
      }
    }
    return depth;
  }

  std::map<uint64_t, double> dijkstra(uint64_t start, Direction d, const Types& types) const {
    std::map<uint64_t, double> best{{start, 0}};
    std::set<uint64_t> done;
    while (true) {
      std::optional<uint64_t> next;
      for (const auto& [node, cost] : best) {
        if (!done.contains(node) && (!next || cost < best[*next])) next = node;
      }
      if (!next) return best;
      done.insert(*next);
      for (const auto& [v, edge] : neighbors(*next, d, types)) {
        const double candidate = best[*next] + edges[edge].weight;
        if (candidate == kUnreached) continue;
        if (!best.contains(v) || candidate < best[v]) best[v] = candidate;
      }
    }
  }

  // Whether `step` follows from `previous` over one allowed edge; gives that edge's weight.
  std::optional<double> step_weight(NodeId previous, const PathStep& step, Direction d,
                                    const Types& types) const {
    if (!step.via_edge || !step.edge_type) return std::nullopt;
    for (const ModelEdge& e : edges) {
      if (e.id != step.via_edge->value) continue;
      if (e.type != *step.edge_type) return std::nullopt;
      if (types && std::find(types->begin(), types->end(), e.type) == types->end()) {
        return std::nullopt;
      }
      const bool forward = e.from == previous.value && e.to == step.node.value;
      const bool backward = e.to == previous.value && e.from == step.node.value;
      if ((d != Direction::In && forward) || (d != Direction::Out && backward)) return e.weight;
      return std::nullopt;
    }
    return std::nullopt;
  }

  // The path's total weight when it is a real path from `start` to `target`.
  std::optional<double> path_cost(const PathResult& path, NodeId start, NodeId target, Direction d,
                                  const Types& types) const {
    if (path.steps.empty() || path.steps.front().node != start ||
        path.steps.back().node != target || path.steps.front().via_edge) {
      return std::nullopt;
    }
    double cost = 0;
    for (size_t i = 1; i < path.steps.size(); ++i) {
      const std::optional<double> w = step_weight(path.steps[i - 1].node, path.steps[i], d, types);
      if (!w) return std::nullopt;
      cost += *w;
    }
    return cost;
  }
};

template <typename Engine>
class WalksDifferentialTest : public graph_testing::WalkTest<Engine> {
 protected:
  using RTx = typename graph_testing::WalkTest<Engine>::RTx;
  using WTx = typename graph_testing::WalkTest<Engine>::WTx;

  // A fresh random graph in the store and its model. Weights are halves, so that every sum is
  // exact whatever the order of addition; some are stored as Int, some as Float, some absent or of
  // another kind (the default applies).
  Model build(std::mt19937_64& rng) {
    Model model;
    const double defaults[] = {0, 1, 2.5};
    model.default_weight = defaults[rng() % 3];
    const size_t nodes = 1 + rng() % 24;
    const size_t edges = rng() % (4 * nodes + 1);
    std::vector<NodeInput> node_inputs;
    for (size_t i = 0; i < nodes; ++i) node_inputs.push_back({kLabels[rng() % 2], {}});
    std::vector<EdgeInput> edge_inputs;
    std::vector<double> weights;
    for (size_t i = 0; i < edges; ++i) {
      const double half = static_cast<double>(rng() % 21) / 2;
      PropertyMap props;
      double weight = model.default_weight;
      switch (rng() % 5) {
        case 0:
          props["w"] = PropValue(static_cast<int64_t>(half));
          weight = static_cast<double>(static_cast<int64_t>(half));
          break;
        case 1:
        case 2:
          props["w"] = PropValue(half);
          weight = half;
          break;
        case 3:
          props["w"] = PropValue(std::string("5"));
          break;
        default:
          break;
      }
      weights.push_back(weight);
      edge_inputs.push_back({NodeId{}, kTypes[rng() % kTypes.size()], NodeId{}, std::move(props)});
    }
    const auto ids = ok(this->write([&](WTx& tx) -> Result<std::vector<EdgeId>> {
      VUQ_ASSIGN_OR_RETURN(const std::vector<NodeId> node_ids,
                           create_nodes_bulk_in(tx, node_inputs));
      for (size_t i = 0; i < nodes; ++i) model.labels[node_ids[i].value] = node_inputs[i].label;
      model.first_id = node_ids.front().value;
      model.last_id = node_ids.back().value;
      for (EdgeInput& e : edge_inputs) {
        e.from = node_ids[rng() % nodes];
        e.to = node_ids[rng() % nodes];
      }
      return create_edges_bulk_in(tx, edge_inputs);
    }));
    for (size_t i = 0; i < edges; ++i) {
      model.edges.push_back(ModelEdge{ids[i].value, edge_inputs[i].from.value,
                                      edge_inputs[i].to.value, edge_inputs[i].edge_type,
                                      weights[i]});
    }
    if (nodes > 2 && rng() % 2 == 0) {
      const uint64_t gone = std::next(model.labels.begin(), rng() % nodes)->first;
      ok(this->write([&](WTx& tx) { return delete_node_in(tx, NodeId{gone}); }));
      model.labels.erase(gone);
      std::erase_if(model.edges,
                    [&](const ModelEdge& e) { return e.from == gone || e.to == gone; });
    }
    return model;
  }

  // A node id: mostly one of the graph's, sometimes one never handed out.
  static NodeId pick(const Model& model, std::mt19937_64& rng) {
    if (rng() % 8 == 0) return NodeId{(uint64_t{1} << 40) + rng() % 5};
    return NodeId{model.first_id + rng() % (model.last_id - model.first_id + 1)};
  }
  static Types pick_types(std::mt19937_64& rng) {
    switch (rng() % 4) {
      case 0:
        return std::vector<std::string>{kTypes[rng() % kTypes.size()]};
      case 1:
        return std::vector<std::string>{"cc", "a"};
      default:
        return std::nullopt;
    }
  }

  void check_traversal(const Model& model, std::mt19937_64& rng) {
    const NodeId start = pick(model, rng);
    const auto d = static_cast<Direction>(rng() % 3);
    const Types types = pick_types(rng);
    const std::optional<std::string> label =
        rng() % 3 == 0 ? std::optional<std::string>(kLabels[rng() % 2]) : std::nullopt;
    const uint32_t max_depth = rng() % 4 == 0 ? UINT32_MAX : static_cast<uint32_t>(rng() % 5);
    const std::vector<TraversedNode> hits = this->on_snapshot(
        [&](RTx& tx) { return traverse_in(tx, start, d, types, label, max_depth); });
    const std::map<uint64_t, uint32_t> expected =
        model.bfs(start.value, d, types, label, max_depth);
    std::map<uint64_t, uint32_t> got;
    for (const TraversedNode& hit : hits) {
      ASSERT_TRUE(got.emplace(hit.node.value, hit.depth).second)
          << "node twice: " << hit.node.value;
      if (hit.depth == 0) {
        EXPECT_EQ(hit.node, start);
        continue;
      }
      ASSERT_TRUE(hit.parent && hit.via_edge);
      ASSERT_TRUE(got.contains(hit.parent->value)) << "parent emitted first";
      EXPECT_EQ(got[hit.parent->value] + 1, hit.depth);
      PathStep step{hit.node, hit.via_edge, std::nullopt};
      for (const ModelEdge& e : model.edges) {
        if (e.id == hit.via_edge->value) step.edge_type = e.type;
      }
      EXPECT_TRUE(model.step_weight(*hit.parent, step, d, types)) << "via edge connects";
    }
    EXPECT_EQ(got, expected);
    for (size_t i = 1; i < hits.size(); ++i) EXPECT_LE(hits[i - 1].depth, hits[i].depth);
  }

  void check_paths(const Model& model, std::mt19937_64& rng) {
    const NodeId start = pick(model, rng);
    const NodeId target = rng() % 6 == 0 ? start : pick(model, rng);
    const auto d = static_cast<Direction>(rng() % 3);
    const Types types = pick_types(rng);
    const bool start_present = model.labels.contains(start.value);
    const bool target_present = model.labels.contains(target.value);

    const std::map<uint64_t, uint32_t> hops =
        model.bfs(start.value, d, types, std::nullopt, UINT32_MAX);
    const std::optional<PathResult> shortest = this->on_snapshot(
        [&](RTx& tx) { return find_shortest_path_in(tx, start, target, d, types); });
    const bool reachable = hops.contains(target.value) && target_present && start_present;
    ASSERT_EQ(shortest.has_value(), reachable);
    if (shortest) {
      EXPECT_EQ(shortest->steps.size(), hops.at(target.value) + 1);
      EXPECT_TRUE(model.path_cost(*shortest, start, target, d, types)) << "a real path";
      EXPECT_EQ(shortest->edges().size(), shortest->steps.size() - 1);
    }

    const std::map<uint64_t, double> costs = model.dijkstra(start.value, d, types);
    const std::optional<WeightedPath> weighted = this->on_snapshot([&](RTx& tx) {
      return find_weighted_path_in(tx, start, target, d, types, "w", model.default_weight);
    });
    ASSERT_EQ(weighted.has_value(), reachable);
    if (weighted) {
      EXPECT_EQ(weighted->cost, costs.at(target.value));
      EXPECT_EQ(model.path_cost(weighted->path, start, target, d, types), weighted->cost);
    }
  }

  // Builds the graphs of seeds first_seed.. and checks the walks on each, a fresh store for every
  // kGraphsPerStore of them. A store gets all its graphs before the walks on any of them, so that
  // the walks read one version of it: its adjacency is decoded once, not after every graph's
  // commit. Each graph's checks continue its seed's sequence where its build left it.
  void agree_on_graphs(int first_seed) {
    for (int store_first = first_seed; store_first < first_seed + kGraphsPerTest;
         store_first += kGraphsPerStore) {
      if (store_first != first_seed) {
        this->db_ = Db<typename WalksDifferentialTest::Backend>(this->engine_.open());
      }
      std::vector<std::pair<Model, std::mt19937_64>> graphs;
      for (int graph = store_first; graph < store_first + kGraphsPerStore; ++graph) {
        SCOPED_TRACE("graph seed " + std::to_string(graph));
        std::mt19937_64 rng(static_cast<uint64_t>(graph));
        Model model = build(rng);
        if (this->HasFatalFailure()) return;
        graphs.emplace_back(std::move(model), rng);
      }
      for (size_t i = 0; i < graphs.size(); ++i) {
        SCOPED_TRACE("graph seed " + std::to_string(store_first + static_cast<int>(i)));
        auto& [model, rng] = graphs[i];
        for (int n = 0; n < 4; ++n) {
          check_traversal(model, rng);
          if (this->HasFatalFailure()) return;
        }
        for (int n = 0; n < 6; ++n) {
          check_paths(model, rng);
          if (this->HasFatalFailure()) return;
        }
      }
    }
  }
};

using DifferentialEngines = graph_testing::GraphEngines;
TYPED_TEST_SUITE(WalksDifferentialTest, DifferentialEngines);

// The graphs of a store share it, each in ids of its own: no edge joins two of them.
TYPED_TEST(WalksDifferentialTest, AgreesWithPlainSearchesSeeds0To249) { this->agree_on_graphs(0); }
TYPED_TEST(WalksDifferentialTest, AgreesWithPlainSearchesSeeds250To499) {
  this->agree_on_graphs(250);
}
TYPED_TEST(WalksDifferentialTest, AgreesWithPlainSearchesSeeds500To749) {
  this->agree_on_graphs(500);
}
TYPED_TEST(WalksDifferentialTest, AgreesWithPlainSearchesSeeds750To999) {
  this->agree_on_graphs(750);
}

}  // namespace
}  // namespace vuqra::graph
