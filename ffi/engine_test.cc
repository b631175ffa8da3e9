/*
 * Drives an in-memory engine through read, write and close, and checks what each reports while it
 * is open, flagged as in a transaction, or closed. Two helpers share one key, so a test can write
 * and then read back what was committed. No explicit transaction is begun: tests set the shared
 * tx_active flag by hand instead.
 */
#include "ffi/engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace vuqra::ffi {
namespace {

constexpr std::string_view kTree = "engine_test";

using E = FfiVuqError;

FfiResult<std::optional<std::string>> read_key(const VuqraEngine& engine) {
  // The parameter is generic because std::visit instantiates the operation for both storage
  // engines, though only the in-memory one runs here.
  return engine.read([](auto& tx) { return tx.get(kTree, "k"); });
}

FfiResult<void> write_key(const VuqraEngine& engine, std::string value) {
  // Capturing value by reference holds because write runs the operation before it returns.
  return engine.write([&](auto& batch) -> Status {
    batch.tx().put(kTree, "k", value);
    return ok_status();
  });
}

TEST(EngineTest, WritesCommitAndReadsSeeThem) {
  auto engine = VuqraEngine::in_memory();
  EXPECT_FALSE(engine->is_closed());
  ASSERT_TRUE(write_key(*engine, "v").ok());
  auto got = read_key(*engine);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::optional<std::string>("v"));
}

TEST(EngineTest, AFailedOperationIsDiscardedAndItsErrorMapped) {
  auto engine = VuqraEngine::in_memory();
  auto failed = engine->write([](auto& batch) -> Status {
    batch.tx().put(kTree, "k", "lost");
    // The put comes before this error, so the nullopt read below shows that a failure discards the
    // batch.
    return VuqError::table_not_found("t");
  });
  EXPECT_EQ(failed.error(), (E{E::TableNotFound{"t"}}));
  EXPECT_EQ(*read_key(*engine), std::nullopt);
}

TEST(EngineTest, AThrowingOperationFreesTheWriterSlot) {
  auto engine = VuqraEngine::in_memory();
  EXPECT_THROW((void)engine->write([](auto& batch) -> Status {
    batch.tx().put(kTree, "k", "lost");
    throw std::runtime_error("broken invariant");
  }),
               std::runtime_error);
  ASSERT_TRUE(write_key(*engine, "v").ok());
  EXPECT_EQ(*read_key(*engine), std::optional<std::string>("v"));
}

TEST(EngineTest, TheTransactionFlagStopsWritesAndCloseButNotReads) {
  auto engine = VuqraEngine::in_memory();
  ASSERT_TRUE(write_key(*engine, "v").ok());
  engine->tx_active()->store(true);
  EXPECT_EQ(write_key(*engine, "w").error(), E{E::TransactionInProgress{}});
  EXPECT_EQ(engine->close().error(), E{E::TransactionInProgress{}});
  EXPECT_FALSE(engine->is_closed());
  // Still "v": reads ignore the flag, and the refused "w" left nothing behind.
  EXPECT_EQ(*read_key(*engine), std::optional<std::string>("v"));
  engine->tx_active()->store(false);
  EXPECT_TRUE(engine->close().ok());
}

TEST(EngineTest, CloseIsIdempotentAndLaterCallsReportDatabaseClosed) {
  auto engine = VuqraEngine::in_memory();
  EXPECT_TRUE(engine->close().ok());
  EXPECT_TRUE(engine->close().ok());
  EXPECT_TRUE(engine->is_closed());
  EXPECT_EQ(read_key(*engine).error(), E{E::DatabaseClosed{}});
  EXPECT_EQ(write_key(*engine, "v").error(), E{E::DatabaseClosed{}});
}

TEST(EngineTest, TheFlagIsTestedBeforeTheClosedDatabase) {
  auto engine = VuqraEngine::in_memory();
  ASSERT_TRUE(engine->close().ok());
  // Set only after the close, which would be refused with the flag up. Both refusals now apply, so
  // the error returned shows which test runs first.
  engine->tx_active()->store(true);
  EXPECT_EQ(write_key(*engine, "v").error(), E{E::TransactionInProgress{}});
  EXPECT_EQ(read_key(*engine).error(), E{E::DatabaseClosed{}});
}

}  // namespace
}  // namespace vuqra::ffi
