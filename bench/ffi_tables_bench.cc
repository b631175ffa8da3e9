// Tables through the exported C ABI against SQLite's C API (prepared statements, ":memory:"), on
// the same 4-column rows with one secondary index: inserts one per write transaction and 100k in
// one insert_many; get_row by key, on the database and inside an open transaction (each call an
// exchange with the transaction's worker thread); an indexed select of 10 rows; a count whose
// filter reads every row. The Vuqra side pays what a host pays: encoding arguments, cloning its
// handle, the call, reading and freeing the result; rows are read in place, each column's value
// taken as the SQLite side takes it from its statement (numbers by value, text as a pointer into
// the result).
// `--file DIR` runs the same on files under DIR instead: Vuqra through its exported open(path),
// SQLite with journal_mode=WAL and synchronous=FULL, so each commit is durable on both. There the
// one-transaction-per-row inserts write kFileTxRows rows, and a bare write + fdatasync loop shows
// the disk's own limit per commit. The bulk inserts also report peak_kb: the most resident memory
// rose during one call (host buffers included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/ffi_host.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/boundary_writer.h"

namespace vuqra::ffi {
namespace {

using namespace bench_host;

constexpr int64_t kRows = 100'000;
constexpr int64_t kGroups = kRows / 10;  // 10 rows per value of the indexed column
// A fixed odd stride visits every key once in a scattered order.
constexpr int64_t kStride = 7'919;

// One durable commit per row costs a disk flush each: fewer rows keep the file run short.
constexpr int64_t kFileTxRows = 2'000;

// Set by --file: the directory the databases are created under; in memory when empty.
std::string& file_dir() {
  static std::string dir;
  return dir;
}
bool on_file() { return !file_dir().empty(); }
int64_t tx_rows() { return on_file() ? kFileTxRows : kRows; }

// A fresh, empty directory per database under --file, removed with it.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix) {
    if (!on_file()) return;
    static int next = 0;
    path_ = std::filesystem::path(file_dir()) / fmt::format("{}-{}-{}", prefix, ::getpid(), next++);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

int64_t scattered(int64_t i) { return (i * kStride) % kRows + 1; }
std::string name_of(int64_t id) { return fmt::format("name-{}", id); }

// ---- the Vuqra host side ----

void check_status(const CallStatus& s) { check(s.code == 0); }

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

// Resets the peak resident size to the current one and gives that, in kB; -1 where the kernel
// refuses the reset.
int64_t reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return out ? status_kb("VmRSS") : -1;
}

// How far resident memory rose above `before` (from reset_peak) since; -1 when unknown.
int64_t peak_growth_kb(int64_t before) { return before < 0 ? -1 : status_kb("VmHWM") - before; }

FfiPropValue int_value(int64_t v) { return FfiPropValue{FfiPropValue::Int{v}}; }

// Writes the row's encoding (a map<string, FfiPropValue>) straight from its fields, as a host
// encodes from its own data: no boundary records are built, as SQLite's side binds its values.
void put_row(BoundaryWriter& w, int64_t id) {
  constexpr size_t kColumns = 4;
  w.put_length(kColumns);
  w.put_string("id");
  Codec<FfiPropValue>::write(w, int_value(id));
  w.put_string("name");
  Codec<FfiPropValue>::write(w, FfiPropValue{FfiPropValue::Str{name_of(id)}});
  w.put_string("grp");
  Codec<FfiPropValue>::write(w, int_value(id % kGroups));
  w.put_string("score");
  Codec<FfiPropValue>::write(w, FfiPropValue{FfiPropValue::Float{static_cast<double>(id) / 3}});
}

ByteBuffer encode_row(int64_t id) {
  BoundaryWriter w;
  put_row(w, id);
  return std::move(w).finish().release();
}

FfiTableSchema bench_schema() {
  auto column = [](std::string name, FfiColumnKind::Variant kind, bool nullable) {
    return FfiColumn{std::move(name), FfiColumnKind{kind}, nullable, false, std::nullopt};
  };
  // Built whole: g++ 12 at -O3 misreports -Wrestrict on assigning a short literal to a string.
  return FfiTableSchema{
      "t",
      {column("id", FfiColumnKind::Int{}, false), column("name", FfiColumnKind::Str{}, true),
       column("grp", FfiColumnKind::Int{}, true), column("score", FfiColumnKind::Float{}, true)},
      "id",
      false,
      {"grp"}};
}

// A host's handle on a database with the table: clone before every call.
class VuqraHost {
 public:
  VuqraHost() : dir_("vuqra") {
    CallStatus s = fresh_status();
    db_ = on_file() ? vuqra_ffi_fn_constructor_vuqraengine_open(text(dir_.file("db")), &s)
                    : vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
    check_status(s);
    check(vuqra_ffi_fn_method_vuqraengine_create_table(
              clone(), encode<FfiTableSchema>(bench_schema()), &s) == 1);
    check_status(s);
  }
  ~VuqraHost() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqraengine(db_, &s);
  }
  VuqraHost(const VuqraHost&) = delete;
  VuqraHost& operator=(const VuqraHost&) = delete;

