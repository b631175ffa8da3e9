/*
 * Checks what stats, verify_integrity, backup and compact answer on an in-memory engine when it is
 * fresh, written to, beside an open transaction, and closed. The fixture supplies the engine, rows
 * go in through its write or through a transaction's run, and answers are compared as whole
 * records or exact errors. Stats must ignore a transaction's rows until its commit, and compact
 * alone must be refused while one is open. No disk is touched, since the in-memory backup refuses
 * before it looks at its path.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/intern.h"
#include "core/relational/ddl/table_ddl.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema_builder.h"
#include "core/stats/db_stats.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/testing/method_errors.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::engine_maintenance_test {
namespace {

// Spelled out because the engine's own constant sits in an unnamed namespace of
// engine_maintenance.cc. The two texts must be kept equal by hand.
const FfiVuqError kBackupInMemory{
    FfiVuqError::InvalidArgument{"backup needs an on-disk database; this one is in memory"}};

// A table "name" keyed by an Int column "id", registered in the catalog.
Status create_table(auto& tx, std::string name) {
  ColumnSchema id;
  id.name = "id";
  id.kind = ColumnKind::Int;
  // The second argument names the key column, so it has to match id.name above.
  Result<TableSchema> schema = TableSchemaBuilder(std::move(name), "id").column(id).build();
  if (!schema.ok()) return std::move(schema).error();
  VUQ_TRY(create_table_in(tx, *schema));
  return ok_status();
}

class EngineMaintenanceTest : public ::testing::Test {
 protected:
  // Reads through the engine rather than a transaction, so it sees committed data only. A failed
  // read is recorded as a test failure and gives nullopt, which avoids dereferencing a result that
  // holds an error.
  std::optional<std::string> committed() const {
    FfiResult<std::optional<std::string>> value =
        engine_->read([](auto& tx) { return tx.get("t", "k"); });
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::nullopt;
  }

  // GoogleTest builds a new fixture object for each test, so each starts with an empty, open
  // engine and closing it in one test does not affect another.
  std::unique_ptr<VuqraEngine> engine_ = VuqraEngine::in_memory();
};

TEST_F(EngineMaintenanceTest, InMemoryAnswers) {
  ASSERT_TRUE(engine_
                  ->write([](auto& batch) -> Status {
                    batch.tx().put("t", "k", "v");
                    return ok_status();
                  })
                  .ok());
  FfiResult<FfiIntegrityReport> report = engine_->verify_integrity();
  ASSERT_TRUE(report.ok());
  // This comparison alone would still pass if the record's defaults were not zero, so two of the
  // counts are pinned to 0 as well.
  EXPECT_EQ(*report, FfiIntegrityReport{});
  EXPECT_EQ(report->sstables_checked, 0u);
  EXPECT_EQ(report->wal_records, 0u);
  expect_error(engine_->backup("/tmp/nowhere.vuqra"), kBackupInMemory);
  EXPECT_TRUE(engine_->compact().ok());
  EXPECT_EQ(committed(), "v");  // compact changed nothing
}

TEST_F(EngineMaintenanceTest, StatsOfAnEmptyDatabase) {
  FfiResult<FfiDbStats> stats = engine_->stats();
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(*stats, FfiDbStats{});
  EXPECT_FALSE(stats->storage.has_value());  // no storage figures in memory
}

TEST_F(EngineMaintenanceTest, StatsCountTheLastCommitBesideAnOpenTransaction) {
  ASSERT_TRUE(engine_
                  ->write([](auto& batch) -> Status {
                    for (const char* table : {"a", "B", "empty"}) {
                      VUQ_TRY(create_table(batch.tx(), table));
                    }
                    // The rows go straight into the table's tree with empty values, because stats
                    // counts rows and does not need them decoded. Table a gets two, B one, and
                    // empty none.
                    for (const char* pk : {"1", "2"}) batch.tx().put(intern("a"), pk, "");
                    batch.tx().put(intern("B"), "1", "");
                    // One key in each of these trees is what makes the expected nodes and edges 1.
                    batch.tx().put(kNodesTree, "1", "");
                    batch.tx().put(kEdgesTree, "1", "");
                    return ok_status();
                  })
                  .ok());
  FfiResult<std::unique_ptr<VuqraTransaction>> tx = engine_->begin_transaction();
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE((*tx)
                  ->run([](auto& batch) -> Status {
                    // Adds a second node, a third row in a and a fourth table, all uncommitted. If
                    // stats read the transaction's state it would differ from the expected record
                    // in each of these places.
                    batch.tx().put(kNodesTree, "2", "");
                    batch.tx().put(intern("a"), "3", "");
                    return create_table(batch.tx(), "pending");
                  })
                  .ok());

  FfiDbStats expected;
  expected.nodes = 1;
  expected.edges = 1;
  // The tables are expected in byte order of their names, where capital B comes before a; that is
  // why one name is a capital. A table without rows is still listed, with 0.
  expected.tables = {FfiTableCount{"B", 1}, FfiTableCount{"a", 2}, FfiTableCount{"empty", 0}};
  FfiResult<FfiDbStats> beside = engine_->stats();
  ASSERT_TRUE(beside.ok()) << display(beside.error());
  EXPECT_EQ(*beside, expected);

  ASSERT_TRUE((*tx)->commit().ok());
  FfiResult<FfiDbStats> after = engine_->stats();
  ASSERT_TRUE(after.ok());
  // The commit makes the pending changes count: 1 + 1 nodes and 3 + 1 tables.
  EXPECT_EQ(after->nodes, 2u);
  EXPECT_EQ(after->tables.size(), 4u);
}

TEST_F(EngineMaintenanceTest, OnlyCompactWaitsForTheTransactionToEnd) {
  FfiResult<std::unique_ptr<VuqraTransaction>> tx = engine_->begin_transaction();
  ASSERT_TRUE(tx.ok());
  EXPECT_TRUE(engine_->stats().ok());
  EXPECT_TRUE(engine_->verify_integrity().ok());
  // Backup gives its usual in-memory refusal, not the transaction error, which shows that it does
  // not test the flag.
  expect_error(engine_->backup("/tmp/nowhere.vuqra"), kBackupInMemory);
  expect_error(engine_->compact(), kInProgress);
  ASSERT_TRUE((*tx)->commit().ok());
  // The commit has cleared the flag, so the call refused above now succeeds.
  EXPECT_TRUE(engine_->compact().ok());
}

TEST_F(EngineMaintenanceTest, ClosedEngineReportsDatabaseClosed) {
  ASSERT_TRUE(engine_->close().ok());
  expect_error(engine_->stats(), kDatabaseClosed);
  expect_error(engine_->verify_integrity(), kDatabaseClosed);
  // The closed test comes before the choice between in-memory and on-disk, so this is not the
  // refusal for a missing disk.
  expect_error(engine_->backup("/tmp/nowhere.vuqra"), kDatabaseClosed);
  expect_error(engine_->compact(), kDatabaseClosed);
}

}  // namespace
}  // namespace vuqra::ffi::engine_maintenance_test
