// Relational queries on 1M in-memory rows: a primary-key range select of 1,000 rows, an indexed
// equality select, a full-scan filter, counts, and a grouped SUM over 100 groups; the same data,
// index and queries in an in-memory SQLite database beside them (prepared statements, every
// column read out of every result row).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/relational/db/write.h"
#include "core/relational/query/aggregate.h"
#include "core/relational/query/select.h"
#include "core/relational/schema/schema_builder.h"
#include "storage-mem/mem_storage.h"

namespace vuqra {
namespace {

using MemDb = Db<MemoryStorageBackend>;

// Ids run from 1 to kRows. The divisors kTags, kGroups and kScores each divide kRows evenly, so
// every residue occurs equally often and the expected row counts below are exact quotients.
constexpr int64_t kRows = 1'000'000;
constexpr int64_t kTags = 100'000;  // 10 rows per tag
constexpr int64_t kGroups = 100;
constexpr int64_t kScores = 1'000;  // 1,000 rows per score
// Rows per write transaction when the Vuqra table is loaded; ten batches fill it.
constexpr int64_t kLoadBatch = 100'000;
// Start and length stay within 1..kRows, so the range 500,000 to 500,999 has a row for every id.
constexpr int64_t kRangeStart = 500'000;
constexpr int64_t kRangeRows = 1'000;
constexpr int64_t kScoreBelow = 100;  // 10% of the rows
// Has to match the six-digit padding of tag_of. The tag belongs to ids 12,345, 112,345 and so on
// up to 912,345, which makes 10 rows.
const char* const kTag = "tag012345";
constexpr int64_t kScore = 7;

// These four functions derive every column from the id alone, so both fixtures hold identical data
// without sharing a copy. For id 112,345 they give tag012345, group 45 and score 345.
std::string tag_of(int64_t id) { return fmt::format("tag{:06}", id % kTags); }
int64_t group_of(int64_t id) { return id % kGroups; }
// Scatters the values over 0..1,000,002 instead of letting them rise with the id. The largest
// product, about 7.9 billion, needs the 64-bit type.
int64_t val_of(int64_t id) { return (id * 7919) % 1'000'003; }
int64_t score_of(int64_t id) { return id % kScores; }

// Aborts on a failed setup or a wrong result, so that no time is reported for a query that did not
// do the expected work.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "query_bench: %s\n", what.c_str());
  std::abort();
}

// ---- Vuqra ---------------------------------------------------------------------------------

struct VuqraFixture {
  // Builds the schema first, since each insert needs it, then loads the rows batch by batch. Only
  // tag gets a secondary index, as in the SQLite table; score has none, which is what makes its
  // filters scan.
  VuqraFixture() : db(std::make_shared<MemoryStorageBackend>()) {
    auto built = TableSchemaBuilder("t", "id")
                     .column({"id", ColumnKind::Int, false, false, {}})
                     .column({"tag", ColumnKind::Str, false, false, {}})
                     .column({"grp", ColumnKind::Int, false, false, {}})
                     .column({"val", ColumnKind::Int, false, false, {}})
                     .column({"score", ColumnKind::Int, false, false, {}})
                     .index("tag")
                     .build();
    if (!built.ok()) die(built.error().to_string());
    schema = std::make_unique<TableSchema>(std::move(built).value());
    // Batches start at 1, 100,001 and so on up to 900,001. The inner bound on kRows would cut the
    // last batch short if kRows were not a multiple of kLoadBatch.
    for (int64_t start = 1; start <= kRows; start += kLoadBatch) {
      std::vector<ColumnMap> rows;
      rows.reserve(kLoadBatch);
      for (int64_t id = start; id < start + kLoadBatch && id <= kRows; ++id) {
        rows.push_back(ColumnMap{{"id", id},
                                 {"tag", tag_of(id)},
                                 {"grp", group_of(id)},
                                 {"val", val_of(id)},
                                 {"score", score_of(id)}});
      }
      Status loaded = db.write_tx([&](MemDb::WriteBatch& b) -> Status {
        // The rows are moved into the insert, which is why the vector is built anew for each
        // batch. A failure leaves the lambda through VUQ_TRY and ends the process below.
        VUQ_TRY(insert_bulk_in(b.tx(), *schema, std::move(rows), false));
        return ok_status();
      });
      if (!loaded.ok()) die(loaded.error().to_string());
    }
  }

  // The function-local static is built on the first call and kept until the process exits. The
  // library may enter a benchmark function several times, and the million rows are still loaded
  // once.
  static VuqraFixture& get() {
    static VuqraFixture fixture;
    return fixture;
  }

