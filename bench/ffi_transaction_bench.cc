// The cost of an explicit transaction: begin (which starts the worker thread and waits for its
// write transaction), operations as exchanges with that thread, and commit (which waits for the
// thread to finish). Through the C ABI as a host pays it, and on the C++ objects for the write
// (the ABI has no write method yet); an engine write and SQLite's BEGIN/INSERT/COMMIT in memory
// for comparison. A get by key on a snapshot and inside an open transaction, each with the read's
// own time where it runs (op_ns), so that what remains of the transaction's is the exchange.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ffi/convert/table_ops.h"
#include "ffi/generated/vuqra_ffi.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"

namespace {

constexpr std::string_view kTree = "t";

void check(const CallStatus& status) {
  if (status.code != 0) std::abort();
}

// begin + commit through the exported entry points, a fresh handle clone per call.
void BM_AbiBeginCommit(benchmark::State& state) {
  CallStatus status{};
  uint64_t engine = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&status);
  check(status);
  for (auto _ : state) {
    uint64_t tx = vuqra_ffi_fn_method_vuqraengine_begin_transaction(
        vuqra_ffi_fn_clone_vuqraengine(engine, &status), &status);
    check(status);
    vuqra_ffi_fn_method_vuqratransaction_commit(vuqra_ffi_fn_clone_vuqratransaction(tx, &status),
                                                &status);
    check(status);
    vuqra_ffi_fn_free_vuqratransaction(tx, &status);
  }
  vuqra_ffi_fn_free_vuqraengine(engine, &status);
}
BENCHMARK(BM_AbiBeginCommit);

// begin + one write + commit on the objects behind the entry points.
void BM_BeginWriteCommit(benchmark::State& state) {
  std::unique_ptr<vuqra::ffi::VuqraEngine> engine = vuqra::ffi::VuqraEngine::in_memory();
  uint64_t i = 0;
  for (auto _ : state) {
    auto tx = engine->begin_transaction();
    if (!tx.ok()) std::abort();
    auto written = (*tx)->run([key = std::to_string(i++)](auto& batch) -> vuqra::Status {
      batch.tx().put(kTree, key, "value");
      return vuqra::ok_status();
    });
    if (!written.ok() || !(*tx)->commit().ok()) std::abort();
  }
}
BENCHMARK(BM_BeginWriteCommit);

// One more operation inside an open transaction: the exchange with the worker thread.
void BM_WriteInOpenTransaction(benchmark::State& state) {
  std::unique_ptr<vuqra::ffi::VuqraEngine> engine = vuqra::ffi::VuqraEngine::in_memory();
  auto tx = engine->begin_transaction();
  if (!tx.ok()) std::abort();
  uint64_t i = 0;
  for (auto _ : state) {
    auto written = (*tx)->run([key = std::to_string(i++)](auto& batch) -> vuqra::Status {
      batch.tx().put(kTree, key, "value");
      return vuqra::ok_status();
    });
    if (!written.ok()) std::abort();
  }
  if (!(*tx)->rollback().ok()) std::abort();
}
BENCHMARK(BM_WriteInOpenTransaction);

// The same write as an engine write: one storage write transaction on the calling thread.
void BM_EngineWrite(benchmark::State& state) {
  std::unique_ptr<vuqra::ffi::VuqraEngine> engine = vuqra::ffi::VuqraEngine::in_memory();
  uint64_t i = 0;
  for (auto _ : state) {
    auto written = engine->write([key = std::to_string(i++)](auto& batch) -> vuqra::Status {
      batch.tx().put(kTree, key, "value");
      return vuqra::ok_status();
    });
    if (!written.ok()) std::abort();
  }
}
BENCHMARK(BM_EngineWrite);

constexpr int64_t kGetRows = 10'000;
constexpr int64_t kStride = 7'919;  // visits every key once in a scattered order

// An engine with the table t (id, name, grp) of kGetRows rows.
std::unique_ptr<vuqra::ffi::VuqraEngine> engine_with_rows() {
  std::unique_ptr<vuqra::ffi::VuqraEngine> engine = vuqra::ffi::VuqraEngine::in_memory();
  if (!engine->sql("CREATE TABLE t (id INT PRIMARY KEY, name TEXT, grp INT)", {}, {}).ok()) {
    std::abort();
  }
  for (int64_t id = 1; id <= kGetRows; ++id) {
    std::vector<vuqra::ffi::FfiPropValue> row{
        vuqra::ffi::FfiPropValue{vuqra::ffi::FfiPropValue::Int{id}},
        vuqra::ffi::FfiPropValue{vuqra::ffi::FfiPropValue::Str{"name-" + std::to_string(id)}},
        vuqra::ffi::FfiPropValue{vuqra::ffi::FfiPropValue::Int{id % 1'000}}};
    if (!engine->sql("INSERT INTO t VALUES (?, ?, ?)", std::move(row), {}).ok()) std::abort();
  }
  return engine;
}

// A get by key through `read` (the engine's or the transaction's), timing the read where it runs.
template <typename Read>
void get_rows(benchmark::State& state, Read&& read) {
  using Clock = std::chrono::steady_clock;
  Clock::duration op_time{};
  int64_t i = 0;
  for (auto _ : state) {
    const vuqra::PropValue key((i++ * kStride) % kGetRows + 1);
    auto row = read([&](auto& tx) {
      const Clock::time_point start = Clock::now();
      auto found = vuqra::ffi::ops::get_row(tx, "t", key);
      op_time += Clock::now() - start;
      return found;
    });
    if (!row.ok()) std::abort();
    benchmark::DoNotOptimize(row);
  }
  state.counters["op_ns"] = benchmark::Counter(
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(op_time).count()),
      benchmark::Counter::kAvgIterations);
}

void BM_GetRowOnEngine(benchmark::State& state) {
  std::unique_ptr<vuqra::ffi::VuqraEngine> engine = engine_with_rows();
  get_rows(state, [&](auto op) { return engine->read(op); });
}
BENCHMARK(BM_GetRowOnEngine);

void BM_GetRowInOpenTransaction(benchmark::State& state) {
  std::unique_ptr<vuqra::ffi::VuqraEngine> engine = engine_with_rows();
  auto tx = engine->begin_transaction();
  if (!tx.ok()) std::abort();
  get_rows(state, [&](auto op) { return (*tx)->read(op); });
  if (!(*tx)->rollback().ok()) std::abort();
}
BENCHMARK(BM_GetRowInOpenTransaction);

// The same once the transaction has written: each get is an exchange with its worker thread.
void BM_GetRowInTransactionThatHasWritten(benchmark::State& state) {
  std::unique_ptr<vuqra::ffi::VuqraEngine> engine = engine_with_rows();
  auto tx = engine->begin_transaction();
  if (!tx.ok()) std::abort();
  auto written = (*tx)->write([](auto& batch) -> vuqra::Status {
    batch.tx().put("written", "k", "v");
    return vuqra::ok_status();
  });
  if (!written.ok()) std::abort();
  get_rows(state, [&](auto op) { return (*tx)->read(op); });
  if (!(*tx)->rollback().ok()) std::abort();
}
BENCHMARK(BM_GetRowInTransactionThatHasWritten);

// Peer: BEGIN; INSERT one row; COMMIT on an in-memory SQLite database.
void BM_SqliteBeginInsertCommit(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  if (sqlite3_exec(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, 'value')", -1, &insert, nullptr) !=
      SQLITE_OK) {
    std::abort();
  }
  int64_t i = 0;
  for (auto _ : state) {
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_bind_int64(insert, 1, i++);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteBeginInsertCommit);

}  // namespace