  uint64_t clone() const {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqraengine(db_, &s);
  }

  void insert(int64_t id) const {
    CallStatus s = fresh_status();
    ByteBuffer key = vuqra_ffi_fn_method_vuqraengine_insert(clone(), text("t"), encode_row(id), &s);
    check_status(s);
    benchmark::DoNotOptimize(decode<FfiPropValue>(key));
  }

  void insert_all() const {
    BoundaryWriter rows;
    rows.put_length(kRows);
    for (int64_t i = 1; i <= kRows; ++i) put_row(rows, i);
    CallStatus s = fresh_status();
    ByteBuffer keys = vuqra_ffi_fn_method_vuqraengine_insert_many(
        clone(), text("t"), std::move(rows).finish().release(), &s);
    check_status(s);
    // The keys are read in place, as every other result here is (a C host walks them).
    check(read_scalars(keys) == static_cast<size_t>(kRows));
  }

 private:
  ScratchDir dir_;  // declared first: removed only after the handle is freed
  uint64_t db_ = 0;
};

const VuqraHost& loaded_vuqra() {
  static const std::unique_ptr<VuqraHost> host = [] {
    auto h = std::make_unique<VuqraHost>();
    h->insert_all();
    return h;
  }();
  return *host;
}

// Takes in each value of a result row, as sqlite_read_columns does on the SQLite side.
void read_column(std::string_view column, const ScalarView& value) {
  benchmark::DoNotOptimize(column);
  benchmark::DoNotOptimize(value);
}

FfiQuery where(FfiExprOp::Variant op, std::string column, FfiPropValue value) {
  FfiQuery q;
  q.filter.push_back(FfiExprNode{FfiExprOp{op}, std::move(column), {std::move(value)}, {}});
  return q;
}

void BM_VuqraInsertTxPerRow(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto host = std::make_unique<VuqraHost>();
    state.ResumeTiming();
    for (int64_t i = 1; i <= tx_rows(); ++i) host->insert(i);
  }
  state.SetItemsProcessed(state.iterations() * tx_rows());
}

void BM_VuqraInsertMany(benchmark::State& state) {
  int64_t peak_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto host = std::make_unique<VuqraHost>();
    const int64_t before = reset_peak();
    state.ResumeTiming();
    host->insert_all();
    state.PauseTiming();
    peak_kb = std::max(peak_kb, peak_growth_kb(before));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["peak_kb"] = static_cast<double>(peak_kb);
}

void BM_VuqraGetRow(benchmark::State& state) {
  const VuqraHost& host = loaded_vuqra();
  int64_t i = 0;
  for (auto _ : state) {
    CallStatus s = fresh_status();
    ByteBuffer row = vuqra_ffi_fn_method_vuqraengine_get_row(
        host.clone(), text("t"), encode<FfiPropValue>(int_value(scattered(i++))), &s);
    check_status(s);
    check(read_optional_row(row, read_column));
  }
  state.SetItemsProcessed(state.iterations());
}