  MemDb db;
  std::unique_ptr<TableSchema> schema;
};

// The expressions must all hold for a row to match: the range select passes a lower and an upper
// bound and expects just the rows between them.
Query filtered(std::vector<Expr> conjuncts) {
  Query q;
  q.filter = std::move(conjuncts);
  return q;
}

// Fetches the fixture before the loop, so loading stays out of the measured time. Each iteration
// opens its own read transaction, and building, checking and freeing the rows is part of what is
// timed.
void run_select(benchmark::State& state, const Query& query, size_t expected) {
  VuqraFixture& f = VuqraFixture::get();
  for (auto _ : state) {
    Result<std::vector<Row>> rows =
        f.db.read_tx([&](MemReadTx& tx) { return select_in(tx, *f.schema, query); });
    if (!rows.ok() || rows->size() != expected) die("unexpected select result");
    benchmark::DoNotOptimize(rows);
  }
}

// Same pattern as run_select, but the result is a single number, so no rows are handed back.
void run_count(benchmark::State& state, const Query& query, uint64_t expected) {
  VuqraFixture& f = VuqraFixture::get();
  for (auto _ : state) {
    Result<uint64_t> n =
        f.db.read_tx([&](MemReadTx& tx) { return count_in(tx, *f.schema, query); });
    if (!n.ok() || *n != expected) die("unexpected count");
    benchmark::DoNotOptimize(n);
  }
}

// Half-open range: Ge 500,000 and Lt 501,000 give exactly 1,000 rows.
void BM_Vuqra_PkRangeSelect1000(benchmark::State& state) {
  run_select(state,
             filtered({Expr::cmp("id", kRangeStart, CmpOp::Ge),
                       Expr::cmp("id", kRangeStart + kRangeRows, CmpOp::Lt)}),
             kRangeRows);
}
void BM_Vuqra_IndexEqSelect(benchmark::State& state) {
  run_select(state, filtered({Expr::cmp("tag", kTag, CmpOp::Eq)}), kRows / kTags);
}
void BM_Vuqra_FullScanFilter(benchmark::State& state) {
  run_select(state, filtered({Expr::cmp("score", kScore, CmpOp::Eq)}), kRows / kScores);
}
void BM_Vuqra_CountAll(benchmark::State& state) { run_count(state, Query{}, kRows); }
void BM_Vuqra_CountFiltered(benchmark::State& state) {
  // Scores 0 to 99 match, each held by 1,000 rows. Multiplying before dividing keeps the
  // expectation exact: 1,000,000 * 100 / 1,000 = 100,000.
  run_count(state, filtered({Expr::cmp("score", kScoreBelow, CmpOp::Lt)}),
            kRows * kScoreBelow / kScores);
}
// Each of the 100 groups sums val over 10,000 rows; the check is on the number of groups.
void BM_Vuqra_GroupedSum100(benchmark::State& state) {
  VuqraFixture& f = VuqraFixture::get();
  const Query all;
  const std::vector<Agg> sum = {Agg::sum("val")};
  for (auto _ : state) {
    Result<std::vector<AggregateRow>> groups =
        f.db.read_tx([&](MemReadTx& tx) { return aggregate_in(tx, *f.schema, all, {"grp"}, sum); });
    if (!groups.ok() || groups->size() != kGroups) die("unexpected aggregate");
    benchmark::DoNotOptimize(groups);
  }
}

// ---- SQLite --------------------------------------------------------------------------------

struct SqliteFixture {
  SqliteFixture() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) die("sqlite3_open");
    exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT NOT NULL, grp INTEGER NOT NULL, "
        "val INTEGER NOT NULL, score INTEGER NOT NULL)");
    exec("CREATE INDEX t_tag ON t(tag)");
    // A single transaction spans the whole load; otherwise each insert would be a commit of its
    // own.
    exec("BEGIN");
    sqlite3_stmt* insert = prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    for (int64_t id = 1; id <= kRows; ++id) {
      std::string tag = tag_of(id);
      sqlite3_bind_int64(insert, 1, id);
      // SQLITE_TRANSIENT makes SQLite take its own copy, as tag is destroyed at the end of each
      // turn.
      sqlite3_bind_text(insert, 2, tag.data(), static_cast<int>(tag.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, group_of(id));
      sqlite3_bind_int64(insert, 4, val_of(id));
      sqlite3_bind_int64(insert, 5, score_of(id));
      if (sqlite3_step(insert) != SQLITE_DONE) die(sqlite3_errmsg(db));
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    // Runs after the load, so that the planner's statistics describe the full table.
    exec("ANALYZE");
  }
  ~SqliteFixture() { sqlite3_close(db); }

  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  }
  // The caller owns the statement and must finalize it. SQLite does not need the text after this
  // call, so a temporary string may be passed.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return stmt;
  }

  static SqliteFixture& get() {
    static SqliteFixture fixture;
    return fixture;
  }

  sqlite3* db = nullptr;
};

// Fields stand in the column order of kSelectColumns, because read_rows fills them by position.
struct SqlRow {
  int64_t id;
  std::string tag;
  int64_t grp;
  int64_t val;
  int64_t score;
};

