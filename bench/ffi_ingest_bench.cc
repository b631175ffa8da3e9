// Ingest of a graph with one table row per node through the exported C ABI, beside SQLite: a
// seeded power-law graph grown node by node (node i gets kEdgesPerNode typed edges to earlier
// nodes or itself, their targets skewed towards low ids, so a few nodes collect most incoming
// edges), and for each node a row of the "items" table (secondary index on "rank").
//  - Vuqra sync_batch in batches of 1k, 10k and 100k nodes: each batch one call holding its
//    nodes, its nodes' edges as linked edges (New for a node of the batch, Existing for an
//    earlier one) and their rows;
//  - Vuqra single calls: create_node, create_edge and insert, one write transaction each;
//  - SQLite: nodes, edges and items tables with their indexes (label; edges by source and by
//    target; rank), one transaction per batch of the same sizes, prepared statements.
// The Vuqra side pays what a host pays: building the records, encoding, cloning its handle, the
// call, decoding and freeing the result. Each case runs --reps times, interleaved with the
// others, and the median is reported with its ratio to SQLite at the same batch size.
// `--file DIR` runs on files under DIR (Vuqra's open(path); SQLite in WAL mode with
// synchronous=FULL, so every commit is durable on both); single calls there ingest only the
// first --single-nodes nodes, since each of their commits waits for the disk. `--nodes N` sets
// the graph size (default 100k); `--batch N` runs only that batch size and no single calls;
// `--cpu 1` times with the process's CPU clock (a loaded machine disturbs it far less). A plain
// harness. Thread-safety: single-threaded.
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/cpu_clock.h"
#include "bench/ffi_host.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"

