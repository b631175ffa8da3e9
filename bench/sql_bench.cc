// SQL statements through the exported C ABI (sql) beside SQLite's C API on the same 1M rows in the
// same run: in memory, then on files (Vuqra compacted after loading; SQLite with
// journal_mode=WAL and synchronous=FULL). SQLite prepares each statement from its text per call,
// as sql() parses its text per call; both sides read every value of every result row. Rows are
// six columns (Int key, Int g indexed NOT NULL, Int v, Str name, Str tag, Int h indexed and
// nullable): g and h hold 10 rows per value, v 100 groups; a tenth of the rows hold Null in h.
// Each statement runs in interleaved rounds (one round of Vuqra calls, one of SQLite calls), so
// both sides share the machine's moments; the table shows the median round's time per call and
// the ratio Vuqra / SQLite.
// Usage: sql_bench [--file DIR] [--rows N] [--rounds N] [--only SUBSTRING[,SUBSTRING...]]
//                  [--memory-only | --file-only] [--cpu-time]
// --cpu-time measures the calling thread's CPU time instead of the wall clock: steadier on a
// machine shared with other work, but blind to time spent waiting on I/O.
#include <fmt/format.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/ffi_host.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"
#include "ffi/runtime/boundary_writer.h"

namespace vuqra::ffi {
namespace {

using namespace bench_host;

int64_t g_rows = 1'000'000;
// Interleaved rounds per statement; more of them give a profile of the statements, not the load.
int g_rounds = 7;
int64_t groups_of_g() { return g_rows / 10; }  // 10 rows per value of g
constexpr int64_t kGroupsOfV = 100;
constexpr int64_t kStride = 7'919;  // visits the keys in a scattered order

int64_t scattered(int64_t i) { return (i * kStride) % g_rows + 1; }
int64_t g_of(int64_t id) { return (id * 7) % groups_of_g(); }
std::string name_of(int64_t id) { return fmt::format("name-{}", id); }
std::string tag_of(int64_t id) { return fmt::format("tag-{:04}", id % 1000); }
// h: Null for id % 10 == 5, else 10 rows per value.
bool h_null(int64_t id) { return id % 10 == 5; }
int64_t h_of(int64_t id) { return (id * 13) % groups_of_g(); }

constexpr const char* kCreateVuqra[] = {
    "CREATE TABLE t (id INT PRIMARY KEY, g INT NOT NULL, v INT NOT NULL, name TEXT, tag TEXT, "
    "h INT)",
    "CREATE INDEX ON t (g)", "CREATE INDEX ON t (h)"};
constexpr const char* kCreateSqlite =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER NOT NULL, v INTEGER NOT NULL, name TEXT, "
    "tag TEXT, h INTEGER); CREATE INDEX t_g ON t (g); CREATE INDEX t_h ON t (h);";

// Sets of values a result row holds, taken as SQLite's side takes its columns.
struct Sink {
  int64_t ints = 0;
  size_t bytes = 0;
};

// ---- Vuqra ----

class Vuqra {
 public:
  explicit Vuqra(const std::string& path) {
    CallStatus s = fresh_status();
    db_ = path.empty() ? vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s)
                       : vuqra_ffi_fn_constructor_vuqraengine_open(text(path), &s);
    check(s.code == 0);
    for (const char* sql : kCreateVuqra) run(sql, {});
    load();
    if (!path.empty()) {
      vuqra_ffi_fn_method_vuqraengine_compact(clone(), &s);
      check(s.code == 0);
    }
  }
  ~Vuqra() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqraengine(db_, &s);
  }
  Vuqra(const Vuqra&) = delete;
  Vuqra& operator=(const Vuqra&) = delete;

  uint64_t clone() const {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqraengine(db_, &s);
  }