// The same get inside an open transaction, rolled back at the end: `written` false only reads,
// so the get runs on the calling thread; true inserts a row first, so each get is an exchange
// with the transaction's worker thread.
void get_rows_in_transaction(benchmark::State& state, bool written) {
  const VuqraHost& host = loaded_vuqra();
  CallStatus s = fresh_status();
  const uint64_t tx = vuqra_ffi_fn_method_vuqraengine_begin_transaction(host.clone(), &s);
  check_status(s);
  if (written) {
    ByteBuffer key = vuqra_ffi_fn_method_vuqratransaction_insert(
        vuqra_ffi_fn_clone_vuqratransaction(tx, &s), text("t"), encode_row(kRows + 1), &s);
    check_status(s);
    ffi_vuqra_ffi_buffer_free(key, &s);
    check_status(s);
  }
  int64_t i = 0;
  for (auto _ : state) {
    ByteBuffer row = vuqra_ffi_fn_method_vuqratransaction_get_row(
        vuqra_ffi_fn_clone_vuqratransaction(tx, &s), text("t"),
        encode<FfiPropValue>(int_value(scattered(i++))), &s);
    check_status(s);
    check(read_optional_row(row, read_column));
  }
  vuqra_ffi_fn_method_vuqratransaction_rollback(vuqra_ffi_fn_clone_vuqratransaction(tx, &s), &s);
  check_status(s);
  vuqra_ffi_fn_free_vuqratransaction(tx, &s);
  state.SetItemsProcessed(state.iterations());
}

void BM_VuqraGetRowInTransaction(benchmark::State& state) { get_rows_in_transaction(state, false); }
void BM_VuqraGetRowInTransactionThatHasWritten(benchmark::State& state) {
  get_rows_in_transaction(state, true);
}

void BM_VuqraIndexedSelect10(benchmark::State& state) {
  const VuqraHost& host = loaded_vuqra();
  int64_t i = 0;
  for (auto _ : state) {
    CallStatus s = fresh_status();
    ByteBuffer rows = vuqra_ffi_fn_method_vuqraengine_select(
        host.clone(), text("t"),
        encode<FfiQuery>(where(FfiExprOp::Eq{}, "grp", int_value(scattered(i++) % kGroups))), &s);
    check_status(s);
    check(read_rows(rows, read_column) == 10);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_VuqraCountScan(benchmark::State& state) {
  const VuqraHost& host = loaded_vuqra();
  for (auto _ : state) {
    CallStatus s = fresh_status();
    uint64_t n = vuqra_ffi_fn_method_vuqraengine_count(
        host.clone(), text("t"),
        encode<FfiQuery>(where(FfiExprOp::Gt{}, "score", FfiPropValue{FfiPropValue::Float{1e9}})),
        &s);
    check_status(s);
    check(n == 0);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// ---- SQLite ----

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

void exec(sqlite3* db, const char* sql) {
  check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK);
}

Stmt prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK);
  return Stmt(stmt);
}

// A database with the table, in memory or in a file of its own with durable commits.
struct SqliteHandle {
  ScratchDir dir{"sqlite"};  // declared first: removed only after the database is closed
  SqliteDb db;
  sqlite3* get() const { return db.get(); }
};

std::unique_ptr<SqliteHandle> fresh_sqlite() {
  auto h = std::make_unique<SqliteHandle>();
  sqlite3* raw = nullptr;
  const std::string path = on_file() ? h->dir.file("db.sqlite") : ":memory:";
  check(sqlite3_open(path.c_str(), &raw) == SQLITE_OK);
  h->db.reset(raw);
  if (on_file()) exec(h->get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  exec(h->get(),
       "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER, score REAL);"
       "CREATE INDEX t_grp ON t (grp);");
  return h;
}

constexpr const char* kInsertSql = "INSERT INTO t VALUES (?, ?, ?, ?)";

void sqlite_insert(sqlite3_stmt* stmt, int64_t id) {
  const std::string name = name_of(id);
  sqlite3_bind_int64(stmt, 1, id);
  sqlite3_bind_text(stmt, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 3, id % kGroups);
  sqlite3_bind_double(stmt, 4, static_cast<double>(id) / 3);
  check(sqlite3_step(stmt) == SQLITE_DONE);
  sqlite3_reset(stmt);
}

sqlite3* loaded_sqlite() {
  static const std::unique_ptr<SqliteHandle> db = [] {
    std::unique_ptr<SqliteHandle> d = fresh_sqlite();
    Stmt insert = prepare(d->get(), kInsertSql);
    exec(d->get(), "BEGIN");
    for (int64_t i = 1; i <= kRows; ++i) sqlite_insert(insert.get(), i);
    exec(d->get(), "COMMIT");
    return d;
  }();
  return db->get();
}

// Reads every column of the current row, as the Vuqra side reads whole rows (read_column).
void sqlite_read_columns(sqlite3_stmt* stmt) {
  benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
  benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
  benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 2));
  benchmark::DoNotOptimize(sqlite3_column_double(stmt, 3));
}

