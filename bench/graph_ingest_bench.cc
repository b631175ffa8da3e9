// Bulk ingest of two graphs into the in-memory engine in one write transaction, without and with
// two registered property indexes, beside igraph's graph construction and SQLite (in-memory nodes
// and edges tables with their adjacency indexes) loading the same data:
//  - a seeded power-law graph (100k nodes, 1M typed edges);
//  - the WordNet pointer graph (synsets as nodes labelled by part of speech, pointers as edges
//    typed by their symbol), read from the wordnet-base data files; skipped when they are absent.
// The graphs come from graph_bench_data.h; the two property indexes and the SQLite columns are
// their node properties "name" and "rank".
// Counters: nodes/s over the node phase, edges/s over the edge phase and the commit; the peers also
// report vuqra_x_nodes / vuqra_x_edges, Vuqra's rate divided by theirs. Thread-safety:
// single-threaded.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <igraph.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/graph_bench_data.h"
#include "core/db.h"
#include "core/graph/ops.h"
#include "core/graph/registry.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::graph {
namespace {

using bench::Graph;
using bench::kWordnetDir;
using bench::power_law;
using bench::wordnet;
using bench::wordnet_present;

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
struct Rates {
  double nodes = 0;
  double edges = 0;
};

// Vuqra's rates per case ("graph/indexes"), for the peers' ratios: Vuqra runs first in each case.
std::map<std::string, Rates>& vuqra_rates() {
  static std::map<std::string, Rates> rates;
  return rates;
}

Rates report(benchmark::State& state, const Phases& phases, const Graph& g) {
  const Rates rates{static_cast<double>(phases.runs * g.nodes.size()) / phases.node_seconds,
                    static_cast<double>(phases.runs * g.edges.size()) / phases.edge_seconds};
  state.counters["nodes/s"] = rates.nodes;
  state.counters["edges/s"] = rates.edges;
  return rates;
}

void report_peer(benchmark::State& state, const Phases& phases, const Graph& g,
                 const std::string& vuqra_case) {
  const Rates peer = report(state, phases, g);
  const auto vuqra = vuqra_rates().find(vuqra_case);
  if (vuqra == vuqra_rates().end()) return;
  state.counters["vuqra_x_nodes"] = vuqra->second.nodes / peer.nodes;
  state.counters["vuqra_x_edges"] = vuqra->second.edges / peer.edges;
}

using GraphFn = const Graph& (*)();

void vuqra_ingest(benchmark::State& state, GraphFn graph, bool indexed, const std::string& name) {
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
  vuqra_rates()[name] = report(state, phases, g);
}

// igraph keeps the structure only (no labels or properties without an attribute handler). Its
// igraph_create is igraph_empty followed by igraph_add_edges; the two steps are timed apart.
void igraph_ingest(benchmark::State& state, GraphFn graph, const std::string& vuqra_case) {
  const Graph& g = graph();
  Phases phases;
  for (auto _ : state) {
    igraph_t ig;
    Clock::time_point start = Clock::now();
    if (igraph_empty(&ig, static_cast<igraph_integer_t>(g.nodes.size()), IGRAPH_DIRECTED) !=
        IGRAPH_SUCCESS) {
      throw std::runtime_error("igraph_empty failed");
    }
    const double node_seconds = seconds_since(start);
    start = Clock::now();
    igraph_vector_int_t ends;
    if (igraph_vector_int_init(&ends, static_cast<igraph_integer_t>(2 * g.edges.size())) !=
        IGRAPH_SUCCESS) {
      throw std::runtime_error("igraph_vector_int_init failed");
    }
    igraph_integer_t at = 0;
    for (const EdgeInput& e : g.edges) {
      VECTOR(ends)[at++] = static_cast<igraph_integer_t>(e.from.value - 1);
      VECTOR(ends)[at++] = static_cast<igraph_integer_t>(e.to.value - 1);
    }
    const igraph_error_t added = igraph_add_edges(&ig, &ends, nullptr);
    igraph_vector_int_destroy(&ends);
    phases.add(node_seconds, seconds_since(start));
    if (added != IGRAPH_SUCCESS) throw std::runtime_error("igraph_add_edges failed");
    state.PauseTiming();
    igraph_destroy(&ig);
    state.ResumeTiming();
  }
  report_peer(state, phases, g, vuqra_case);
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

void sqlite_ingest(benchmark::State& state, GraphFn graph, bool indexed,
                   const std::string& vuqra_case) {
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
  report_peer(state, phases, g, vuqra_case);
}

// Per graph: Vuqra without and with the property indexes, igraph, then SQLite likewise.
void register_graph(const char* graph_name, GraphFn graph) {
  const auto add = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(3)->Unit(benchmark::kMillisecond);
  };
  for (const bool indexed : {false, true}) {
    const std::string name = fmt::format("{}/indexes:{}", graph_name, indexed ? 2 : 0);
    add(fmt::format("BM_VuqraIngest/{}", name),
        [=](benchmark::State& state) { vuqra_ingest(state, graph, indexed, name); });
  }
  add(fmt::format("BM_IgraphIngest/{}", graph_name), [=](benchmark::State& state) {
    igraph_ingest(state, graph, fmt::format("{}/indexes:0", graph_name));
  });
  for (const bool indexed : {false, true}) {
    const std::string name = fmt::format("{}/indexes:{}", graph_name, indexed ? 2 : 0);
    add(fmt::format("BM_SqliteIngest/{}", name),
        [=](benchmark::State& state) { sqlite_ingest(state, graph, indexed, name); });
  }
}

const bool registered = [] {
  register_graph("PowerLaw", power_law);
  if (wordnet_present()) {
    register_graph("WordNet", wordnet);
  } else {
    std::fprintf(stderr,
                 "graph_ingest_bench: WordNet data files not found under %s (Debian "
                 "wordnet-base): the WordNet cases are skipped\n",
                 kWordnetDir);
  }
  return true;
}();

}  // namespace
}  // namespace vuqra::graph
