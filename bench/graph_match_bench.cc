// Graph MATCH query text as a host runs it, through the exported C ABI's graph_query (the text
// parsed on every call and run on one read snapshot), on the in-memory engine and on the on-disk
// engine (a store in a scratch directory, compacted after the load), beside SQLite in memory and
// on a file in WAL mode, all four holding the same seeded social graph in the same process:
//  - 100k nodes labelled Person with "rank" (Int 0..999, a property index on (Person, rank);
//    SQLite: an index on rank), "city" (Int 0..99) and "score" (a seeded permutation of
//    0..99999, unindexed on both); out-degree 10: 1M KNOWS edges to uniform seeded targets
//    (SQLite: edges indexed on (src, dst) and on (dst, src)).
//  - Five queries, each run over the same seeded anchors on every side: the 1-hop neighbours of
//    an id, the nodes of one rank, the 2-hop trails from an id grouped by the end's city, the
//    count of 1..3-hop trails from an id, and the top 10 of 100k nodes by score.
// SQLite prepares each statement from its text on every call (prepare, bind, step, finalize), as
// graph_query parses its text on every call. The Vuqra side pays what a host pays: encoding the
// arguments, cloning the handle, the call, reading the result in place and freeing it. The four
// sides take turns on every anchor, so they share the machine's moments; each query runs once on
// every side before it is timed. Every answer must be equal on all four sides (unordered results
// compared as sorted rows): a mismatch is printed and the run ends with status 1.
// Prints the load times, p50 and p99 per query in microseconds with Vuqra/SQLite ratios, and the
// peak memory growth of the 1..3-hop count above the loaded graphs (VmHWM reset through
// /proc/self/clear_refs). `--quick` runs a tenth of the iterations; `--query N` times only the
// Nth query (from 1); `--repeat N` runs each query N times as often (for a profiler); `--file
// DIR` puts the on-disk stores under DIR instead of the system's temporary directory.
// Thread-safety: single-threaded.
#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/ffi_host.h"
#include "bench/on_disk.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"

namespace vuqra::ffi {
namespace {

using namespace bench_host;

constexpr uint64_t kNodes = 100'000;
constexpr uint64_t kOutDegree = 10;
constexpr int64_t kRanks = 1000;
constexpr int64_t kCities = 100;
constexpr uint32_t kGraphSeed = 41;
constexpr uint32_t kAnchorSeed = 43;
// Nodes and edges per create_*_bulk call (one write transaction each).
constexpr size_t kChunk = 10'000;
// Runs of the 1..3-hop count per side in the memory phase.
constexpr int kMemoryRuns = 20;
constexpr std::string_view kLabel = "Person";
constexpr std::string_view kEdgeType = "KNOWS";

bool g_quick = false;
// Set by --query N: only the Nth query (from 1) is timed, e.g. under a profiler; 0 for all.
size_t g_only = 0;
// Set by --repeat N: every query runs N times as often, so that a profiler sees enough of it.
int g_repeat = 1;

[[noreturn]] void fail(std::string_view what) { throw std::runtime_error(std::string(what)); }

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- the data ----

struct SocialGraph {
  std::vector<int64_t> rank;   // per node, in creation order
  std::vector<int64_t> city;
  std::vector<int64_t> score;  // unique, so that ORDER BY score has one answer
  std::vector<uint64_t> dst;   // node index; edge e leaves node e / kOutDegree
};

SocialGraph make_graph() {
  SocialGraph g;
  std::mt19937_64 rng(kGraphSeed);
  g.score.resize(kNodes);
  std::iota(g.score.begin(), g.score.end(), 0);
  std::shuffle(g.score.begin(), g.score.end(), rng);
  for (uint64_t i = 0; i < kNodes; ++i) {
    g.rank.push_back(static_cast<int64_t>(rng() % kRanks));
    g.city.push_back(static_cast<int64_t>(rng() % kCities));
  }
  g.dst.reserve(kNodes * kOutDegree);
  for (uint64_t e = 0; e < kNodes * kOutDegree; ++e) g.dst.push_back(rng() % kNodes);
  return g;
}

// ---- process memory ----

// A field of /proc/self/status in kB; 0 when absent.
int64_t status_kb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoll(line.substr(field.size() + 1));
    }
  }
  return 0;
}

// Resets VmHWM to the current VmRSS; false where the kernel refuses.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// ---- the Vuqra side, through the exported C ABI ----

