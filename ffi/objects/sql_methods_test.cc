/*
 * Runs SQL through the database handle and through explicit transactions, on each engine kind
 * listed by engine_kinds(), and checks results, isolation and which error wins. The fixture gives
 * each test a table people holding one row, (1, 'ann'). A write through the handle commits by
 * itself, while a write in a transaction stays pending until commit, and committed_names() reads
 * through the handle to tell the two apart. Some tests go below sql() and run statements inside
 * read and write callbacks, or watch the intern table and the parse cache by their sizes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/intern.h"
#include "core/lang/sql/view_sql.h"
#include "core/relational/txn/views.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/method_errors.h"
#include "ffi/testing/prop_values.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::sql_methods_test {
namespace {

using F = FfiPropValue;
using Row = std::vector<F>;

// Compared as the complete message, so rewording it in the SQL layer breaks the read view test.
constexpr std::string_view kReadOnly =
    "this statement modifies data; run it in a write transaction";
const FfiVuqError kClosed{FfiVuqError::DatabaseClosed{}};

FfiMap<F> named(std::string name, F value) {
  return FfiMap<F>::from_unique_entries({std::move(name)}, {std::move(value)});
}

class SqlMethodsTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    engine_ = GetParam().open(dir_.path());
    ASSERT_NE(engine_, nullptr);
    ok(engine_->sql("CREATE TABLE people (id INT PRIMARY KEY, name TEXT)", {}, std::nullopt));
    ok(engine_->sql("INSERT INTO people (id, name) VALUES (1, 'ann')", {}, std::nullopt));
  }

  FfiResult<Encoded<FfiQueryResult>> sql(std::string query, std::vector<F> positional = {},
                                         std::optional<FfiMap<F>> named = std::nullopt) const {
    return engine_->sql(std::move(query), std::move(positional), std::move(named));
  }

  // The committed names in id order.
  std::vector<Row> committed_names() const {
    return ok(sql("SELECT name FROM people ORDER BY id")).rows;
  }

  // ASSERT macros return without a value and cannot be used here, so a failure is recorded by
  // EXPECT and shown to the caller as null. Callers check for null before using the transaction.
  std::unique_ptr<VuqraTransaction> begin() {
    auto tx = engine_->begin_transaction();
    EXPECT_TRUE(tx.ok());
    return tx.ok() ? std::move(tx).value() : nullptr;
  }

  // Declared before the engine so that it is destroyed after it; the engine lives in this
  // directory.
  ScratchDir dir_;
  std::unique_ptr<VuqraEngine> engine_;
};

TEST_P(SqlMethodsTest, StatementsThroughTheHandleCommit) {
  // Question marks take the positional values in order, 2 and 'bo', while the second row mixes a
  // literal key with the named value. Two rows are written, hence affected 2.
  FfiQueryResult inserted =
      ok(sql("INSERT INTO people (id, name) VALUES (?, ?), (3, :name)",
             {int_value(2), str_value("bo")}, named("name", str_value("cy"))));
  EXPECT_EQ(inserted.affected, 2u);

  FfiQueryResult selected =
      ok(sql("SELECT id, name FROM people WHERE id >= ? ORDER BY id", {int_value(2)}));
  EXPECT_EQ(selected.columns, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(selected.rows,
            (std::vector<Row>{{int_value(2), str_value("bo")}, {int_value(3), str_value("cy")}}));
  // A SELECT reports 0 affected rows, however many it returns.
  EXPECT_EQ(selected.affected, 0u);
}

TEST_P(SqlMethodsTest, TransactionSelectSeesItsPendingWritesAndTheHandleDoesNot) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(
      ok(tx->sql("INSERT INTO people (id, name) VALUES (2, :n)", {}, named("n", str_value("bo"))))
          .affected,
      1u);
  // Runs on the transaction's own write transaction, so the uncommitted bo is listed next to ann.
  EXPECT_EQ(ok(tx->sql("SELECT name FROM people ORDER BY id", {}, std::nullopt)).rows,
            (std::vector<Row>{{str_value("ann")}, {str_value("bo")}}));
  // The handle's SELECT runs beside the transaction on the last commit.
  EXPECT_EQ(committed_names(), (std::vector<Row>{{str_value("ann")}}));
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(committed_names(), (std::vector<Row>{{str_value("ann")}, {str_value("bo")}}));
}

TEST_P(SqlMethodsTest, NonSelectIsRefusedWhileATransactionIsOpenButParseErrorsComeFirst) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  for (const char* query : {"INSERT INTO people (id, name) VALUES (9, 'x')", "DELETE FROM people",
                            "CREATE TABLE other (id INT PRIMARY KEY)"}) {
    SCOPED_TRACE(query);
    // Each of these parses, so the handle gets as far as asking for a write transaction, and is
    // refused there because the open one holds it.
    expect_error(sql(query), kInProgress);
  }
  // Text that does not parse reports the parser's error, not the open transaction.
  FfiResult<Encoded<FfiQueryResult>> broken = sql("DELETE people");
  // The text lacks FROM. The handle parses before it chooses between reading and writing, so it
  // never reaches the point where the open transaction would matter.
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(std::holds_alternative<FfiVuqError::InvalidQuery>(broken.error().variant))
      << display(broken.error());
  // A SELECT takes the read path and needs no write transaction, so it is allowed here.
  EXPECT_TRUE(sql("SELECT name FROM people").ok());
  ASSERT_TRUE(tx->rollback().ok());
  EXPECT_EQ(committed_names(), (std::vector<Row>{{str_value("ann")}}));
}

TEST_P(SqlMethodsTest, ClosedEngineReportsParseErrorsFirstThenDatabaseClosed) {
  ASSERT_TRUE(engine_->close().ok());
  // Here the parse precedes the closed test, unlike in graph_query, where the parse runs inside
  // the read callback and a closed database is reported first.
  FfiResult<Encoded<FfiQueryResult>> broken = sql("SELEC name FROM people");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(std::holds_alternative<FfiVuqError::InvalidQuery>(broken.error().variant));
  expect_error(sql("SELECT name FROM people"), kClosed);
  expect_error(sql("DELETE FROM people"), kClosed);
}

TEST_P(SqlMethodsTest, RefusedCreateTablesInternNoTreeName) {
  // Names unseen in this process, whichever engines ran before.
  const std::string prefix = GetParam().name + "_";
  // Taken before the first refused statement, so any name interned on the way to a refusal shows
  // up in the final comparison.
  const size_t before = interned_count();
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  // Each round uses a new table name, because a repeated one could add at most one entry and hide
  // the growth. The UNIQUE column and the INDEX are there so that names for index trees would be
  // caught too.
  for (int n = 0; n < 1'000; ++n) {
    expect_error(sql("CREATE TABLE " + prefix + "busy_" + std::to_string(n) +
                     " (id INT PRIMARY KEY, u TEXT UNIQUE, i INT, INDEX (i))"),
                 kInProgress);
  }
  ASSERT_TRUE(tx->rollback().ok());
  ASSERT_TRUE(engine_->close().ok());
  // The same check for the other ground of refusal, a closed database, which is tested separately
  // from an open transaction.
  for (int n = 0; n < 100'000; ++n) {
    expect_error(sql("CREATE TABLE " + prefix + "closed_" + std::to_string(n) +
                     " (id INT PRIMARY KEY, u TEXT UNIQUE, i INT, INDEX (i))"),
                 kClosed);
  }
  // Equality means that both refusals happen before a statement's names are interned. Moving that
  // work ahead of the check would let refused statements grow the table.
  EXPECT_EQ(interned_count(), before);
}

TEST_P(SqlMethodsTest, ReadViewRefusesEveryStatementButSelect) {
  for (const char* query :
       {"INSERT INTO people (id, name) VALUES (5, 'x')", "UPDATE people SET name = 'y'",
        "DELETE FROM people", "CREATE TABLE other (id INT PRIMARY KEY)", "DROP TABLE people",
        "CREATE INDEX ON people (name)"}) {
    SCOPED_TRACE(query);
    // Calls run_sql on a read view directly, because sql() would send these statements to a write
    // transaction and never meet this refusal.
    FfiResult<QueryResult> refused = engine_->read(
        [&](auto& tx) { return lang::sql::run_sql(RelReadView(tx), query, Params{}); });
    expect_error(refused, invalid_query(kReadOnly));
  }
  EXPECT_EQ(committed_names(), (std::vector<Row>{{str_value("ann")}}));
}

TEST_P(SqlMethodsTest, BatchViewSelectSeesPendingWritesAndFailedWritesAreDiscarded) {
  // Both statements share one view of one write transaction, so the SELECT sees the row inserted
  // just before it. The callback succeeds, so the write is then committed.
  FfiResult<QueryResult> seen = engine_->write([](auto& batch) -> Result<QueryResult> {
    RelBatchView view(batch.tx());
    VUQ_TRY(lang::sql::run_sql(view, "INSERT INTO people (id, name) VALUES (2, 'bo')", Params{}));
    return lang::sql::run_sql(view, "SELECT name FROM people ORDER BY id", Params{});
  });
  ASSERT_TRUE(seen.ok()) << display(seen.error());
  EXPECT_EQ(seen->rows.size(), 2u);

  // A statement that fails after an earlier write: the handle's own write transaction drops both.
  FfiResult<Encoded<FfiQueryResult>> duplicate =
      sql("INSERT INTO people (id, name) VALUES (7, 'g'), (1, 'h')");
  // Key 7 is free but key 1 belongs to ann, so the statement fails on its second row, after the
  // first could already have been written.
  EXPECT_FALSE(duplicate.ok());
  // bo comes from the committed callback above; 'g' is absent, which shows that the failed
  // statement left no partial result.
  EXPECT_EQ(committed_names(), (std::vector<Row>{{str_value("ann")}, {str_value("bo")}}));
}

TEST_P(SqlMethodsTest, FailedTransactionStatementAbortsTheTransaction) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  // The question mark has no value to bind, so even a SELECT, which changes nothing, can fail and
  // abort the transaction.
  FfiResult<Encoded<FfiQueryResult>> unbound =
      tx->sql("SELECT name FROM people WHERE id = ?", {}, std::nullopt);
  ASSERT_FALSE(unbound.ok());
  expect_error(tx->sql("SELECT name FROM people", {}, std::nullopt),
               FfiVuqError{FfiVuqError::TransactionAborted{display(unbound.error())}});
  // Rollback still works on an aborted transaction and is the way to end it.
  ASSERT_TRUE(tx->rollback().ok());
}

TEST_P(SqlMethodsTest, ParsesAreKeptPerDatabaseSharedWithTheTransactionButTablesAreLookedUp) {
  const SqlStatementCache& cache = *engine_->sql_statements();
  // SetUp has already run statements through this cache, so the test compares against a starting
  // size rather than fixed numbers.
  const size_t before = cache.size();
  const std::string select = "SELECT * FROM people ORDER BY id";
  EXPECT_EQ(ok(sql(select)).rows, (std::vector<Row>{{int_value(1), str_value("ann")}}));
  // The first run of this text adds exactly one entry.
  EXPECT_EQ(cache.size(), before + 1);
  // Only the parse is kept: the table is looked up again, so a new shape of it is seen.
  ok(sql("DROP TABLE people"));
  ok(sql("CREATE TABLE people (id INT PRIMARY KEY, name TEXT, age INT)"));
  ok(sql("INSERT INTO people (id, name, age) VALUES (4, 'di', 30)"));
  // Measured again because the three statements above are new texts of their own.
  const size_t kept = cache.size();
  // The kept parse holds the star as written, and the columns are found when it runs, so the
  // recreated table's age column appears.
  EXPECT_EQ(ok(sql(select)).rows,
            (std::vector<Row>{{int_value(4), str_value("di"), int_value(30)}}));
  EXPECT_EQ(cache.size(), kept);
  // The transaction shares the database's parses.
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  // Had the transaction a cache of its own, the database's size would prove nothing by itself; the
  // handle and the transaction are given the same one, and this text is already in it.
  EXPECT_EQ(ok(tx->sql(select, {}, std::nullopt)).rows.size(), 1u);
  EXPECT_EQ(cache.size(), kept);
  ASSERT_TRUE(tx->rollback().ok());
  // A text that does not parse is not kept, and fails the same way each time.
  FfiResult<Encoded<FfiQueryResult>> first = sql("SELEC name FROM people");
  FfiResult<Encoded<FfiQueryResult>> second = sql("SELEC name FROM people");
  ASSERT_FALSE(first.ok());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(display(first.error()), display(second.error()));
  // Two failures of the same text leave the size unchanged, so bad input cannot fill the cache.
  EXPECT_EQ(cache.size(), kept);
}

// Runs the whole suite once per engine kind, with the kind's name as the test suffix, so a failure
// shows which engine it came from.
INSTANTIATE_TEST_SUITE_P(Engines, SqlMethodsTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi::sql_methods_test
