/*
 * Checks how an in-memory engine answers integrity checks, backup and compaction in three states:
 * idle, with an explicit transaction open, and closed. Each test drives its own new engine through
 * the public methods and compares complete error values. The order of calls matters, as opening,
 * committing or closing is what moves the engine from one state to the next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "ffi/engine.h"
#include "ffi/transaction.h"

namespace vuqra::ffi {
namespace {

// Repeats the text of kBackupNeedsDisk, which is local to engine_maintenance.cc; a change of
// wording there has to be made here too.
const FfiVuqError kBackupInMemory{
    FfiVuqError::InvalidArgument{"backup needs an on-disk database; this one is in memory"}};
const FfiVuqError kInProgress{FfiVuqError::TransactionInProgress{}};
const FfiVuqError kDatabaseClosed{FfiVuqError::DatabaseClosed{}};

template <typename T>
void expect_error(const FfiResult<T>& result, const FfiVuqError& expected) {
  // A fatal assertion leaves only this helper, so error() is not called on a success, while the
  // calling test goes on.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), expected) << display(result.error());
}

class EngineMaintenanceTest : public ::testing::Test {
 protected:
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
  std::optional<std::string> committed() const {
    FfiResult<std::optional<std::string>> value =
        engine_->read([](auto& tx) { return tx.get("t", "k"); });
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::nullopt;
  }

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
  EXPECT_EQ(*report, FfiIntegrityReport{});
  EXPECT_EQ(report->sstables_checked, 0u);
  EXPECT_EQ(report->wal_records, 0u);
  expect_error(engine_->backup("/tmp/nowhere.vuqra"), kBackupInMemory);
  EXPECT_TRUE(engine_->compact().ok());
  EXPECT_EQ(committed(), "v");  // compact changed nothing
}

TEST_F(EngineMaintenanceTest, OnlyCompactWaitsForTheTransactionToEnd) {
  // The transaction stays open, and the shared flag set, until the commit below.
  FfiResult<std::unique_ptr<VuqraTransaction>> tx = engine_->begin_transaction();
  ASSERT_TRUE(tx.ok());
  EXPECT_TRUE(engine_->verify_integrity().ok());
  expect_error(engine_->backup("/tmp/nowhere.vuqra"), kBackupInMemory);
  expect_error(engine_->compact(), kInProgress);
  ASSERT_TRUE((*tx)->commit().ok());
  EXPECT_TRUE(engine_->compact().ok());
}

TEST_F(EngineMaintenanceTest, ClosedEngineReportsDatabaseClosed) {
  ASSERT_TRUE(engine_->close().ok());
  expect_error(engine_->verify_integrity(), kDatabaseClosed);
  // The closed test runs before the backend is visited, so this is not the in-memory refusal.
  expect_error(engine_->backup("/tmp/nowhere.vuqra"), kDatabaseClosed);
  expect_error(engine_->compact(), kDatabaseClosed);
}

}  // namespace
}  // namespace vuqra::ffi