// Reads a query result in place (every value must be an Int), appending its values row after row
// to `out`, then frees it; its number of rows.
size_t read_int_rows(ByteBuffer buf, std::vector<int64_t>& out) {
  InPlaceReader r(buf);
  for (size_t n = r.length(); n > 0; --n) r.string();
  const size_t rows = r.length();
  for (size_t i = 0; i < rows; ++i) {
    for (size_t n = r.length(); n > 0; --n) {
      const ScalarView v = read_scalar(r);
      check(v.tag == kPropValueTag<FfiPropValue::Int>);
      out.push_back(v.integer);
    }
  }
  r.integer<uint64_t>();  // affected: 0 for a query
  check(r.at_end());
  CallStatus s = fresh_status();
  ffi_vuqra_ffi_buffer_free(buf, &s);
  return rows;
}

FfiPropValue int_value(int64_t v) { return FfiPropValue{FfiPropValue::Int{v}}; }

class Vuqra {
 public:
  // In memory, or in a store at `path` when it is not empty.
  explicit Vuqra(const std::string& path) {
    CallStatus s = fresh_status();
    db_ = path.empty() ? vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s)
                       : vuqra_ffi_fn_constructor_vuqraengine_open(text(path), &s);
    must_ok(s, "open");
  }
  ~Vuqra() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqraengine(db_, &s);
  }
  Vuqra(const Vuqra&) = delete;
  Vuqra& operator=(const Vuqra&) = delete;

  // The node ids in creation order.
  std::vector<uint64_t> load_nodes(const SocialGraph& g) {
    std::vector<uint64_t> ids;
    ids.reserve(kNodes);
    for (size_t at = 0; at < kNodes; at += kChunk) {
      std::vector<FfiNodeInput> chunk;
      for (size_t i = at; i < std::min<size_t>(kNodes, at + kChunk); ++i) {
        chunk.push_back({std::string(kLabel),
                         FfiMap<FfiPropValue>::from_unique_entries(
                             {"rank", "city", "score"},
                             {int_value(g.rank[i]), int_value(g.city[i]), int_value(g.score[i])})});
      }
      CallStatus s = fresh_status();
      ByteBuffer out = vuqra_ffi_fn_method_vuqraengine_create_nodes_bulk(
          handle(), encode<Sequence<FfiNodeInput>>(chunk), &s);
      must_ok(s, "create_nodes_bulk");
      const std::vector<uint64_t> made = decode<Sequence<uint64_t>>(out);
      ids.insert(ids.end(), made.begin(), made.end());
    }
    return ids;
  }

  void load_edges(const SocialGraph& g, const std::vector<uint64_t>& ids) {
    for (size_t at = 0; at < g.dst.size(); at += kChunk) {
      std::vector<FfiEdgeInput> chunk;
      for (size_t e = at; e < std::min(g.dst.size(), at + kChunk); ++e) {
        chunk.push_back({ids[e / kOutDegree], std::string(kEdgeType), ids[g.dst[e]], {}});
      }
      CallStatus s = fresh_status();
      ByteBuffer out = vuqra_ffi_fn_method_vuqraengine_create_edges_bulk(
          handle(), encode<Sequence<FfiEdgeInput>>(chunk), &s);
      must_ok(s, "create_edges_bulk");
      decode<Sequence<uint64_t>>(out);
    }
  }

  void create_index(std::string_view label, std::string_view property) {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_method_vuqraengine_create_node_index(handle(), text(label), text(property), &s);
    must_ok(s, "create_node_index");
  }

  void compact() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_method_vuqraengine_compact(handle(), &s);
    must_ok(s, "compact");
  }

  // Runs `query` with the named parameter `param` = `arg` (none when `param` is empty); its rows.
  size_t query(std::string_view query, std::string_view param, int64_t arg,
               std::vector<int64_t>& out) {
    std::optional<FfiMap<FfiPropValue>> named;
    if (!param.empty()) {
      named = FfiMap<FfiPropValue>::from_unique_entries({std::string(param)}, {int_value(arg)});
    }
    CallStatus s = fresh_status();
    ByteBuffer result = vuqra_ffi_fn_method_vuqraengine_graph_query(
        handle(), text(query), encode<Sequence<FfiPropValue>>({}),
        encode<Optional<StringMap<FfiPropValue>>>(named), &s);
    must_ok(s, query);
    return read_int_rows(result, out);
  }

 private:
  uint64_t handle() const {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqraengine(db_, &s);
  }

  uint64_t db_ = 0;
};