void BM_SqliteInsertTxPerRow(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<SqliteHandle> db = fresh_sqlite();
    Stmt insert = prepare(db->get(), kInsertSql);
    state.ResumeTiming();
    for (int64_t i = 1; i <= tx_rows(); ++i) sqlite_insert(insert.get(), i);  // autocommit
  }
  state.SetItemsProcessed(state.iterations() * tx_rows());
}

void BM_SqliteInsertOneTx(benchmark::State& state) {
  int64_t peak_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<SqliteHandle> db = fresh_sqlite();
    Stmt insert = prepare(db->get(), kInsertSql);
    const int64_t before = reset_peak();
    state.ResumeTiming();
    exec(db->get(), "BEGIN");
    for (int64_t i = 1; i <= kRows; ++i) sqlite_insert(insert.get(), i);
    exec(db->get(), "COMMIT");
    state.PauseTiming();
    peak_kb = std::max(peak_kb, peak_growth_kb(before));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["peak_kb"] = static_cast<double>(peak_kb);
}

void BM_SqliteGetRow(benchmark::State& state) {
  Stmt select = prepare(loaded_sqlite(), "SELECT * FROM t WHERE id = ?");
  int64_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(select.get(), 1, scattered(i++));
    check(sqlite3_step(select.get()) == SQLITE_ROW);
    sqlite_read_columns(select.get());
    sqlite3_reset(select.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SqliteIndexedSelect10(benchmark::State& state) {
  Stmt select = prepare(loaded_sqlite(), "SELECT * FROM t WHERE grp = ?");
  int64_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(select.get(), 1, scattered(i++) % kGroups);
    int rows = 0;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      sqlite_read_columns(select.get());
      ++rows;
    }
    check(rows == 10);
    sqlite3_reset(select.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SqliteCountScan(benchmark::State& state) {
  Stmt count = prepare(loaded_sqlite(), "SELECT count(*) FROM t WHERE score > ?");
  for (auto _ : state) {
    sqlite3_bind_double(count.get(), 1, 1e9);
    check(sqlite3_step(count.get()) == SQLITE_ROW);
    check(sqlite3_column_int64(count.get(), 0) == 0);
    sqlite3_reset(count.get());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_VuqraInsertTxPerRow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteInsertTxPerRow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VuqraInsertMany)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteInsertOneTx)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VuqraGetRow);
BENCHMARK(BM_VuqraGetRowInTransaction);
BENCHMARK(BM_VuqraGetRowInTransactionThatHasWritten);
BENCHMARK(BM_SqliteGetRow);
BENCHMARK(BM_VuqraIndexedSelect10);
BENCHMARK(BM_SqliteIndexedSelect10);
BENCHMARK(BM_VuqraCountScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCountScan)->Unit(benchmark::kMillisecond);

// One small append made durable per iteration: the floor under any durable commit on this disk.
void BM_BareWriteFdatasync(benchmark::State& state) {
  ScratchDir dir("bare");
  const std::string path = dir.file("bare");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0666);
  check(fd >= 0);
  const std::string record(100, 'v');
  for (auto _ : state) {
    check(::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size()));
    check(::fdatasync(fd) == 0);
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

// Takes `--file DIR` out of the arguments before the benchmark library reads the rest.
void take_file_flag(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      file_dir() = argv[++i];
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

}  // namespace
}  // namespace vuqra::ffi

int main(int argc, char** argv) {
  vuqra::ffi::take_file_flag(argc, argv);
  if (vuqra::ffi::on_file()) {
    benchmark::RegisterBenchmark("BM_BareWriteFdatasync", vuqra::ffi::BM_BareWriteFdatasync)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Iterations(vuqra::ffi::kFileTxRows);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