  // Runs `sql` with positional Int parameters; reads the result in place; its row count.
  size_t run(const char* sql, std::initializer_list<int64_t> params, Sink* sink = nullptr) const {
    std::vector<FfiPropValue> values;
    for (int64_t p : params) values.push_back(FfiPropValue{FfiPropValue::Int{p}});
    CallStatus s = fresh_status();
    ByteBuffer out = vuqra_ffi_fn_method_vuqraengine_sql(
        clone(), text(sql), encode<Sequence<FfiPropValue>>(values),
        encode<Optional<StringMap<FfiPropValue>>>(std::nullopt), &s);
    if (s.code != 0) {
      fmt::print(stderr, "vuqra sql failed: {}\n", sql);
      std::abort();
    }
    InPlaceReader r(out);
    for (size_t n = r.length(); n > 0; --n) r.string();  // column names
    const size_t rows = r.length();
    for (size_t i = 0; i < rows; ++i) {
      for (size_t n = r.length(); n > 0; --n) {
        const ScalarView v = read_scalar(r);
        if (sink != nullptr) {
          sink->ints += v.integer;
          sink->bytes += v.bytes.size();
        }
      }
    }
    r.integer<uint64_t>();  // affected
    check(r.at_end());
    ffi_vuqra_ffi_buffer_free(out, &s);
    return rows;
  }

 private:
  void load() const {
    constexpr int64_t kChunk = 100'000;
    for (int64_t first = 1; first <= g_rows; first += kChunk) {
      const int64_t last = std::min(g_rows, first + kChunk - 1);
      BoundaryWriter w;
      w.put_length(static_cast<size_t>(last - first + 1));
      for (int64_t id = first; id <= last; ++id) {
        w.put_length(6);
        w.put_string("id");
        Codec<FfiPropValue>::write(w, FfiPropValue{FfiPropValue::Int{id}});
        w.put_string("g");
        Codec<FfiPropValue>::write(w, FfiPropValue{FfiPropValue::Int{g_of(id)}});
        w.put_string("v");
        Codec<FfiPropValue>::write(w, FfiPropValue{FfiPropValue::Int{id % kGroupsOfV}});
        w.put_string("name");
        Codec<FfiPropValue>::write(w, FfiPropValue{FfiPropValue::Str{name_of(id)}});
        w.put_string("tag");
        Codec<FfiPropValue>::write(w, FfiPropValue{FfiPropValue::Str{tag_of(id)}});
        w.put_string("h");
        Codec<FfiPropValue>::write(w, h_null(id) ? FfiPropValue{FfiPropValue::Null{}}
                                                 : FfiPropValue{FfiPropValue::Int{h_of(id)}});
      }
      CallStatus s = fresh_status();
      ByteBuffer keys = vuqra_ffi_fn_method_vuqraengine_insert_many(
          clone(), text("t"), std::move(w).finish().release(), &s);
      check(s.code == 0);
      ffi_vuqra_ffi_buffer_free(keys, &s);
    }
  }

  uint64_t db_ = 0;
};

// ---- SQLite ----

class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    check(sqlite3_open(path.empty() ? ":memory:" : path.c_str(), &db_) == SQLITE_OK);
    if (!path.empty()) exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    exec(kCreateSqlite);
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db_, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", -1, &insert,
                             nullptr) == SQLITE_OK);
    for (int64_t id = 1; id <= g_rows; ++id) {
      const std::string name = name_of(id);
      const std::string tag = tag_of(id);
      sqlite3_bind_int64(insert, 1, id);
      sqlite3_bind_int64(insert, 2, g_of(id));
      sqlite3_bind_int64(insert, 3, id % kGroupsOfV);
      sqlite3_bind_text(insert, 4, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, tag.data(), static_cast<int>(tag.size()), SQLITE_TRANSIENT);
      if (h_null(id)) {
        sqlite3_bind_null(insert, 6);
      } else {
        sqlite3_bind_int64(insert, 6, h_of(id));
      }
      check(sqlite3_step(insert) == SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    if (!path.empty()) exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ~Sqlite() { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void exec(const char* sql) const {
    check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK);
  }

  // Prepares `sql` from its text, binds, steps to the end reading every column; its row count.
  size_t run(const char* sql, std::initializer_list<int64_t> params, Sink* sink = nullptr) const {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK);
    int i = 0;
    for (int64_t p : params) sqlite3_bind_int64(stmt, ++i, p);
    size_t rows = 0;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      ++rows;
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
          const unsigned char* t = sqlite3_column_text(stmt, c);
          const int n = sqlite3_column_bytes(stmt, c);
          if (sink != nullptr && t != nullptr) sink->bytes += static_cast<size_t>(n);
        } else if (sink != nullptr) {
          sink->ints += sqlite3_column_int64(stmt, c);
        }
      }
    }
    check(rc == SQLITE_DONE);
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// ---- the statements ----

