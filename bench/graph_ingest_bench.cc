// Bulk ingest of two graphs into the in-memory engine in one write transaction, without and with
// two registered property indexes, beside igraph's graph construction and SQLite (in-memory nodes
// and edges tables with their adjacency indexes) loading the same data:
//  - a seeded power-law graph (100k nodes, 1M typed edges);
//  - the WordNet pointer graph (synsets as nodes labelled by part of speech, pointers as edges
//  typed
//    by their symbol), read from the wordnet-base data files; skipped when they are absent.
// Counters: nodes/s over the node phase, edges/s over the edge phase and the commit; the peers also
// report vuqra_x_nodes / vuqra_x_edges, Vuqra's rate divided by theirs. Thread-safety:
// single-threaded.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <igraph.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/power_law_graph.h"
#include "core/db.h"
#include "core/graph/ops.h"
#include "core/graph/registry.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::graph {
namespace {

// Every node carries "name" (Str) and "rank" (Int), every edge "w" (Int): the two property indexes
// and the SQLite columns are the same for both graphs.
using Graph = GraphInput;

const Graph& power_law() {
  static const Graph g = make_power_law_graph();
  return g;
}

const char* const kWordnetDir = "/usr/share/wordnet";
// Data file suffix and the part-of-speech letter its synsets are keyed by (satellites share the
// adjective file's offsets).
const std::array<std::pair<const char*, char>, 4> kWordnetFiles = {
    {{"noun", 'n'}, {"verb", 'v'}, {"adj", 'a'}, {"adv", 'r'}}};

std::string wordnet_path(const char* suffix) {
  return fmt::format("{}/data.{}", kWordnetDir, suffix);
}

bool wordnet_present() {
  for (const auto& [suffix, pos] : kWordnetFiles) {
    if (!std::filesystem::exists(wordnet_path(suffix))) return false;
  }
  return true;
}

// A synset is keyed by its file's part of speech and its byte offset in that file.
uint64_t synset_key(char pos, uint64_t offset) {
  return (static_cast<uint64_t>(pos == 's' ? 'a' : pos) << 32) | offset;
}

const char* synset_label(char ss_type) {
  switch (ss_type) {
    case 'n':
      return "Noun";
    case 'v':
      return "Verb";
    case 'a':
      return "Adj";
    case 's':
      return "AdjSat";
    case 'r':
      return "Adv";
    default:
      throw std::runtime_error(fmt::format("wordnet: unknown synset type {}", ss_type));
  }
}

// Nodes: synsets (name = first word, rank = lexicographer file number). Edges: pointers typed by
// their symbol (w = the source/target word numbers). Node ids follow file and line order.
const Graph& wordnet() {
  static const Graph g = [] {
    struct Pointer {
      uint64_t from;
      std::string symbol;
      uint64_t to_key;
      int64_t source_target;
    };
    Graph out;
    std::unordered_map<uint64_t, uint64_t> ids;
    std::vector<Pointer> pointers;
    for (const auto& [suffix, pos] : kWordnetFiles) {
      std::ifstream file(wordnet_path(suffix));
      std::string line;
      while (std::getline(file, line)) {
        if (line.empty() || line[0] == ' ') continue;  // the licence header
        std::istringstream in(line);
        uint64_t offset = 0;
        int64_t lex_filenum = 0;
        char ss_type = 0;
        unsigned words = 0;
        in >> offset >> lex_filenum >> ss_type >> std::hex >> words;
        std::string first_word;
        for (unsigned i = 0; i < words; ++i) {
          std::string word;
          std::string lex_id;
          in >> word >> lex_id;
          if (i == 0) first_word = std::move(word);
        }
        unsigned pointer_count = 0;
        in >> std::dec >> pointer_count;
        const uint64_t id = out.nodes.size() + 1;
        for (unsigned i = 0; i < pointer_count; ++i) {
          Pointer p{id, {}, 0, 0};
          uint64_t to_offset = 0;
          char to_pos = 0;
          in >> p.symbol >> to_offset >> to_pos >> std::hex >> p.source_target >> std::dec;
          p.to_key = synset_key(to_pos, to_offset);
          pointers.push_back(std::move(p));
        }
        if (!in) throw std::runtime_error(fmt::format("wordnet: bad line in data.{}", suffix));
        ids.emplace(synset_key(pos, offset), id);
        out.nodes.push_back(
            {synset_label(ss_type),
             {{"name", PropValue(std::move(first_word))}, {"rank", PropValue(lex_filenum)}}});
      }
    }
    out.edges.reserve(pointers.size());
    for (Pointer& p : pointers) {
      const auto to = ids.find(p.to_key);
      if (to == ids.end()) throw std::runtime_error("wordnet: pointer to a missing synset");
      out.edges.push_back({NodeId{p.from},
                           std::move(p.symbol),
                           NodeId{to->second},
                           {{"w", PropValue(p.source_target)}}});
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
