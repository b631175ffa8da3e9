// Bulk ingest of a seeded power-law graph (100k nodes, 1M typed edges) into the in-memory engine
// in one write transaction, without and with two registered property indexes, beside SQLite
// (in-memory nodes and edges tables with their adjacency indexes) loading the same data.
// Counters: nodes/s over the node phase, edges/s over the edge phase and the commit. Thread-safety:
// single-threaded.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/graph/ops.h"
#include "core/graph/registry.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::graph {
namespace {

constexpr uint64_t kNodes = 100'000;
constexpr uint64_t kEdges = 1'000'000;
constexpr uint32_t kSeed = 17;
// Endpoints are drawn as floor(n * u^kSkew): a few low ids collect most edges (power law).
constexpr double kSkew = 2.5;
const char* const kLabels[] = {"Noun", "Verb", "Adj"};
const char* const kTypes[] = {"hypernym", "hyponym", "antonym", "similar"};
constexpr int64_t kRanks = 1000;

struct Graph {
  std::vector<NodeInput> nodes;
  std::vector<EdgeInput> edges;
};

const Graph& graph() {
  static const Graph g = [] {
    Graph out;
    std::mt19937_64 rng(kSeed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    out.nodes.reserve(kNodes);
    for (uint64_t i = 0; i < kNodes; ++i) {
      out.nodes.push_back({kLabels[i % 3],
                           {{"name", PropValue(fmt::format("n{}", i))},
                            {"rank", PropValue(static_cast<int64_t>(i) % kRanks)}}});
    }
    const auto endpoint = [&] {
      return NodeId{1 + static_cast<uint64_t>(kNodes * std::pow(unit(rng), kSkew)) % kNodes};
    };
    out.edges.reserve(kEdges);
    for (uint64_t i = 0; i < kEdges; ++i) {
      const NodeId from{1 + rng() % kNodes};
      out.edges.push_back({from, kTypes[i % 4], endpoint(), {{"w", PropValue(int64_t(i % 7))}}});
    }
    return out;
  }();
  return g;
}

using Clock = std::chrono::steady_clock;

// Wall time of each phase, summed over the iterations after the first: the first load of a
// process pays for touching fresh heap pages, which later loads reuse.
struct Phases {
  void add(double node, double edge) {
    if (warm_) {
      node_seconds += node;
      edge_seconds += edge;
      ++runs;
    }
    warm_ = true;
  }
  double node_seconds = 0;
  double edge_seconds = 0;  // edges and the commit
  int runs = 0;

 private:
  bool warm_ = false;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// nodes/s over the node phase, edges/s over the edge phase (commit included).
void report(benchmark::State& state, const Phases& phases) {
  state.counters["nodes/s"] = phases.runs * kNodes / phases.node_seconds;
  state.counters["edges/s"] = phases.runs * kEdges / phases.edge_seconds;
}

void BM_VuqraIngest(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  const Graph& g = graph();
  Phases phases;
  for (auto _ : state) {
    state.PauseTiming();
    Db<MemoryStorageBackend> db(std::make_shared<MemoryStorageBackend>());
    std::vector<NodeInput> nodes = g.nodes;
    std::vector<EdgeInput> edges = g.edges;
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    double node_seconds = 0;
    const Status done = db.write_tx([&](Db<MemoryStorageBackend>::WriteBatch& batch) -> Status {
      MemWriteTx& tx = batch.tx();
      if (indexed) {
        VUQ_TRY(create_property_index_in(tx, "Noun", "name"));
        VUQ_TRY(create_property_index_in(tx, "Verb", "rank"));
      }
      VUQ_TRY(create_nodes_bulk_in(tx, std::move(nodes)));
      node_seconds = seconds_since(start);
      start = Clock::now();
      VUQ_TRY(create_edges_bulk_in(tx, std::move(edges)));
      return ok_status();
    });
    phases.add(node_seconds, seconds_since(start));
    if (!done.ok()) throw std::runtime_error(done.error().to_string());
    state.PauseTiming();
    {
      const Db<MemoryStorageBackend> gone = std::move(db);  // freed outside the timing
    }
    state.ResumeTiming();
  }
  report(state, phases);
}
BENCHMARK(BM_VuqraIngest)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

void BM_SqliteIngest(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  const Graph& g = graph();
  Phases phases;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    exec(db,
         "CREATE TABLE nodes(id INTEGER PRIMARY KEY, label TEXT, name TEXT, rank INTEGER);"
         "CREATE TABLE edges(id INTEGER PRIMARY KEY, src INTEGER, type TEXT, dst INTEGER, w "
         "INTEGER);"
         "CREATE INDEX edges_out ON edges(src, type, dst);"
         "CREATE INDEX edges_in ON edges(dst, type, src);"
         "CREATE INDEX nodes_label ON nodes(label);");
    if (indexed) {
      exec(db,
           "CREATE INDEX nodes_name ON nodes(label, name);"
           "CREATE INDEX nodes_rank ON nodes(label, rank);");
    }
    Clock::time_point start = Clock::now();
    exec(db, "BEGIN");
    sqlite3_stmt* node = nullptr;
    sqlite3_stmt* edge = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO nodes(label, name, rank) VALUES(?, ?, ?)", -1, &node,
                       nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO edges(src, type, dst, w) VALUES(?, ?, ?, ?)", -1, &edge,
                       nullptr);
    for (const NodeInput& n : g.nodes) {
      const std::string& name = *n.properties.at("name").as_str();
      sqlite3_bind_text(node, 1, n.label.data(), static_cast<int>(n.label.size()), SQLITE_STATIC);
      sqlite3_bind_text(node, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_int64(node, 3, *n.properties.at("rank").as_int());
      if (sqlite3_step(node) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(node);
    }
    const double node_seconds = seconds_since(start);
    start = Clock::now();
    // Like the graph store, an edge's endpoints are checked before it is written.
    sqlite3_stmt* exists = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM nodes WHERE id = ?", -1, &exists, nullptr);
    for (const EdgeInput& e : g.edges) {
      for (const NodeId end : {e.from, e.to}) {
        sqlite3_bind_int64(exists, 1, static_cast<int64_t>(end.value));
        if (sqlite3_step(exists) != SQLITE_ROW) throw std::runtime_error("missing endpoint");
        sqlite3_reset(exists);
      }
      sqlite3_bind_int64(edge, 1, static_cast<int64_t>(e.from.value));
      sqlite3_bind_text(edge, 2, e.edge_type.data(), static_cast<int>(e.edge_type.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(edge, 3, static_cast<int64_t>(e.to.value));
      sqlite3_bind_int64(edge, 4, *e.properties.at("w").as_int());
      if (sqlite3_step(edge) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(edge);
    }
    sqlite3_finalize(exists);
    sqlite3_finalize(node);
    sqlite3_finalize(edge);
    exec(db, "COMMIT");
    phases.add(node_seconds, seconds_since(start));
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  report(state, phases);
}
BENCHMARK(BM_SqliteIngest)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vuqra::graph