// ---- the SQLite side ----

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

class Sqlite {
 public:
  // ":memory:", or a file in WAL mode.
  explicit Sqlite(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open(path.c_str(), &raw);
    db_.reset(raw);
    if (rc != SQLITE_OK) fail(fmt::format("sqlite open {}: {}", path, sqlite3_errmsg(raw)));
    if (path != ":memory:") exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  }

  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string what = error ? error : "?";
      sqlite3_free(error);
      fail(fmt::format("sqlite: {}: {}", sql, what));
    }
  }

  // The rows in one transaction; `ids` are the node ids Vuqra gave, so that anchors and answers
  // are the same numbers on both sides.
  void load_rows(const SocialGraph& g, const std::vector<uint64_t>& ids) {
    exec(
        "CREATE TABLE nodes(id INTEGER PRIMARY KEY, rank INT, city INT, score INT);"
        "CREATE TABLE edges(id INTEGER PRIMARY KEY, src INT, dst INT);"
        "BEGIN");
    sqlite3_stmt* node = prepare("INSERT INTO nodes VALUES (?1, ?2, ?3, ?4)");
    for (uint64_t i = 0; i < kNodes; ++i) {
      sqlite3_bind_int64(node, 1, static_cast<int64_t>(ids[i]));
      sqlite3_bind_int64(node, 2, g.rank[i]);
      sqlite3_bind_int64(node, 3, g.city[i]);
      sqlite3_bind_int64(node, 4, g.score[i]);
      step_done(node);
    }
    sqlite3_finalize(node);
    sqlite3_stmt* edge = prepare("INSERT INTO edges VALUES (?1, ?2, ?3)");
    for (size_t e = 0; e < g.dst.size(); ++e) {
      sqlite3_bind_int64(edge, 1, static_cast<int64_t>(e + 1));
      sqlite3_bind_int64(edge, 2, static_cast<int64_t>(ids[e / kOutDegree]));
      sqlite3_bind_int64(edge, 3, static_cast<int64_t>(ids[g.dst[e]]));
      step_done(edge);
    }
    sqlite3_finalize(edge);
    exec("COMMIT");
  }

  void create_indexes() {
    exec(
        "CREATE INDEX nodes_rank ON nodes(rank);"
        "CREATE INDEX edges_out ON edges(src, dst);"
        "CREATE INDEX edges_in ON edges(dst, src);"
        "ANALYZE");
  }

  // Prepares `sql`, binds ?1 = `arg` when `bind`, appends every column of every row to `out`
  // and finalizes; its rows.
  size_t query(const char* sql, bool bind, int64_t arg, std::vector<int64_t>& out) {
    sqlite3_stmt* stmt = prepare(sql);
    if (bind) sqlite3_bind_int64(stmt, 1, arg);
    size_t rows = 0;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) out.push_back(sqlite3_column_int64(stmt, c));
      ++rows;
    }
    if (rc != SQLITE_DONE) fail(fmt::format("sqlite: {}: {}", sql, sqlite3_errmsg(db_.get())));
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
      fail(fmt::format("sqlite prepare: {}: {}", sql, sqlite3_errmsg(db_.get())));
    }
    return stmt;
  }

  void step_done(sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE) fail(sqlite3_errmsg(db_.get()));
    sqlite3_reset(stmt);
  }

  std::unique_ptr<sqlite3, SqliteCloser> db_;
};

// ---- the queries ----

enum class Arg { None, NodeId, Rank };

struct Query {
  std::string_view name;
  std::string_view match;   // the graph query; its parameter is $id or $rank
  const char* sql;          // the same question; its parameter is ?1
  Arg arg;
  size_t columns;
  bool ordered;             // the rows' order is part of the answer
  int runs;                 // timed runs per side (a tenth with --quick)
  bool counts = false;      // one row holding a count: its mean is printed, not the rows'
};

