// Ending an explicit transaction by rollback or by releasing it allocates nothing on the calling
// thread, so it cannot fail for want of memory (a release runs in a destructor, where a failed
// allocation would end the host process); neither does a commit that succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "tests/memory/allocation_watch.h"

namespace vuqra::ffi {
namespace {

using vuqra::testing::AllocationWatch;

constexpr std::string_view kTree = "t";
constexpr size_t kRefuseAll = 0;

auto put_op(std::string key) {
  return [key = std::move(key)](auto& batch) -> Status {
    batch.tx().put(kTree, key, "1");
    return ok_status();
  };
}

// How the transaction was used before it ends.
struct Usage {
  const char* what;
  std::function<void(VuqraTransaction&)> run;
};

const Usage kUsages[] = {
    {"untouched", [](VuqraTransaction&) {}},
    {"with a pending write", [](VuqraTransaction& tx) { ASSERT_TRUE(tx.run(put_op("a")).ok()); }},
    {"aborted by a failed operation",
     [](VuqraTransaction& tx) {
       ASSERT_TRUE(tx.run(put_op("a")).ok());
       ASSERT_FALSE(tx.run([](auto&) -> Status {
                        return VuqError::table_not_found("a table with a long enough name");
                      }).ok());
     }},
    {"after its worker failed",
     [](VuqraTransaction& tx) {
       ASSERT_TRUE(tx.run(put_op("a")).ok());
       ASSERT_FALSE(tx.run([](auto& batch) -> Status {
                        batch.tx().put(kTree, "b", "1");
                        throw std::logic_error("broken invariant");
                      }).ok());
     }},
};

// Ends an open transaction one way, with every allocation of this thread refused.
struct Ending {
  const char* what;
  std::function<void(std::unique_ptr<VuqraTransaction>&)> end;
};

const Ending kEndings[] = {
    {"release", [](std::unique_ptr<VuqraTransaction>& tx) { tx.reset(); }},
    {"rollback", [](std::unique_ptr<VuqraTransaction>& tx) { EXPECT_TRUE(tx->rollback().ok()); }},
};

TEST(TransactionTeardownTest, EndingWithoutCommitAllocatesNothing) {
  for (const Ending& ending : kEndings) {
    for (const Usage& usage : kUsages) {
      SCOPED_TRACE(std::string(ending.what) + ", " + usage.what);
      std::unique_ptr<VuqraEngine> engine = VuqraEngine::in_memory();
      FfiResult<std::unique_ptr<VuqraTransaction>> begun = engine->begin_transaction();
      ASSERT_TRUE(begun.ok());
      std::unique_ptr<VuqraTransaction> tx = std::move(begun).value();
      usage.run(*tx);
      {
        AllocationWatch watch(kRefuseAll);
        ending.end(tx);
        EXPECT_EQ(watch.allocations(), 0u);
      }
      // The transaction ended: the flag is clear and none of its writes were kept.
      EXPECT_TRUE(engine->write(put_op("engine")).ok());
      for (std::string key : {"a", "b"}) {
        FfiResult<std::optional<std::string>> value =
            engine->read([&](auto& read) { return read.get(kTree, key); });
        ASSERT_TRUE(value.ok());
        EXPECT_EQ(*value, std::nullopt) << key;
      }
    }
  }
}

// A commit hands its command to the worker without allocating on the calling thread (the command
// and its outcome live on the caller's stack), so it succeeds even when this thread cannot
// allocate, and ends the transaction: the writes are published, the thread is waited for and the
// flag is cleared.
TEST(TransactionTeardownTest, ACommitAllocatesNothingOnTheCallingThread) {
  std::unique_ptr<VuqraEngine> engine = VuqraEngine::in_memory();
  FfiResult<std::unique_ptr<VuqraTransaction>> begun = engine->begin_transaction();
  ASSERT_TRUE(begun.ok());
  std::unique_ptr<VuqraTransaction> tx = std::move(begun).value();
  ASSERT_TRUE(tx->run(put_op("a")).ok());
  {
    AllocationWatch watch(kRefuseAll);
    EXPECT_TRUE(tx->commit().ok());
    EXPECT_EQ(watch.allocations(), 0u);
  }
  EXPECT_FALSE(tx->is_active());
  EXPECT_TRUE(engine->write(put_op("engine")).ok());
  FfiResult<std::optional<std::string>> value =
      engine->read([](auto& read) { return read.get(kTree, "a"); });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "1");
}

}  // namespace
}  // namespace vuqra::ffi
