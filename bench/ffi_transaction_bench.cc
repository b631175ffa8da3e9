// The cost of an explicit transaction: begin (which starts the worker thread and waits for its
// write transaction), operations as exchanges with that thread, and commit (which waits for the
// thread to finish). Through the C ABI as a host pays it, and on the C++ objects for the write
// (the ABI has no write method yet); an engine write and SQLite's BEGIN/INSERT/COMMIT in memory
// for comparison.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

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