// Trails: the graph language binds no edge twice in one match, hence e2.id <> e1.id in the
// 2-hop join and the text of edge ids each recursive step checks in the 1..3-hop count, which
// counts every trail (not distinct end nodes), as count(*) does over the matches.
// The top 10 is by score, which neither side indexes, so both scan 100k nodes for it; by rank
// SQLite would walk its index backwards and read ten entries.
const Query kQueries[] = {
    {"1-hop by id", "MATCH (a)-[:KNOWS]->(b) WHERE id(a) = $id RETURN id(b)",
     "SELECT dst FROM edges WHERE src = ?1", Arg::NodeId, 1, false, 2000},
    {"label + indexed rank", "MATCH (a:Person {rank: $rank}) RETURN id(a)",
     "SELECT id FROM nodes WHERE rank = ?1", Arg::Rank, 1, false, 1000},
    {"2-hop by id, count per city",
     "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE id(a) = $id RETURN c.city, count(*)",
     "SELECT n.city, count(*) FROM edges e1 JOIN edges e2 ON e2.src = e1.dst "
     "JOIN nodes n ON n.id = e2.dst WHERE e1.src = ?1 AND e2.id <> e1.id GROUP BY n.city",
     Arg::NodeId, 2, false, 500},
    {"*1..3 trail count by id",
     "MATCH (a)-[:KNOWS*1..3]->(b) WHERE id(a) = $id RETURN count(*)",
     "WITH RECURSIVE walk(node, path, depth) AS ("
     " SELECT dst, ',' || id || ',', 1 FROM edges WHERE src = ?1"
     " UNION ALL"
     " SELECT e.dst, w.path || e.id || ',', w.depth + 1 FROM walk w JOIN edges e ON e.src = w.node"
     " WHERE w.depth < 3 AND instr(w.path, ',' || e.id || ',') = 0)"
     " SELECT count(*) FROM walk",
     Arg::NodeId, 1, false, 200, true},
    {"top 10 of 100k by score",
     "MATCH (a:Person) RETURN id(a), a.score ORDER BY a.score DESC LIMIT 10",
     "SELECT id, score FROM nodes ORDER BY score DESC LIMIT 10", Arg::None, 2, true, 20},
};
constexpr size_t kTrailQuery = 3;

std::string_view param_name(Arg arg) {
  switch (arg) {
    case Arg::NodeId:
      return "id";
    case Arg::Rank:
      return "rank";
    case Arg::None:
      break;
  }
  return "";
}

int runs_of(const Query& q) {
  return (g_quick ? std::max(3, q.runs / 10) : q.runs) * g_repeat;
}

// One database under test: its name and how it answers a query with an argument.
struct Side {
  std::string name;
  std::function<size_t(const Query&, int64_t, std::vector<int64_t>&)> run;
};

