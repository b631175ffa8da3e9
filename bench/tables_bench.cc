// Relational tables against SQLite (in memory, same schema and indexes, prepared statements):
// 100k inserts of 5-column rows with one secondary and one UNIQUE index, one row per write
// transaction and all in one; then point reads by key and lookups through the UNIQUE index; then
// creating both indexes over the 100k rows already stored.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/relational/db/read.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/migrate.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema_builder.h"
#include "storage-mem/mem_storage.h"

namespace vuqra {
namespace {

// Times the same 100,000-row workload on an in-memory Db and on in-memory SQLite, in pairs of
// benchmarks that differ only in the engine. Both sides draw their values from the same small
// generators, so keys, emails and ages match. The insert benchmarks build a new database in each
// iteration, while the read benchmarks share one lazily loaded database per engine that stays in
// place until the process ends. Every engine call whose failure would spoil a measurement goes
// through check or an equivalent test, which aborts the run rather than report a wrong time.
constexpr int64_t kRows = 100'000;
constexpr int64_t kAges = 100;
// A fixed odd stride visits every key once in a scattered order.
constexpr int64_t kStride = 7'919;

using MemDb = Db<MemoryStorageBackend>;

std::string name_of(int64_t i) { return fmt::format("name-{}", i); }
std::string email_of(int64_t i) { return fmt::format("user{}@example.com", i); }
// Maps a counter to an id from 1 to kRows. The stride is divisible by neither 2 nor 5, the only
// primes in kRows, so kRows consecutive counters give distinct ids. For example, 0 gives 1, 1
// gives 7920, and 13 gives 102947 % 100000 + 1 = 2948.
int64_t scattered(int64_t i) { return (i * kStride) % kRows + 1; }

// With `indexed` off, the same columns without the UNIQUE flag and without indexes.
TableSchema bench_schema(bool indexed = true) {
  auto column = [](std::string name, ColumnKind kind, bool unique = false) {
    return ColumnSchema{std::move(name), kind, true, unique, std::nullopt};
  };
  TableSchemaBuilder builder("t", "id");
  builder.column(ColumnSchema{"id", ColumnKind::Int, false, false, std::nullopt})
      .column(column("name", ColumnKind::Str))
      .column(column("email", ColumnKind::Str, indexed))
      .column(column("age", ColumnKind::Int))
      .column(column("score", ColumnKind::Float));
  // Together with the UNIQUE flag on email this mirrors the two indexes fresh_sqlite creates;
  // change both places together or the engines no longer do equal work.
  if (indexed) builder.index("age");
  return std::move(builder).build().value();
}

ColumnMap row_of(int64_t id) {
  return ColumnMap{{"id", id},
                   {"name", name_of(id)},
                   {"email", email_of(id)},
                   {"age", id % kAges},
                   {"score", static_cast<double>(id) / 3}};
}

MemDb fresh_db(const TableSchema& schema) {
  MemDb db(std::make_shared<MemoryStorageBackend>());
  if (!db.write_tx([&](MemDb::WriteBatch& b) { return create_table_in(b.tx(), schema); }).ok()) {
    std::abort();
  }
  return db;
}

// Unlike assert, this still runs when NDEBUG is defined, so operations wrapped in it are executed
// in optimized builds too.
void check(bool ok) {
  if (!ok) std::abort();
}

void BM_VuqraInsertTxPerRow(benchmark::State& state) {
  const TableSchema schema = bench_schema();
  for (auto _ : state) {
    // Creating the database, and destroying it at the end of the body, falls inside the timed
    // region; the SQLite counterpart times its own setup and teardown likewise.
    MemDb db = fresh_db(schema);
    for (int64_t i = 1; i <= kRows; ++i) {
      check(db.write_tx([&](MemDb::WriteBatch& b) {
                return insert_in(b.tx(), schema, row_of(i), false);
              }).ok());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_VuqraInsertOneTx(benchmark::State& state) {
  const TableSchema schema = bench_schema();
  for (auto _ : state) {
    MemDb db = fresh_db(schema);
    // The explicit return type lets the lambda yield either an error passed on from an insert or
    // the final true.
    check(db.write_tx([&](MemDb::WriteBatch& b) -> Result<bool> {
              for (int64_t i = 1; i <= kRows; ++i) {
                VUQ_TRY(insert_in(b.tx(), schema, row_of(i), false));
              }
              return true;
            }).ok());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The static is filled on the first call only, so the library's repeated calls to a read
// benchmark, and the second read benchmark, reuse the loaded rows. Callers fetch it before their
// timing loop, which keeps the load out of the results.
const MemDb& loaded_db() {
  static const MemDb db = [] {
    const TableSchema schema = bench_schema();
    MemDb d = fresh_db(schema);
    std::vector<ColumnMap> rows;
    for (int64_t i = 1; i <= kRows; ++i) rows.push_back(row_of(i));
    check(d.write_tx([&](MemDb::WriteBatch& b) {
             return insert_bulk_in(b.tx(), schema, std::move(rows), false);
           }).ok());
    return d;
  }();
  return db;
}

void BM_VuqraCreateIndexes(benchmark::State& state) {
  const TableSchema plain = bench_schema(false);
  const TableSchema indexed = bench_schema();
  for (auto _ : state) {
    // Loading is excluded from the timing, but it must be redone each round because the timed step
    // leaves the table indexed.
    state.PauseTiming();
    MemDb db = fresh_db(plain);
    std::vector<ColumnMap> rows;
    for (int64_t i = 1; i <= kRows; ++i) rows.push_back(row_of(i));
    check(db.write_tx([&](MemDb::WriteBatch& b) {
              return insert_bulk_in(b.tx(), plain, std::move(rows), false);
            }).ok());
    state.ResumeTiming();
    // The two schemas share table name and columns and differ only in the UNIQUE flag and the age
    // index, so this call has just those two to add to the stored rows.
    check(db.write_tx([&](MemDb::WriteBatch& b) { return ensure_table_in(b.tx(), indexed); }).ok());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_VuqraPointRead(benchmark::State& state) {
  const TableSchema schema = bench_schema();
  const MemDb& db = loaded_db();
  int64_t i = 0;
  for (auto _ : state) {
    const PropValue key(scattered(i++));
    Result<std::optional<Row>> row =
        db.read_tx([&](MemReadTx& tx) { return get_in(tx, schema, key); });
    // Both levels matter: the transaction may fail, or it may succeed and find no row, which would
    // time a miss instead of a read.
    check(row.ok() && row->has_value());
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_VuqraUniqueLookup(benchmark::State& state) {
  const TableSchema schema = bench_schema();
  const MemDb& db = loaded_db();
  int64_t i = 0;
  for (auto _ : state) {
    const PropValue email(email_of(scattered(i++)));
    Result<std::vector<Row>> rows =
        db.read_tx([&](MemReadTx& tx) { return index_lookup_eq_in(tx, schema, "email", email); });
    // Emails embed the id, so exactly one row can match.
    check(rows.ok() && rows->size() == 1);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- SQLite ----------------------------------------------------------------------------------

struct SqliteCloser {
  // sqlite3_close refuses to close a connection that still has unfinalized statements. Each Stmt
  // must therefore be destroyed before its SqliteDb, which declaring it after the database
  // ensures.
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

// The length -1 makes SQLite read up to the terminating NUL. The caller owns the returned
// statement.
Stmt prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK);
  return Stmt(stmt);
}

// With `indexed` off, the same table without the UNIQUE constraint and without indexes.
SqliteDb fresh_sqlite(bool indexed = true) {
  sqlite3* raw = nullptr;
  check(sqlite3_open(":memory:", &raw) == SQLITE_OK);
  SqliteDb db(raw);
  if (indexed) {
    exec(raw,
         "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, email TEXT UNIQUE, age INTEGER, "
         "score REAL)");
    exec(raw, "CREATE INDEX t_age ON t (age)");
  } else {
    exec(raw,
         "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, email TEXT, age INTEGER, "
         "score REAL)");
  }
  return db;
}

// Parameter numbers start at 1 and follow the column order of the CREATE TABLE text, since
// kInsertSql names no columns.
void sqlite_insert(sqlite3_stmt* stmt, int64_t id) {
  const std::string name = name_of(id);
  const std::string email = email_of(id);
  sqlite3_bind_int64(stmt, 1, id);
  // SQLITE_TRANSIENT makes SQLite copy the text during the bind, so the statement never refers to
  // these local strings after they are gone.
  sqlite3_bind_text(stmt, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, email.data(), static_cast<int>(email.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 4, id % kAges);
  sqlite3_bind_double(stmt, 5, static_cast<double>(id) / 3);
  check(sqlite3_step(stmt) == SQLITE_DONE);
  // A stepped statement must be reset before it can be bound again, or the next row's binds would
  // fail.
  sqlite3_reset(stmt);
}

constexpr const char* kInsertSql = "INSERT INTO t VALUES (?, ?, ?, ?, ?)";

void BM_SqliteInsertTxPerRow(benchmark::State& state) {
  for (auto _ : state) {
    SqliteDb db = fresh_sqlite();
    Stmt insert = prepare(db.get(), kInsertSql);
    for (int64_t i = 1; i <= kRows; ++i) sqlite_insert(insert.get(), i);  // autocommit
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteInsertOneTx(benchmark::State& state) {
  for (auto _ : state) {
    SqliteDb db = fresh_sqlite();
    Stmt insert = prepare(db.get(), kInsertSql);
    // An explicit transaction suspends autocommit, so all rows are committed once instead of one
    // by one.
    exec(db.get(), "BEGIN");
    for (int64_t i = 1; i <= kRows; ++i) sqlite_insert(insert.get(), i);
    exec(db.get(), "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The pointer is borrowed: the static keeps ownership, and callers must not close it.
sqlite3* loaded_sqlite() {
  static SqliteDb db = [] {
    SqliteDb d = fresh_sqlite();
    Stmt insert = prepare(d.get(), kInsertSql);
    exec(d.get(), "BEGIN");
    for (int64_t i = 1; i <= kRows; ++i) sqlite_insert(insert.get(), i);
    exec(d.get(), "COMMIT");
    return d;
  }();
  return db.get();
}

// Reads every column of the one matching row, as the store's reads decode whole rows.
void sqlite_read_row(sqlite3_stmt* stmt) {
  check(sqlite3_step(stmt) == SQLITE_ROW);
  benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
  benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
  benchmark::DoNotOptimize(sqlite3_column_text(stmt, 2));
  benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 3));
  benchmark::DoNotOptimize(sqlite3_column_double(stmt, 4));
  // Ends the read after its single row and makes the statement ready for the next bind; text
  // pointers from the columns are invalid from here on.
  sqlite3_reset(stmt);
}

void BM_SqliteCreateIndexes(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SqliteDb db = fresh_sqlite(false);
    Stmt insert = prepare(db.get(), kInsertSql);
    exec(db.get(), "BEGIN");
    for (int64_t i = 1; i <= kRows; ++i) sqlite_insert(insert.get(), i);
    exec(db.get(), "COMMIT");
    state.ResumeTiming();
    // One transaction covers both index builds, matching the single write_tx on the other side.
    exec(db.get(), "BEGIN");
    exec(db.get(), "CREATE UNIQUE INDEX t_email ON t (email)");
    exec(db.get(), "CREATE INDEX t_age ON t (age)");
    exec(db.get(), "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqlitePointRead(benchmark::State& state) {
  // Prepared once before the loop, so parsing and planning the SQL are not part of the per-read
  // time.
  Stmt select = prepare(loaded_sqlite(), "SELECT * FROM t WHERE id = ?");
  int64_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(select.get(), 1, scattered(i++));
    sqlite_read_row(select.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SqliteUniqueLookup(benchmark::State& state) {
  Stmt select = prepare(loaded_sqlite(), "SELECT * FROM t WHERE email = ?");
  int64_t i = 0;
  for (auto _ : state) {
    const std::string email = email_of(scattered(i++));
    sqlite3_bind_text(select.get(), 1, email.data(), static_cast<int>(email.size()),
                      SQLITE_TRANSIENT);
    sqlite_read_row(select.get());
  }
  state.SetItemsProcessed(state.iterations());
}

// Iteration counts are fixed for the benchmarks that handle all rows in each iteration; the read
// benchmarks below leave the count to the library.
BENCHMARK(BM_VuqraInsertTxPerRow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteInsertTxPerRow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VuqraInsertOneTx)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteInsertOneTx)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VuqraCreateIndexes)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SqliteCreateIndexes)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VuqraPointRead);
BENCHMARK(BM_SqlitePointRead);
BENCHMARK(BM_VuqraUniqueLookup);
BENCHMARK(BM_SqliteUniqueLookup);

}  // namespace
}  // namespace vuqra
