// Graph queries on the in-memory engine (or, with `--file DIR`, the on-disk engine in a store under
// DIR, compacted after the load) beside igraph (C API) on the same graphs, the same random pairs
// and the same starts, one run per process:
//  - unweighted shortest path (200 pairs, p50/p99 per pair), weighted path (100 pairs, weights
//    1-10, p50/p99), full BFS from one node, 3-hop traversal count from 50 starts, top_hubs k = 10
//    without and with a label, and the neighbours of the graph's top hub;
//  - the hub's neighbours are one cheap call, so each side repeats it (at least kMinCalls times
//    and kMinSeconds of wall time, after kWarmCalls untimed) and the median call and the mean
//    thread CPU per call are reported. Both sides return the same shape, two lists (out, in) with
//    per entry the edge type's name (a std::string), the neighbour id and the edge id: Vuqra from
//    neighbors_any_in on each adjacency tree, igraph from igraph_incident per direction, the
//    other endpoint and the type the host keeps per edge (igraph holds no types). igraph's
//    id-only igraph_neighbors is printed beside it for reference;
//  - on the seeded power-law graph (100k nodes, 1M edges) and the WordNet pointer graph (skipped
//    when its data files are absent); every walk follows edges out of a node.
// Every answer (path lengths, costs, per-depth and per-start counts, hub lists, neighbour lists)
// must equal igraph's: a mismatch is printed and the run ends with status 1. Times are wall
// milliseconds (thread CPU milliseconds with --cpu); ratio is Vuqra's time divided by igraph's.
// Thread-safety: single-threaded.
#include <fmt/format.h>
#include <igraph.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/graph_bench_data.h"
#include "bench/on_disk.h"
#include "core/db.h"
#include "core/graph/hubs.h"
#include "core/graph/neighbors.h"
#include "core/graph/ops.h"
#include "core/graph/paths.h"
#include "core/graph/traversal.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::graph {
namespace {

using bench::Graph;

constexpr size_t kPathPairs = 200;
constexpr size_t kWeightedPairs = 100;
constexpr size_t kHopStarts = 50;
constexpr uint32_t kHops = 3;
constexpr uint64_t kHubCount = 10;
constexpr uint32_t kQuerySeed = 29;
constexpr int64_t kMinWeight = 1;
constexpr int64_t kMaxWeight = 10;
// The weight property the weighted path reads; every edge carries it.
constexpr std::string_view kWeightProperty = "cost";
constexpr double kDefaultWeight = 1.0;
// The label of the labelled hub ranking; both graphs use it.
constexpr std::string_view kHubLabel = "Noun";
// Cases answered by one call are timed this many times; the median is reported.
constexpr int kRepeats = 5;
// A call of tens of microseconds is repeated at least this often and this long, so that its
// median does not swing with one descheduling or a cold cache.
constexpr size_t kMinCalls = 2000;
constexpr double kMinSeconds = 0.5;
constexpr size_t kWarmCalls = 20;
// A walk with no depth limit.
constexpr uint32_t kUnlimited = UINT32_MAX;

// Wall time by default; with --cpu the thread's CPU time, which a loaded machine disturbs far less
// (a thread waiting for a core is not charged), for comparing builds on a shared host.
bool g_cpu_clock = false;
// Set by --file: the directory the on-disk stores are made under; in memory when empty.
std::string g_file_dir;

double now_ms() {
  if (g_cpu_clock) {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double ms_since(double start) { return now_ms() - start; }

[[noreturn]] void fail(std::string_view what) { throw std::runtime_error(std::string(what)); }

template <typename T>
T must(Result<T> result, std::string_view what) {
  if (!result.ok()) fail(fmt::format("{}: {}", what, result.error().to_string()));
  return std::move(result).value();
}

void must_igraph(igraph_error_t code, std::string_view what) {
  if (code != IGRAPH_SUCCESS) fail(fmt::format("igraph {}: {}", what, igraph_strerror(code)));
}

// Nearest rank: the smallest sample with at least `fraction` of the samples at or below it.
double percentile(std::vector<double> samples, double fraction) {
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
  return samples[std::max<size_t>(rank, 1) - 1];
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A cheap call timed many times over: the median call (on now_ms's clock) and the thread's CPU
// time per call over the whole loop.
struct CallTimes {
  double median_ms = 0;
  double cpu_ms_per_call = 0;
  size_t calls = 0;
};

CallTimes time_calls(const std::function<void()>& call) {
  for (size_t i = 0; i < kWarmCalls; ++i) call();
  std::vector<double> samples;
  samples.reserve(kMinCalls);
  const double wall_start = wall_ms();
  const double cpu_start = thread_cpu_ms();
  while (samples.size() < kMinCalls || wall_ms() - wall_start < kMinSeconds * 1e3) {
    const double start = now_ms();
    call();
    samples.push_back(ms_since(start));
  }
  CallTimes t;
  t.calls = samples.size();
  t.cpu_ms_per_call = (thread_cpu_ms() - cpu_start) / static_cast<double>(t.calls);
  t.median_ms = percentile(std::move(samples), 0.5);
  return t;
}

double median_of_repeats(const std::function<void()>& run) {
  std::vector<double> samples;
  for (int i = 0; i < kRepeats; ++i) {
    const double start = now_ms();
    run();
    samples.push_back(ms_since(start));
  }
  return percentile(std::move(samples), 0.5);
}

// What both sides are asked, drawn once per graph from one seed.
struct Workload {
  const Graph* graph = nullptr;
  std::vector<double> weights;  // per edge, in input order
  std::vector<std::pair<NodeId, NodeId>> path_pairs;
  std::vector<std::pair<NodeId, NodeId>> weighted_pairs;
  NodeId bfs_root{1};
  std::vector<NodeId> hop_starts;
  std::vector<NodeId> labelled;  // the nodes labelled kHubLabel, ascending
  NodeId hub{1};                 // the highest total degree, the lowest id among equals
};

Workload make_workload(const Graph& g) {
  Workload w;
  w.graph = &g;
  std::mt19937_64 rng(kQuerySeed);
  std::uniform_int_distribution<int64_t> weight(kMinWeight, kMaxWeight);
  w.weights.reserve(g.edges.size());
  for (size_t i = 0; i < g.edges.size(); ++i) w.weights.push_back(static_cast<double>(weight(rng)));
  std::uniform_int_distribution<uint64_t> node(1, g.nodes.size());
  const auto pair = [&] { return std::pair{NodeId{node(rng)}, NodeId{node(rng)}}; };
  for (size_t i = 0; i < kPathPairs; ++i) w.path_pairs.push_back(pair());
  for (size_t i = 0; i < kWeightedPairs; ++i) w.weighted_pairs.push_back(pair());
  for (size_t i = 0; i < kHopStarts; ++i) w.hop_starts.push_back(NodeId{node(rng)});
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    if (g.nodes[i].label == kHubLabel) w.labelled.push_back(NodeId{i + 1});
  }
  std::vector<uint64_t> degree(g.nodes.size() + 1, 0);
  for (const EdgeInput& e : g.edges) {
    ++degree[e.from.value];
    ++degree[e.to.value];
  }
  w.hub = NodeId{
      static_cast<uint64_t>(std::max_element(degree.begin(), degree.end()) - degree.begin())};
  return w;
}

// The answers both sides must agree on.
struct Answers {
  std::vector<int64_t> path_lengths;  // edges on the path; -1 when there is none
  std::vector<double> costs;          // -1 when there is no path
  std::vector<uint64_t> bfs_layers;   // nodes reached at each depth, the root's depth first
  std::vector<uint64_t> hop_counts;   // per start, the start included
  std::vector<HubEntry> hubs;
  std::vector<HubEntry> labelled_hubs;
  // One per adjacency entry of the hub: (side, type, neighbour, edge id), ascending; a self-loop
  // is on both sides.
  std::vector<std::tuple<Direction, std::string, uint64_t, uint64_t>> hub_neighbors;
  std::vector<uint64_t> hub_neighbor_ids;  // ascending; igraph_neighbors' ids, out and in
  friend bool operator==(const Answers&, const Answers&) = default;
};

struct Timings {
  std::vector<double> path_ms;
  std::vector<double> weighted_ms;
  double bfs_ms = 0;
  double hops_ms = 0;
  double hubs_ms = 0;
  double labelled_hubs_ms = 0;
  CallTimes neighbors;
  double ids_only_neighbors_ms = 0;  // igraph only: igraph_neighbors, ids and nothing else
  // Vuqra only: the first path query and the first weighted one on the loaded graph, which
  // flatten the adjacency and the weights for the queries after them; not in the rows above.
  double first_path_ms = 0;
  double first_weighted_ms = 0;
};

void add_hub_neighbors(const std::vector<TypedNeighbor>& out, const std::vector<TypedNeighbor>& in,
                       Answers& answers) {
  for (const auto& [side, list] :
       {std::pair{Direction::Out, &out}, std::pair{Direction::In, &in}}) {
    for (const TypedNeighbor& n : *list) {
      answers.hub_neighbors.emplace_back(side, n.edge_type, n.neighbor.value, n.edge.value);
      answers.hub_neighbor_ids.push_back(n.neighbor.value);
    }
  }
  std::sort(answers.hub_neighbors.begin(), answers.hub_neighbors.end());
  std::sort(answers.hub_neighbor_ids.begin(), answers.hub_neighbor_ids.end());
}

// The Vuqra side over one storage engine, on one read snapshot.
template <StorageBackend Backend>
Timings run_vuqra(Backend& backend, const Workload& w, Answers& answers) {
  Timings t;
  typename Backend::ReadTx tx = must(backend.begin_read(), "begin_read");
  {
    const auto& [from, to] = w.path_pairs.front();
    double start = now_ms();
    must(find_shortest_path_in(tx, from, to, Direction::Out, std::nullopt), "shortest path");
    t.first_path_ms = ms_since(start);
    const auto& [wfrom, wto] = w.weighted_pairs.front();
    start = now_ms();
    must(find_weighted_path_in(tx, wfrom, wto, Direction::Out, std::nullopt, kWeightProperty,
                               kDefaultWeight),
         "weighted path");
    t.first_weighted_ms = ms_since(start);
  }
  for (const auto& [from, to] : w.path_pairs) {
    const double start = now_ms();
    const std::optional<PathResult> path =
        must(find_shortest_path_in(tx, from, to, Direction::Out, std::nullopt), "shortest path");
    t.path_ms.push_back(ms_since(start));
    answers.path_lengths.push_back(path ? static_cast<int64_t>(path->steps.size()) - 1 : -1);
  }
  for (const auto& [from, to] : w.weighted_pairs) {
    const double start = now_ms();
    const std::optional<WeightedPath> path =
        must(find_weighted_path_in(tx, from, to, Direction::Out, std::nullopt, kWeightProperty,
                                   kDefaultWeight),
             "weighted path");
    t.weighted_ms.push_back(ms_since(start));
    answers.costs.push_back(path ? path->cost : -1);
  }
  std::vector<TraversedNode> reached;
  t.bfs_ms = median_of_repeats([&] {
    reached =
        must(traverse_in(tx, w.bfs_root, Direction::Out, std::nullopt, std::nullopt, kUnlimited),
             "full BFS");
  });
  for (const TraversedNode& hit : reached) {
    if (hit.depth >= answers.bfs_layers.size()) answers.bfs_layers.resize(hit.depth + 1, 0);
    ++answers.bfs_layers[hit.depth];
  }
  const double hops_start = now_ms();
  for (const NodeId start : w.hop_starts) {
    const std::vector<TraversedNode> hits =
        must(traverse_in(tx, start, Direction::Out, std::nullopt, std::nullopt, kHops), "3-hop");
    answers.hop_counts.push_back(hits.size());
  }
  t.hops_ms = ms_since(hops_start);
  t.hubs_ms = median_of_repeats([&] {
    answers.hubs = must(top_hubs_in(tx, kHubCount, Direction::Both, std::nullopt), "top_hubs");
  });
  t.labelled_hubs_ms = median_of_repeats([&] {
    answers.labelled_hubs =
        must(top_hubs_in(tx, kHubCount, Direction::Both, kHubLabel), "labelled top_hubs");
  });
  std::vector<TypedNeighbor> out;
  std::vector<TypedNeighbor> in;
  t.neighbors = time_calls([&] {
    out = must(neighbors_any_in(tx, kAdjOutTree, w.hub), "neighbors out");
    in = must(neighbors_any_in(tx, kAdjInTree, w.hub), "neighbors in");
  });
  add_hub_neighbors(out, in, answers);
  return t;
}

// Owns one igraph vector for the length of a scope.
class IntVector {
 public:
  IntVector() { must_igraph(igraph_vector_int_init(&v_, 0), "vector_int_init"); }
  ~IntVector() { igraph_vector_int_destroy(&v_); }
  IntVector(const IntVector&) = delete;
  IntVector& operator=(const IntVector&) = delete;
  igraph_vector_int_t* get() { return &v_; }
  igraph_integer_t size() const { return igraph_vector_int_size(&v_); }
  igraph_integer_t operator[](igraph_integer_t i) const { return VECTOR(v_)[i]; }

 private:
  igraph_vector_int_t v_;
};

// The same selection top_hubs_in makes over node ids in ascending order: a min-heap of k
// (degree, id) pairs that a later node enters only with a strictly higher degree.
std::vector<HubEntry> top_k(const IntVector& degrees, const std::vector<NodeId>& ids) {
  using Entry = std::pair<uint64_t, uint64_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto degree = static_cast<uint64_t>(degrees[static_cast<igraph_integer_t>(i)]);
    if (heap.size() < kHubCount) {
      heap.emplace(degree, ids[i].value);
    } else if (degree > heap.top().first) {
      heap.pop();
      heap.emplace(degree, ids[i].value);
    }
  }
  std::vector<HubEntry> out;
  while (!heap.empty()) {
    out.push_back(HubEntry{NodeId{heap.top().second}, heap.top().first});
    heap.pop();
  }
  return out;
}

// igraph numbers vertices from 0: Vuqra's node id minus one.
igraph_integer_t vertex(NodeId id) { return static_cast<igraph_integer_t>(id.value - 1); }

Timings run_igraph(const Workload& w, Answers& answers) {
  const Graph& g = *w.graph;
  igraph_t ig;
  {
    IntVector ends;
    must_igraph(
        igraph_vector_int_resize(ends.get(), static_cast<igraph_integer_t>(2 * g.edges.size())),
        "vector_int_resize");
    igraph_integer_t at = 0;
    for (const EdgeInput& e : g.edges) {
      VECTOR(*ends.get())[at++] = vertex(e.from);
      VECTOR(*ends.get())[at++] = vertex(e.to);
    }
    must_igraph(igraph_create(&ig, ends.get(), static_cast<igraph_integer_t>(g.nodes.size()),
                              IGRAPH_DIRECTED),
                "create");
  }
  const std::unique_ptr<igraph_t, void (*)(igraph_t*)> owner(
      &ig, [](igraph_t* p) { igraph_destroy(p); });
  igraph_vector_t weights;
  must_igraph(igraph_vector_init(&weights, static_cast<igraph_integer_t>(w.weights.size())),
              "vector_init");
  const std::unique_ptr<igraph_vector_t, void (*)(igraph_vector_t*)> weights_owner(
      &weights, [](igraph_vector_t* p) { igraph_vector_destroy(p); });
  for (size_t i = 0; i < w.weights.size(); ++i) {
    VECTOR(weights)[static_cast<igraph_integer_t>(i)] = w.weights[i];
  }

  Timings t;
  for (const auto& [from, to] : w.path_pairs) {
    IntVector vertices;
    const double start = now_ms();
    must_igraph(igraph_get_shortest_path(&ig, vertices.get(), nullptr, vertex(from), vertex(to),
                                         IGRAPH_OUT),
                "get_shortest_path");
    t.path_ms.push_back(ms_since(start));
    answers.path_lengths.push_back(vertices.size() == 0 ? -1 : vertices.size() - 1);
  }
  for (const auto& [from, to] : w.weighted_pairs) {
    IntVector vertices;
    IntVector edges;
    const double start = now_ms();
    must_igraph(igraph_get_shortest_path_dijkstra(&ig, vertices.get(), edges.get(), vertex(from),
                                                  vertex(to), &weights, IGRAPH_OUT),
                "get_shortest_path_dijkstra");
    t.weighted_ms.push_back(ms_since(start));
    double cost = 0;
    for (igraph_integer_t i = 0; i < edges.size(); ++i) cost += VECTOR(weights)[edges[i]];
    answers.costs.push_back(vertices.size() == 0 ? -1 : cost);
  }
  IntVector order;
  IntVector layers;
  t.bfs_ms = median_of_repeats([&] {
    must_igraph(
        igraph_bfs_simple(&ig, vertex(w.bfs_root), IGRAPH_OUT, order.get(), layers.get(), nullptr),
        "bfs_simple");
  });
  for (igraph_integer_t i = 0; i + 1 < layers.size(); ++i) {
    answers.bfs_layers.push_back(static_cast<uint64_t>(layers[i + 1] - layers[i]));
  }
  IntVector starts;
  for (const NodeId start : w.hop_starts) {
    must_igraph(igraph_vector_int_push_back(starts.get(), vertex(start)), "push_back");
  }
  IntVector sizes;
  const double hops_start = now_ms();
  must_igraph(igraph_neighborhood_size(&ig, sizes.get(), igraph_vss_vector(starts.get()), kHops,
                                       IGRAPH_OUT, 0),
              "neighborhood_size");
  t.hops_ms = ms_since(hops_start);
  for (igraph_integer_t i = 0; i < sizes.size(); ++i) {
    answers.hop_counts.push_back(static_cast<uint64_t>(sizes[i]));
  }
  std::vector<NodeId> all(g.nodes.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = NodeId{i + 1};
  IntVector labelled;
  for (const NodeId id : w.labelled) {
    must_igraph(igraph_vector_int_push_back(labelled.get(), vertex(id)), "push_back");
  }
  t.hubs_ms = median_of_repeats([&] {
    IntVector degrees;
    must_igraph(igraph_degree(&ig, degrees.get(), igraph_vss_all(), IGRAPH_ALL, IGRAPH_LOOPS),
                "degree");
    answers.hubs = top_k(degrees, all);
  });
  t.labelled_hubs_ms = median_of_repeats([&] {
    IntVector degrees;
    must_igraph(igraph_degree(&ig, degrees.get(), igraph_vss_vector(labelled.get()), IGRAPH_ALL,
                              IGRAPH_LOOPS),
                "degree");
    answers.labelled_hubs = top_k(degrees, w.labelled);
  });
  // The hub's entries in Vuqra's shape: per direction, the incident edges and for each its type
  // (kept by the host as a small number per edge id and a table of names), the other endpoint
  // and the edge's id (Vuqra's ids are igraph's plus one: both number edges in input order).
  std::vector<std::string> type_names;
  std::vector<uint8_t> type_of_edge;
  type_of_edge.reserve(g.edges.size());
  for (const EdgeInput& e : g.edges) {
    auto at = std::find(type_names.begin(), type_names.end(), e.edge_type);
    if (at == type_names.end()) at = type_names.insert(at, e.edge_type);
    if (type_names.size() > UINT8_MAX) fail("more edge types than the bench's table holds");
    type_of_edge.push_back(static_cast<uint8_t>(at - type_names.begin()));
  }
  IntVector out_edges;
  IntVector in_edges;
  std::vector<TypedNeighbor> out;
  std::vector<TypedNeighbor> in;
  const auto listing = [&](IntVector& edges, igraph_neimode_t mode) {
    must_igraph(igraph_incident(&ig, edges.get(), vertex(w.hub), mode), "incident");
    std::vector<TypedNeighbor> list;
    list.reserve(static_cast<size_t>(edges.size()));
    for (igraph_integer_t i = 0; i < edges.size(); ++i) {
      const igraph_integer_t e = edges[i];
      const igraph_integer_t other = mode == IGRAPH_OUT ? IGRAPH_TO(&ig, e) : IGRAPH_FROM(&ig, e);
      TypedNeighbor& entry = list.emplace_back();
      entry.edge_type = type_names[type_of_edge[static_cast<size_t>(e)]];
      entry.neighbor = NodeId{static_cast<uint64_t>(other) + 1};
      entry.edge = EdgeId{static_cast<uint64_t>(e) + 1};
    }
    return list;
  };
  t.neighbors = time_calls([&] {
    out = listing(out_edges, IGRAPH_OUT);
    in = listing(in_edges, IGRAPH_IN);
  });
  add_hub_neighbors(out, in, answers);
  IntVector neighbors;
  t.ids_only_neighbors_ms =
      time_calls([&] {
        must_igraph(igraph_neighbors(&ig, neighbors.get(), vertex(w.hub), IGRAPH_ALL), "neighbors");
      }).median_ms;
  std::vector<uint64_t> ids;
  for (igraph_integer_t i = 0; i < neighbors.size(); ++i) {
    ids.push_back(static_cast<uint64_t>(neighbors[i]) + 1);
  }
  std::sort(ids.begin(), ids.end());
  if (ids != answers.hub_neighbor_ids) fail("igraph_neighbors disagrees with igraph_incident");
  return t;
}

template <StorageBackend Backend>
void load_vuqra(const std::shared_ptr<Backend>& backend, const Workload& w) {
  const Graph& g = *w.graph;
  std::vector<NodeInput> nodes = g.nodes;
  std::vector<EdgeInput> edges = g.edges;
  for (size_t i = 0; i < edges.size(); ++i) {
    edges[i].properties.insert_or_assign(std::string(kWeightProperty),
                                         PropValue(static_cast<int64_t>(w.weights[i])));
  }
  const Db<Backend> db(backend);
  const Status loaded = db.write_tx([&](typename Db<Backend>::WriteBatch& batch) -> Status {
    VUQ_TRY(create_nodes_bulk_in(batch.tx(), std::move(nodes)));
    VUQ_TRY(create_edges_bulk_in(batch.tx(), std::move(edges)));
    return ok_status();
  });
  if (!loaded.ok()) fail(fmt::format("load: {}", loaded.error().to_string()));
}

// Names the first answer that differs; empty when all agree.
std::string first_difference(const Answers& v, const Answers& i) {
  const auto index = [](const auto& a, const auto& b) -> std::string {
    if (a.size() != b.size()) return fmt::format("size {} vs {}", a.size(), b.size());
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin());
    return fmt::format("first at index {}", x - a.begin());
  };
  if (v.path_lengths != i.path_lengths)
    return "shortest path lengths, " + index(v.path_lengths, i.path_lengths);
  if (v.costs != i.costs) return "weighted path costs, " + index(v.costs, i.costs);
  if (v.bfs_layers != i.bfs_layers)
    return "full BFS layer sizes, " + index(v.bfs_layers, i.bfs_layers);
  if (v.hop_counts != i.hop_counts) return "3-hop counts, " + index(v.hop_counts, i.hop_counts);
  if (v.hubs != i.hubs) return "top hubs, " + index(v.hubs, i.hubs);
  if (v.labelled_hubs != i.labelled_hubs)
    return "labelled top hubs, " + index(v.labelled_hubs, i.labelled_hubs);
  if (v.hub_neighbors != i.hub_neighbors)
    return "hub neighbours, " + index(v.hub_neighbors, i.hub_neighbors);
  return "";
}

void row(std::string_view name, double vuqra_ms, double igraph_ms) {
  std::printf("  %-34s %11.3f %11.3f %8.2f\n", std::string(name).c_str(), vuqra_ms, igraph_ms,
              vuqra_ms / igraph_ms);
}

// Loads the graph into Vuqra on the chosen engine and runs the workload there.
Timings run_vuqra_on_engine(const Workload& w, Answers& answers) {
  if (g_file_dir.empty()) {
    const auto backend = std::make_shared<MemoryStorageBackend>();
    load_vuqra(backend, w);
    return run_vuqra(*backend, w, answers);
  }
  const vuqra::bench::ScratchDir dir(g_file_dir, "graph-query");
  const std::shared_ptr<LsmStorageBackend> backend = vuqra::bench::open_store(dir);
  load_vuqra(backend, w);
  vuqra::bench::settle(*backend);
  return run_vuqra(*backend, w, answers);
}

// Loads the graph into both, runs the workload, checks the answers and prints the table; false on
// a mismatch.
bool run_graph(std::string_view name, const Graph& g) {
  const Workload w = make_workload(g);
  Answers vuqra_answers;
  const Timings v = run_vuqra_on_engine(w, vuqra_answers);
  Answers igraph_answers;
  const Timings i = run_igraph(w, igraph_answers);

  const auto reachable =
      std::count_if(vuqra_answers.path_lengths.begin(), vuqra_answers.path_lengths.end(),
                    [](int64_t length) { return length >= 0; });
  uint64_t bfs_reached = 0;
  for (const uint64_t layer : vuqra_answers.bfs_layers) bfs_reached += layer;
  std::printf("\n%s: %zu nodes, %zu edges, Vuqra %s (one run, %s ms)\n", std::string(name).c_str(),
              g.nodes.size(), g.edges.size(), g_file_dir.empty() ? "in memory" : "on disk",
              g_cpu_clock ? "thread CPU" : "wall");
  std::printf("  %-34s %11s %11s %8s\n", "case", "vuqra ms", "igraph ms", "ratio");
  const std::string path_note = fmt::format("{} pairs, {} joined", kPathPairs, reachable);
  row(fmt::format("shortest path p50 ({})", path_note), percentile(v.path_ms, 0.5),
      percentile(i.path_ms, 0.5));
  row("shortest path p99", percentile(v.path_ms, 0.99), percentile(i.path_ms, 0.99));
  row(fmt::format("weighted path p50 ({} pairs)", kWeightedPairs), percentile(v.weighted_ms, 0.5),
      percentile(i.weighted_ms, 0.5));
  row("weighted path p99", percentile(v.weighted_ms, 0.99), percentile(i.weighted_ms, 0.99));
  row(fmt::format("full BFS ({} reached)", bfs_reached), v.bfs_ms, i.bfs_ms);
  row(fmt::format("{}-hop count ({} starts)", kHops, kHopStarts), v.hops_ms, i.hops_ms);
  row(fmt::format("top_hubs k={}", kHubCount), v.hubs_ms, i.hubs_ms);
  row(fmt::format("top_hubs k={} label {}", kHubCount, kHubLabel), v.labelled_hubs_ms,
      i.labelled_hubs_ms);
  row(fmt::format("neighbors of hub p50 ({} entries)", vuqra_answers.hub_neighbors.size()),
      v.neighbors.median_ms, i.neighbors.median_ms);
  row("neighbors of hub, CPU per call", v.neighbors.cpu_ms_per_call, i.neighbors.cpu_ms_per_call);
  std::printf(
      "  neighbors: %zu calls Vuqra, %zu igraph, each the out and in lists of (type name, "
      "neighbour, edge); igraph_neighbors ids only p50 %.4f ms\n",
      v.neighbors.calls, i.neighbors.calls, i.ids_only_neighbors_ms);

  std::printf(
      "  Vuqra's first queries after the load (not in the rows): path %.3f ms, weighted "
      "%.3f ms\n",
      v.first_path_ms, v.first_weighted_ms);

  const std::string difference = first_difference(vuqra_answers, igraph_answers);
  if (!difference.empty()) {
    std::fprintf(stderr, "graph_query_bench: %s: Vuqra and igraph disagree: %s\n",
                 std::string(name).c_str(), difference.c_str());
    return false;
  }
  std::printf("  answers equal igraph's\n");
  return true;
}

int run() {
  // An unreachable target is an answer here, not a warning.
  igraph_set_warning_handler(igraph_warning_handler_ignore);
  bool agree = run_graph("PowerLaw", bench::power_law());
  if (bench::wordnet_present()) {
    agree = run_graph("WordNet", bench::wordnet()) && agree;
  } else {
    std::fprintf(stderr,
                 "graph_query_bench: WordNet data files not found under %s (Debian "
                 "wordnet-base): the WordNet cases are skipped\n",
                 bench::kWordnetDir);
  }
  return agree ? 0 : 1;
}

}  // namespace
}  // namespace vuqra::graph

int main(int argc, char** argv) {
  vuqra::graph::g_file_dir = vuqra::bench::take_file_flag(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--cpu") {
      vuqra::graph::g_cpu_clock = true;
    } else {
      std::fprintf(stderr, "usage: graph_query_bench [--cpu] [--file DIR]\n");
      return 2;
    }
  }
  try {
    return vuqra::graph::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "graph_query_bench: %s\n", e.what());
    return 1;
  }
}