namespace vuqra::ffi {
namespace {

using namespace bench_host;

constexpr uint64_t kEdgesPerNode = 10;
constexpr uint64_t kRanks = 1000;
constexpr uint64_t kWeights = 7;
constexpr uint32_t kSeed = 17;
constexpr double kSkew = 2.5;  // an edge of node i targets floor(i * u^kSkew) + 1, u uniform
constexpr int kNameWidth = 26;
const char* const kLabels[] = {"Noun", "Verb", "Adj"};
const char* const kTypes[] = {"hypernym", "hyponym", "antonym", "similar"};

struct Options {
  uint64_t nodes = 100'000;
  std::string dir;  // empty: in memory
  int reps = 3;
  uint64_t single_nodes_on_file = 200;
  uint64_t only_batch = 0;  // --batch N: only that batch size, no single calls (for profiling)
  bool cpu = false;         // --cpu: seconds of process CPU time instead of wall time
  bool on_file() const { return !dir.empty(); }
};

// The host's data: edge k of node i (1-based) is edges[(i - 1) * kEdgesPerNode + k], its target
// at most i; its type and weight follow from its index.
struct Source {
  uint64_t nodes = 0;
  std::vector<uint32_t> targets;
};

Source make_source(uint64_t nodes) {
  Source s{nodes, {}};
  s.targets.reserve(nodes * kEdgesPerNode);
  std::mt19937_64 rng(kSeed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (uint64_t i = 1; i <= nodes; ++i) {
    for (uint64_t k = 0; k < kEdgesPerNode; ++k) {
      const auto to = static_cast<uint64_t>(static_cast<double>(i) * std::pow(unit(rng), kSkew));
      s.targets.push_back(static_cast<uint32_t>(std::min(to + 1, i)));
    }
  }
  return s;
}

const char* label_of(uint64_t i) { return kLabels[i % 3]; }
const char* type_of(uint64_t edge) { return kTypes[edge % 4]; }
int64_t rank_of(uint64_t i) { return static_cast<int64_t>(i % kRanks); }
int64_t weight_of(uint64_t edge) { return static_cast<int64_t>(edge % kWeights); }
std::string name_of(uint64_t i) { return fmt::format("n{}", i); }
std::string item_of(uint64_t i) { return fmt::format("item-{}", i); }

// A fresh directory per database under --file, removed with it; nothing in memory.
class ScratchDir {
 public:
  ScratchDir(const Options& o, std::string_view prefix) {
    if (!o.on_file()) return;
    static int next = 0;
    path_ = std::filesystem::path(o.dir) / fmt::format("{}-{}-{}", prefix, ::getpid(), next++);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;  // a leftover directory spoils no figure
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// ---- the Vuqra host ----

FfiPropValue int_value(int64_t v) { return FfiPropValue{FfiPropValue::Int{v}}; }
FfiPropValue str_value(std::string v) { return FfiPropValue{FfiPropValue::Str{std::move(v)}}; }

FfiMap<FfiPropValue> node_props(uint64_t i) {
  return FfiMap<FfiPropValue>::from_unique_entries({"name", "rank"},
                                                   {str_value(name_of(i)), int_value(rank_of(i))});
}
FfiMap<FfiPropValue> edge_props(uint64_t edge) {
  return FfiMap<FfiPropValue>::from_unique_entries({"w"}, {int_value(weight_of(edge))});
}
FfiMap<FfiPropValue> item_row(uint64_t i) {
  return FfiMap<FfiPropValue>::from_unique_entries(
      {"id", "name", "rank"},
      {int_value(static_cast<int64_t>(i)), str_value(item_of(i)), int_value(rank_of(i))});
}

FfiTableSchema items_schema() {
  auto column = [](std::string name, FfiColumnKind::Variant kind, bool nullable) {
    return FfiColumn{std::move(name), FfiColumnKind{kind}, nullable, false, std::nullopt};
  };
  return FfiTableSchema{
      "items",
      {column("id", FfiColumnKind::Int{}, false), column("name", FfiColumnKind::Str{}, true),
       column("rank", FfiColumnKind::Int{}, true)},
      "id",
      false,
      {"rank"}};
}

// The batch of nodes [first, end): nodes, their edges as linked edges, their rows.
FfiSyncBatch sync_batch_of(const Source& src, uint64_t first, uint64_t end) {
  FfiSyncBatch b;
  b.nodes.reserve(end - first);
  b.linked_edges.reserve((end - first) * kEdgesPerNode);
  FfiTableRows rows{"items", {}};
  rows.rows.reserve(end - first);
  const auto ref = [&](uint64_t node) {
    return node >= first ? FfiNodeRef{FfiNodeRef::New{static_cast<uint32_t>(node - first)}}
                         : FfiNodeRef{FfiNodeRef::Existing{node}};
  };
  for (uint64_t i = first; i < end; ++i) {
    b.nodes.push_back(FfiNodeInput{label_of(i), node_props(i)});
    for (uint64_t e = (i - 1) * kEdgesPerNode; e < i * kEdgesPerNode; ++e) {
      b.linked_edges.push_back(
          FfiLinkedEdgeInput{ref(i), type_of(e), ref(src.targets[e]), edge_props(e)});
    }
    rows.rows.push_back(item_row(i));
  }
  b.rows.push_back(std::move(rows));
  return b;
}

class VuqraHost {
 public:
  explicit VuqraHost(const Options& o) : dir_(o, "vuqra") {
    CallStatus s = fresh_status();
    db_ = o.on_file() ? vuqra_ffi_fn_constructor_vuqraengine_open(text(dir_.file("db")), &s)
                      : vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
    check(s.code == 0);
    check(vuqra_ffi_fn_method_vuqraengine_create_table(
              clone(), encode<FfiTableSchema>(items_schema()), &s) == 1);
    check(s.code == 0);
  }
  ~VuqraHost() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqraengine(db_, &s);
  }
  VuqraHost(const VuqraHost&) = delete;
  VuqraHost& operator=(const VuqraHost&) = delete;

  void sync(const Source& src, uint64_t first, uint64_t end) const {
    CallStatus s = fresh_status();
    ByteBuffer out = vuqra_ffi_fn_method_vuqraengine_sync_batch(
        clone(), encode<FfiSyncBatch>(sync_batch_of(src, first, end)), &s);
    check(s.code == 0);
    const FfiSyncResult result = decode<FfiSyncResult>(out);
    check(result.node_ids.size() == end - first && result.node_ids.front() == first);
    check(result.edge_ids.size() == (end - first) * kEdgesPerNode);
    check(result.row_pks.size() == 1 && result.row_pks[0].size() == end - first);
  }

  void single_calls(const Source& src, uint64_t i) const {
    CallStatus s = fresh_status();
    check(vuqra_ffi_fn_method_vuqraengine_create_node(
              clone(), text(label_of(i)), encode<StringMap<FfiPropValue>>(node_props(i)), &s) == i);
    for (uint64_t e = (i - 1) * kEdgesPerNode; e < i * kEdgesPerNode; ++e) {
      check(vuqra_ffi_fn_method_vuqraengine_create_edge(
                clone(), i, text(type_of(e)), src.targets[e],
                encode<StringMap<FfiPropValue>>(edge_props(e)), &s) == e + 1);
    }
    ByteBuffer key = vuqra_ffi_fn_method_vuqraengine_insert(
        clone(), text("items"), encode<StringMap<FfiPropValue>>(item_row(i)), &s);
    check(s.code == 0);
    check(decode<FfiPropValue>(key) == int_value(static_cast<int64_t>(i)));
  }

 private:
  uint64_t clone() const {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqraengine(db_, &s);
  }

  ScratchDir dir_;  // declared first: removed only after the handle is freed
  uint64_t db_ = 0;
};

// ---- SQLite ----

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

void exec(sqlite3* db, const char* sql) {
  check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK);
}

Stmt prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK);
  return Stmt(stmt);
}

void bind_text(sqlite3_stmt* stmt, int at, std::string_view s) {
  sqlite3_bind_text(stmt, at, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void step(sqlite3_stmt* stmt) {
  check(sqlite3_step(stmt) == SQLITE_DONE);
  sqlite3_reset(stmt);
}

class SqliteHost {
 public:
  explicit SqliteHost(const Options& o) : dir_(o, "sqlite") {
    sqlite3* raw = nullptr;
    const std::string path = o.on_file() ? dir_.file("db.sqlite") : ":memory:";
    check(sqlite3_open(path.c_str(), &raw) == SQLITE_OK);
    db_.reset(raw);
    if (o.on_file()) exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    exec(raw,
         "CREATE TABLE nodes(id INTEGER PRIMARY KEY, label TEXT, name TEXT, rank INTEGER);"
         "CREATE TABLE edges(id INTEGER PRIMARY KEY, src INTEGER, type TEXT, dst INTEGER, "
         "w INTEGER);"
         "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, rank INTEGER);"
         "CREATE INDEX nodes_label ON nodes(label);"
         "CREATE INDEX edges_out ON edges(src, type, dst);"
         "CREATE INDEX edges_in ON edges(dst, type, src);"
         "CREATE INDEX items_rank ON items(rank);");
    node_ = prepare(raw, "INSERT INTO nodes(id, label, name, rank) VALUES(?, ?, ?, ?)");
    edge_ = prepare(raw, "INSERT INTO edges(id, src, type, dst, w) VALUES(?, ?, ?, ?, ?)");
    item_ = prepare(raw, "INSERT INTO items(id, name, rank) VALUES(?, ?, ?)");
  }

  void batch(const Source& src, uint64_t first, uint64_t end) const {
    exec(db_.get(), "BEGIN");
    for (uint64_t i = first; i < end; ++i) {
      sqlite3_bind_int64(node_.get(), 1, static_cast<int64_t>(i));
      bind_text(node_.get(), 2, label_of(i));
      bind_text(node_.get(), 3, name_of(i));
      sqlite3_bind_int64(node_.get(), 4, rank_of(i));
      step(node_.get());
      for (uint64_t e = (i - 1) * kEdgesPerNode; e < i * kEdgesPerNode; ++e) {
        sqlite3_bind_int64(edge_.get(), 1, static_cast<int64_t>(e + 1));
        sqlite3_bind_int64(edge_.get(), 2, static_cast<int64_t>(i));
        bind_text(edge_.get(), 3, type_of(e));
        sqlite3_bind_int64(edge_.get(), 4, src.targets[e]);
        sqlite3_bind_int64(edge_.get(), 5, weight_of(e));
        step(edge_.get());
      }
      sqlite3_bind_int64(item_.get(), 1, static_cast<int64_t>(i));
      bind_text(item_.get(), 2, item_of(i));
      sqlite3_bind_int64(item_.get(), 3, rank_of(i));
      step(item_.get());
    }
    exec(db_.get(), "COMMIT");
  }

 private:
  ScratchDir dir_;  // declared first: removed only after the database is closed
  std::unique_ptr<sqlite3, SqliteCloser> db_;
  Stmt node_;
  Stmt edge_;
  Stmt item_;
};

// ---- the cases ----

// Runs `step(first, end)` over the first `nodes` nodes in batches of `batch`; the seconds taken,
// of wall time or (`cpu`) of the process's CPU time.
double run_batches(uint64_t nodes, uint64_t batch, bool cpu,
                   const std::function<void(uint64_t, uint64_t)>& step) {
  const auto timed = [&]<typename C>(C) {
    const typename C::time_point start = C::now();
    for (uint64_t first = 1; first <= nodes; first += batch) {
      step(first, std::min(first + batch, nodes + 1));
    }
    return std::chrono::duration<double>(C::now() - start).count();
  };
  return cpu ? timed(bench::CpuClock{}) : timed(Clock{});
}

struct Case {
  std::string name;
  uint64_t batch = 0;  // 0: one call per node, edge and row
  bool sqlite = false;
  uint64_t nodes = 0;  // how many nodes it ingests
  std::vector<double> seconds;

  double run(const Options& o, const Source& src) const {
    if (sqlite) {
      const SqliteHost host(o);
      return run_batches(nodes, batch, o.cpu,
                         [&](uint64_t f, uint64_t e) { host.batch(src, f, e); });
    }
    const VuqraHost host(o);
    if (batch == 0) {
      return run_batches(nodes, 1, o.cpu, [&](uint64_t f, uint64_t) { host.single_calls(src, f); });
    }
    return run_batches(nodes, batch, o.cpu, [&](uint64_t f, uint64_t e) { host.sync(src, f, e); });
  }
  double median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
  // Nodes, edges and rows per second.
  double rate() const { return static_cast<double>(nodes * (kEdgesPerNode + 2)) / median(); }
};

std::string batch_name(uint64_t batch) {
  return batch % 1000 == 0 ? fmt::format("{}k", batch / 1000) : fmt::format("{}", batch);
}

void run(const Options& o) {
  const Source src = make_source(o.nodes);
  std::vector<Case> cases;
  std::vector<uint64_t> sizes;
  for (const uint64_t b : {1'000, 10'000, 100'000}) {
    if (b <= o.nodes && (o.only_batch == 0 || b == o.only_batch)) sizes.push_back(b);
  }
  for (const uint64_t b : sizes)
    cases.push_back({"sync_batch " + batch_name(b), b, false, o.nodes, {}});
  const uint64_t single = o.on_file() ? std::min(o.single_nodes_on_file, o.nodes) : o.nodes;
  if (o.only_batch == 0) cases.push_back({"single calls", 0, false, single, {}});
  for (const uint64_t b : sizes) cases.push_back({"SQLite " + batch_name(b), b, true, o.nodes, {}});

  for (int rep = 0; rep < o.reps; ++rep) {
    for (Case& c : cases) c.seconds.push_back(c.run(o, src));
  }

  fmt::print("ingest of {} nodes, {} edges and {} rows {}; median of {} runs, {} seconds\n",
             o.nodes, o.nodes * kEdgesPerNode, o.nodes,
             o.on_file() ? "on files (durable commits)" : "in memory", o.reps,
             o.cpu ? "process CPU" : "wall");
  fmt::print("{:<{}} {:>10} {:>14} {:>16}\n", "case", kNameWidth, "seconds", "elements/s",
             "time / SQLite");
  const auto sqlite_of = [&](uint64_t batch) -> const Case* {
    for (const Case& c : cases) {
      if (c.sqlite && c.batch == batch) return &c;
    }
    return nullptr;
  };
  for (const Case& c : cases) {
    std::string ratio = "-";
    if (const Case* peer = sqlite_of(c.batch); peer != nullptr && !c.sqlite) {
      ratio = fmt::format("{:.2f}x", c.median() / peer->median());
    } else if (c.batch == 0 && !sizes.empty()) {
      // Single calls beside SQLite's smallest batch, per element ingested.
      const Case& smallest = *sqlite_of(sizes.front());
      ratio = fmt::format("{:.1f}x/elem", smallest.rate() / c.rate());
    }
    std::string name = c.name;
    if (c.nodes != o.nodes) name += fmt::format(" ({} nodes)", c.nodes);
    fmt::print("{:<{}} {:>10.3f} {:>14.0f} {:>16}\n", name, kNameWidth, c.median(), c.rate(),
               ratio);
  }
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--file") {
      o.dir = value;
    } else if (flag == "--nodes") {
      o.nodes = std::strtoull(value, nullptr, 10);
    } else if (flag == "--reps") {
      o.reps = std::atoi(value);
    } else if (flag == "--cpu") {
      o.cpu = std::string_view(value) == "1";
    } else if (flag == "--batch") {
      o.only_batch = std::strtoull(value, nullptr, 10);
    } else if (flag == "--single-nodes") {
      o.single_nodes_on_file = std::strtoull(value, nullptr, 10);
    } else {
      fmt::print(stderr, "unknown flag {}\n", flag);
      std::exit(2);
    }
  }
  check(o.nodes > 0 && o.reps > 0);
  return o;
}

}  // namespace
}  // namespace vuqra::ffi

int main(int argc, char** argv) {
  vuqra::ffi::run(vuqra::ffi::parse(argc, argv));
  return 0;
}