// Rows of `columns` values sorted, for answers whose order is not part of the question.
std::vector<int64_t> sorted_rows(const std::vector<int64_t>& flat, size_t columns) {
  std::vector<std::vector<int64_t>> rows;
  for (size_t at = 0; at < flat.size(); at += columns) {
    rows.emplace_back(flat.begin() + static_cast<ptrdiff_t>(at),
                      flat.begin() + static_cast<ptrdiff_t>(at + columns));
  }
  std::sort(rows.begin(), rows.end());
  std::vector<int64_t> out;
  for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// Nearest rank: the smallest sample with at least `fraction` of the samples at or below it.
double percentile(std::vector<double> samples, double fraction) {
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
  return samples[std::max<size_t>(rank, 1) - 1];
}

struct QueryTimes {
  std::vector<std::vector<double>> us;  // per side, per run
  double mean_rows = 0;  // or the mean count, for a counting query
  bool agree = true;
};

// Every side answers every anchor in turn; answers are compared with the first side's.
QueryTimes time_query(const Query& q, const std::vector<Side>& sides,
                      const std::vector<int64_t>& args) {
  QueryTimes t;
  t.us.resize(sides.size());
  std::vector<std::vector<int64_t>> answers(sides.size());
  const int runs = runs_of(q);
  uint64_t rows = 0;
  for (int i = -1; i < runs; ++i) {  // run -1 warms every side up, untimed
    const int64_t arg = args[static_cast<size_t>(std::max(i, 0)) % args.size()];
    for (size_t s = 0; s < sides.size(); ++s) {
      answers[s].clear();
      const auto start = Clock::now();
      const size_t n = sides[s].run(q, arg, answers[s]);
      const double us = micros_of(Clock::now() - start);
      if (i >= 0) t.us[s].push_back(us);
      if (s == 0 && i >= 0) {
        rows += q.counts ? static_cast<uint64_t>(answers[s].front()) : n;
      }
    }
    if (!t.agree) continue;
    const std::vector<int64_t> first =
        q.ordered ? answers[0] : sorted_rows(answers[0], q.columns);
    for (size_t s = 1; s < sides.size(); ++s) {
      const std::vector<int64_t> other =
          q.ordered ? answers[s] : sorted_rows(answers[s], q.columns);
      if (other != first) {
        std::fprintf(stderr,
                     "graph_match_bench: %s, argument %lld: %s gives %zu values, %s %zu, or "
                     "they differ\n",
                     std::string(q.name).c_str(), static_cast<long long>(arg),
                     sides[0].name.c_str(), first.size(), sides[s].name.c_str(), other.size());
        t.agree = false;
      }
    }
  }
  t.mean_rows = static_cast<double>(rows) / runs;
  return t;
}

// The peak growth of resident memory, in kB, over `kMemoryRuns` runs of `q` on `side` from the
// loaded state; -1 when the peak cannot be reset.
int64_t peak_growth_kb(const Query& q, const Side& side, const std::vector<int64_t>& args) {
  malloc_trim(0);  // so that memory an earlier side freed does not hide this side's growth
  if (!reset_peak()) return -1;
  const int64_t before = status_kb("VmRSS");
  std::vector<int64_t> out;
  for (int i = 0; i < kMemoryRuns; ++i) {
    out.clear();
    side.run(q, args[static_cast<size_t>(i) % args.size()], out);
  }
  return status_kb("VmHWM") - before;
}

int run(const std::string& file_root) {
  const SocialGraph g = make_graph();
  const vuqra::bench::ScratchDir dir(file_root, "graph-match");
  fmt::print("graph: {} Person nodes, {} KNOWS edges (out-degree {}); on-disk files under {}\n",
             kNodes, g.dst.size(), kOutDegree, file_root);
  fmt::print("RSS before the loads: {} MB\n", status_kb("VmRSS") / 1024);

  fmt::print("\n{:<14} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9}\n", "load, ms", "nodes", "edges",
             "indexes", "compact", "total", "RSS +MB");
  const auto load_row = [](std::string_view name, double nodes, double edges, double indexes,
                           std::optional<double> compact, int64_t rss_kb) {
    fmt::print("{:<14} {:>9.0f} {:>9.0f} {:>9.0f} {:>9} {:>9.0f} {:>9}\n", name, nodes, edges,
               indexes, compact ? fmt::format("{:.0f}", *compact) : "-",
               nodes + edges + indexes + compact.value_or(0), rss_kb / 1024);
  };
  std::vector<uint64_t> ids;
  // Trimmed first, so that memory an earlier load freed does not hide this load's growth.
  const auto trimmed_rss = [] {
    malloc_trim(0);
    return status_kb("VmRSS");
  };
  const auto load_vuqra = [&](Vuqra& db, bool on_disk, std::string_view name) {
    const int64_t rss = trimmed_rss();
    auto start = Clock::now();
    const std::vector<uint64_t> made = db.load_nodes(g);
    const double nodes_ms = ms_since(start);
    if (ids.empty()) ids = made;
    if (made != ids) fail("the two Vuqra stores gave their nodes different ids");
    start = Clock::now();
    db.load_edges(g, ids);
    const double edges_ms = ms_since(start);
    start = Clock::now();
    db.create_index(kLabel, "rank");
    const double index_ms = ms_since(start);
    std::optional<double> compact_ms;
    if (on_disk) {
      start = Clock::now();
      db.compact();
      compact_ms = ms_since(start);
    }
    load_row(name, nodes_ms, edges_ms, index_ms, compact_ms, status_kb("VmRSS") - rss);
  };
  const auto load_sqlite = [&](Sqlite& db, std::string_view name) {
    const int64_t rss = trimmed_rss();
    auto start = Clock::now();
    db.load_rows(g, ids);
    const double rows_ms = ms_since(start);
    start = Clock::now();
    db.create_indexes();
    const double index_ms = ms_since(start);
    // Rows are loaded in one statement stream: nodes and edges are not timed apart.
    fmt::print("{:<14} {:>19.0f} {:>9.0f} {:>9} {:>9.0f} {:>9}\n", name, rows_ms, index_ms, "-",
               rows_ms + index_ms, (status_kb("VmRSS") - rss) / 1024);
  };

  Vuqra vuqra_mem("");
  load_vuqra(vuqra_mem, false, "vuqra mem");
  Vuqra vuqra_disk(dir.file("store.vuqra"));
  load_vuqra(vuqra_disk, true, "vuqra disk");
  Sqlite sqlite_mem(":memory:");
  load_sqlite(sqlite_mem, "sqlite mem");
  Sqlite sqlite_file(dir.file("store.sqlite"));
  load_sqlite(sqlite_file, "sqlite file");
  fmt::print("(sqlite: nodes and edges in one column; its file in WAL mode, synchronous=NORMAL)\n");
  fmt::print("RSS with all four loaded: {} MB\n", status_kb("VmRSS") / 1024);

  const auto vuqra_side = [](Vuqra& db) {
    return [&db](const Query& q, int64_t arg, std::vector<int64_t>& out) {
      return db.query(q.match, param_name(q.arg), arg, out);
    };
  };
  const auto sqlite_side = [](Sqlite& db) {
    return [&db](const Query& q, int64_t arg, std::vector<int64_t>& out) {
      return db.query(q.sql, q.arg != Arg::None, arg, out);
    };
  };
  const std::vector<Side> sides = {{"vuqra mem", vuqra_side(vuqra_mem)},
                                   {"vuqra disk", vuqra_side(vuqra_disk)},
                                   {"sqlite mem", sqlite_side(sqlite_mem)},
                                   {"sqlite file", sqlite_side(sqlite_file)}};

  std::mt19937_64 rng(kAnchorSeed);
  std::vector<int64_t> anchors;
  std::vector<int64_t> ranks;
  for (int i = 0; i < 2000; ++i) {
    anchors.push_back(static_cast<int64_t>(ids[rng() % kNodes]));
    ranks.push_back(static_cast<int64_t>(rng() % kRanks));
  }
  const auto args_of = [&](const Query& q) -> const std::vector<int64_t>& {
    return q.arg == Arg::Rank ? ranks : anchors;
  };

  fmt::print("\n{:<50} {:>10} {:>10} {:>10} {:>11} {:>8} {:>9}\n", "us per query", "vuqra mem",
             "vuqra disk", "sqlite mem", "sqlite file", "mem/mem", "disk/file");
  bool agree = true;
  for (size_t n = 1; n <= std::size(kQueries); ++n) {
    if (g_only != 0 && n != g_only) continue;
    const Query& q = kQueries[n - 1];
    const QueryTimes t = time_query(q, sides, args_of(q));
    agree = agree && t.agree;
    for (const auto& [label, fraction] : {std::pair{"p50", 0.5}, std::pair{"p99", 0.99}}) {
      std::vector<double> at;
      for (const auto& us : t.us) at.push_back(percentile(us, fraction));
      const std::string name =
          fraction == 0.5
              ? fmt::format("{} {} ({} runs, {:.0f} {})", q.name, label, runs_of(q),
                            t.mean_rows, q.counts ? "counted" : "rows")
              : fmt::format("  {}", label);
      fmt::print("{:<50} {:>10.1f} {:>10.1f} {:>10.1f} {:>11.1f} {:>8.2f} {:>9.2f}\n", name, at[0],
                 at[1], at[2], at[3], at[0] / at[2], at[1] / at[3]);
    }
  }

  const Query& trails = kQueries[kTrailQuery];
  fmt::print("\npeak memory growth of the *1..3 trail count above the loaded graphs ({} runs):\n",
             kMemoryRuns);
  for (const Side& side : sides) {
    const int64_t kb = peak_growth_kb(trails, side, anchors);
    if (kb < 0) {
      fmt::print("  {:<12} n/a (VmHWM cannot be reset here)\n", side.name);
    } else {
      fmt::print("  {:<12} {:>8} kB\n", side.name, kb);
    }
  }

  if (!agree) {
    std::fprintf(stderr, "graph_match_bench: answers differ between Vuqra and SQLite\n");
    return 1;
  }
  fmt::print("\nanswers equal on all four sides\n");
  return 0;
}

}  // namespace
}  // namespace vuqra::ffi

int main(int argc, char** argv) {
  std::string file_root = vuqra::bench::take_file_flag(argc, argv);
  if (file_root.empty()) file_root = std::filesystem::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      vuqra::ffi::g_quick = true;
    } else if (arg == "--query" && i + 1 < argc) {
      vuqra::ffi::g_only = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--repeat" && i + 1 < argc) {
      vuqra::ffi::g_repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: graph_match_bench [--quick] [--query N] [--repeat N] [--file DIR]\n");
      return 2;
    }
  }
  try {
    return vuqra::ffi::run(file_root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "graph_match_bench: %s\n", e.what());
    return 1;
  }
}