struct Case {
  const char* name;
  const char* vuqra_sql;
  const char* sqlite_sql;
  // The parameters of call i.
  std::function<std::vector<int64_t>(int64_t)> params;
  size_t expect_rows;   // rows each call returns
  int calls;            // per round
  int64_t per_row = 0;  // > 0: report ns per row over this many rows instead of a call's time
};

template <typename Db>
size_t call(const Db& db, const char* sql, const std::vector<int64_t>& p, Sink& sink) {
  switch (p.size()) {
    case 0:
      return db.run(sql, {}, &sink);
    case 1:
      return db.run(sql, {p[0]}, &sink);
    default:
      return db.run(sql, {p[0], p[1]}, &sink);
  }
}

bool g_cpu_time = false;

// Nanoseconds on the clock the run measures with.
double now_ns() {
  if (g_cpu_time) {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  }
  return std::chrono::duration<double, std::nano>(Clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Whether `name` contains one of the comma-separated substrings of `only` (every name when empty).
bool chosen(std::string_view name, std::string_view only) {
  if (only.empty()) return true;
  while (true) {
    const size_t comma = only.find(',');
    if (name.find(only.substr(0, comma)) != std::string_view::npos) return true;
    if (comma == std::string_view::npos) return false;
    only.remove_prefix(comma + 1);
  }
}

void run_cases(const Vuqra& vuqra, const Sqlite& sqlite, const std::vector<Case>& cases,
               const std::string& only) {
  fmt::print("| statement | Vuqra | SQLite | ratio |\n|---|---|---|---|\n");
  for (const Case& c : cases) {
    if (!chosen(c.name, only)) continue;
    Sink sink;
    int64_t next = 0;
    // A warm-up call each, checking both give the rows expected.
    {
      const std::vector<int64_t> p = c.params(next);
      check(call(vuqra, c.vuqra_sql, p, sink) == c.expect_rows);
      check(call(sqlite, c.sqlite_sql, p, sink) == c.expect_rows);
    }
    std::vector<double> vuqra_ns;
    std::vector<double> sqlite_ns;
    for (int round = 0; round < g_rounds; ++round) {
      const int64_t first = ++next * c.calls;
      double start = now_ns();
      for (int i = 0; i < c.calls; ++i) call(vuqra, c.vuqra_sql, c.params(first + i), sink);
      vuqra_ns.push_back((now_ns() - start) / c.calls);
      start = now_ns();
      for (int i = 0; i < c.calls; ++i) call(sqlite, c.sqlite_sql, c.params(first + i), sink);
      sqlite_ns.push_back((now_ns() - start) / c.calls);
    }
    const double v = median(vuqra_ns);
    const double s = median(sqlite_ns);
    auto shown = [&](double ns) {
      if (c.per_row > 0) return fmt::format("{:.1f} ns/row", ns / static_cast<double>(c.per_row));
      if (ns >= 1e6) return fmt::format("{:.2f} ms", ns / 1e6);
      return fmt::format("{:.1f} µs", ns / 1e3);
    };
    fmt::print("| {} | {} | {} | {:.2f}× |\n", c.name, shown(v), shown(s), v / s);
    std::fflush(stdout);
    if (sink.ints == 42) fmt::print(" ");  // keeps the reads
  }
}

std::vector<Case> all_cases() {
  auto none = [](int64_t) { return std::vector<int64_t>{}; };
  auto key = [](int64_t i) { return std::vector<int64_t>{scattered(i)}; };
  const int64_t range_top = g_rows - 1000;
  return {
      {"point SELECT by key", "SELECT * FROM t WHERE id = ?", "SELECT * FROM t WHERE id = ?", key,
       1, 2000},
      {"indexed equality (10 rows)", "SELECT * FROM t WHERE g = ?", "SELECT * FROM t WHERE g = ?",
       [](int64_t i) { return std::vector<int64_t>{scattered(i) % groups_of_g()}; }, 10, 1000},
      {"ORDER BY indexed g LIMIT 10", "SELECT id, g FROM t ORDER BY g LIMIT 10",
       "SELECT id, g FROM t ORDER BY g LIMIT 10", none, 10, 1000},
      {"ORDER BY nullable h LIMIT 10", "SELECT * FROM t ORDER BY h LIMIT 10",
       "SELECT * FROM t ORDER BY h LIMIT 10", none, 10, 1000},
      {"ORDER BY nullable h DESC LIMIT 10", "SELECT * FROM t ORDER BY h DESC LIMIT 10",
       "SELECT * FROM t ORDER BY h DESC LIMIT 10", none, 10, 1000},
      {"h > ? ORDER BY h LIMIT 10", "SELECT * FROM t WHERE h > ? ORDER BY h LIMIT 10",
       "SELECT * FROM t WHERE h > ? ORDER BY h LIMIT 10",
       [](int64_t i) { return std::vector<int64_t>{scattered(i) % (groups_of_g() - 10)}; }, 10,
       1000},
      {"ORDER BY key DESC LIMIT 10", "SELECT id FROM t ORDER BY id DESC LIMIT 10",
       "SELECT id FROM t ORDER BY id DESC LIMIT 10", none, 10, 1000},
      {"LIMIT 10 over a full-scan filter", "SELECT * FROM t WHERE v = 7 LIMIT 10",
       "SELECT * FROM t WHERE v = 7 LIMIT 10", none, 10, 1000},
      {"1,000-row key range", "SELECT * FROM t WHERE id >= ? AND id < ?",
       "SELECT * FROM t WHERE id >= ? AND id < ?",
       [range_top](int64_t i) {
         const int64_t lo = scattered(i) % range_top + 1;
         return std::vector<int64_t>{lo, lo + 1000};
       },
       1000, 50},
      {"GROUP BY over 100 groups", "SELECT v, COUNT(*) FROM t GROUP BY v",
       "SELECT v, COUNT(*) FROM t GROUP BY v", none, 100, 1},
      {"COUNT with a filter", "SELECT COUNT(*) FROM t WHERE v = 7",
       "SELECT COUNT(*) FROM t WHERE v = 7", none, 1, 2},
      {"COUNT over an index range (10% of rows)", "SELECT COUNT(*) FROM t WHERE g < ?",
       "SELECT COUNT(*) FROM t WHERE g < ?",
       [](int64_t) { return std::vector<int64_t>{groups_of_g() / 10}; }, 1, 5},
      {"UPDATE one row by key", "UPDATE t SET tag = 'x' WHERE id = ?",
       "UPDATE t SET tag = 'x' WHERE id = ?", key, 0, 200},
      {"COUNT without a filter", "SELECT COUNT(*) FROM t", "SELECT COUNT(*) FROM t", none, 1, 2,
       g_rows},
  };
}

// Vuqra's and SQLite's databases, in memory or under `dir`.
void run_mode(const std::string& dir, const std::string& only) {
  std::string vuqra_path;
  std::string sqlite_path;
  if (!dir.empty()) {
    const std::string base = fmt::format("{}/sql-bench-{}", dir, ::getpid());
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    vuqra_path = base + "/db.vuqra";
    sqlite_path = base + "/db.sqlite";
  }
  fmt::print(
      "\n## {} rows, {}\n\n", g_rows,
      dir.empty() ? "in memory" : "on files (Vuqra compacted; SQLite WAL, synchronous FULL)");
  std::fflush(stdout);
  {
    const auto vuqra = std::make_unique<Vuqra>(vuqra_path);
    const auto sqlite = std::make_unique<Sqlite>(sqlite_path);
    run_cases(*vuqra, *sqlite, all_cases(), only);
  }
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(vuqra_path).parent_path(), ec);
  }
}

}  // namespace
}  // namespace vuqra::ffi

int main(int argc, char** argv) {
  std::string dir;
  std::string only;
  bool memory_only = false;
  bool file_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      vuqra::ffi::g_rows = std::atoll(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      vuqra::ffi::g_rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--memory-only") == 0) {
      memory_only = true;
    } else if (std::strcmp(argv[i], "--file-only") == 0) {
      file_only = true;
    } else if (std::strcmp(argv[i], "--cpu-time") == 0) {
      vuqra::ffi::g_cpu_time = true;
    } else {
      fmt::print(stderr,
                 "usage: sql_bench [--file DIR] [--rows N] [--rounds N] "
                 "[--only SUBSTRING[,SUBSTRING...]] [--memory-only | --file-only] [--cpu-time]\n");
      return 2;
    }
  }
  if (!file_only) vuqra::ffi::run_mode("", only);
  if (!memory_only) {
    vuqra::ffi::run_mode(dir.empty() ? std::filesystem::temp_directory_path().string() : dir, only);
  }
  return 0;
}