// Steps the statement to the end, reading every column of every row into owned values.
std::vector<SqlRow> read_rows(sqlite3_stmt* stmt) {
  std::vector<SqlRow> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // The pointer is valid only until the next step or reset, hence the copy into a std::string.
    // Fetching the text before asking for its byte count is the order SQLite prescribes.
    const auto* tag = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    rows.push_back({sqlite3_column_int64(stmt, 0),
                    std::string(tag, static_cast<size_t>(sqlite3_column_bytes(stmt, 1))),
                    sqlite3_column_int64(stmt, 2), sqlite3_column_int64(stmt, 3),
                    sqlite3_column_int64(stmt, 4)});
  }
  // Reset rewinds the statement but keeps its bindings, so callers bind once and call this in a
  // loop.
  sqlite3_reset(stmt);
  return rows;
}

// Takes the one row a COUNT yields, then resets so the same statement can run again.
int64_t read_count(sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_ROW) die("no count row");
  int64_t n = sqlite3_column_int64(stmt, 0);
  sqlite3_reset(stmt);
  return n;
}

constexpr const char* kSelectColumns = "SELECT id, tag, grp, val, score FROM t";

void BM_Sqlite_PkRangeSelect1000(benchmark::State& state) {
  SqliteFixture& f = SqliteFixture::get();
  sqlite3_stmt* stmt =
      f.prepare(fmt::format("{} WHERE id >= ? AND id < ?", kSelectColumns).c_str());
  sqlite3_bind_int64(stmt, 1, kRangeStart);
  sqlite3_bind_int64(stmt, 2, kRangeStart + kRangeRows);
  for (auto _ : state) {
    std::vector<SqlRow> rows = read_rows(stmt);
    if (static_cast<int64_t>(rows.size()) != kRangeRows) die("unexpected sqlite range");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(stmt);
}
void BM_Sqlite_IndexEqSelect(benchmark::State& state) {
  SqliteFixture& f = SqliteFixture::get();
  sqlite3_stmt* stmt = f.prepare(fmt::format("{} WHERE tag = ?", kSelectColumns).c_str());
  // SQLITE_STATIC avoids a copy: kTag is a string literal and outlives the statement.
  sqlite3_bind_text(stmt, 1, kTag, -1, SQLITE_STATIC);
  for (auto _ : state) {
    std::vector<SqlRow> rows = read_rows(stmt);
    if (static_cast<int64_t>(rows.size()) != kRows / kTags) die("unexpected sqlite index eq");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(stmt);
}
void BM_Sqlite_FullScanFilter(benchmark::State& state) {
  SqliteFixture& f = SqliteFixture::get();
  sqlite3_stmt* stmt = f.prepare(fmt::format("{} WHERE score = ?", kSelectColumns).c_str());
  sqlite3_bind_int64(stmt, 1, kScore);
  for (auto _ : state) {
    std::vector<SqlRow> rows = read_rows(stmt);
    if (static_cast<int64_t>(rows.size()) != kRows / kScores) die("unexpected sqlite scan");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(stmt);
}
void BM_Sqlite_CountAll(benchmark::State& state) {
  SqliteFixture& f = SqliteFixture::get();
  sqlite3_stmt* stmt = f.prepare("SELECT COUNT(*) FROM t");
  for (auto _ : state) {
    if (read_count(stmt) != kRows) die("unexpected sqlite count");
  }
  sqlite3_finalize(stmt);
}
void BM_Sqlite_CountFiltered(benchmark::State& state) {
  SqliteFixture& f = SqliteFixture::get();
  sqlite3_stmt* stmt = f.prepare("SELECT COUNT(*) FROM t WHERE score < ?");
  sqlite3_bind_int64(stmt, 1, kScoreBelow);
  for (auto _ : state) {
    if (read_count(stmt) != kRows * kScoreBelow / kScores) die("unexpected sqlite count");
  }
  sqlite3_finalize(stmt);
}
void BM_Sqlite_GroupedSum100(benchmark::State& state) {
  SqliteFixture& f = SqliteFixture::get();
  // A group's sum stays near 10 billion at most, so it is read as a 64-bit integer.
  sqlite3_stmt* stmt = f.prepare("SELECT grp, SUM(val) FROM t GROUP BY grp ORDER BY grp");
  for (auto _ : state) {
    std::vector<std::pair<int64_t, int64_t>> groups;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      groups.emplace_back(sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1));
    }
    // Needed before the next iteration can run the query from its first group.
    sqlite3_reset(stmt);
    if (static_cast<int64_t>(groups.size()) != kGroups) die("unexpected sqlite groups");
    benchmark::DoNotOptimize(groups);
  }
  sqlite3_finalize(stmt);
}

// Registered in pairs, so each Vuqra result is followed by its SQLite counterpart in the same
// unit: microseconds where a key or index narrows the rows, milliseconds where the query covers
// the whole table.
BENCHMARK(BM_Vuqra_PkRangeSelect1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_PkRangeSelect1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vuqra_IndexEqSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_IndexEqSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vuqra_FullScanFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_FullScanFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vuqra_CountAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_CountAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vuqra_CountFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_CountFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vuqra_GroupedSum100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_GroupedSum100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vuqra
