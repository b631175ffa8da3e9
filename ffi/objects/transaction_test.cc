#include "ffi/objects/transaction.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/method_errors.h"
#include "ffi/testing/result_checks.h"
#include "ffi/testing/thread_names.h"

namespace vuqra::ffi::transaction_test {
namespace {

constexpr std::string_view kTree = "t";
constexpr std::string_view kWorkerName = "vuqra-transacti";

FfiVuqError aborted(std::string text) {
  return FfiVuqError{FfiVuqError::TransactionAborted{std::move(text)}};
}
const FfiVuqError kClosed{FfiVuqError::TransactionClosed{}};

// Operations, generic over the storage engine as the transaction's methods are.
auto put_op(std::string key, std::string value) {
  return [key = std::move(key), value = std::move(value)](auto& batch) -> Status {
    batch.tx().put(kTree, key, value);
    return ok_status();
  };
}

auto get_op(std::string key) {
  return [key = std::move(key)](auto& batch) { return batch.tx().get(kTree, key); };
}

// The same on an engine read's snapshot.
auto read_op(std::string key) {
  return [key = std::move(key)](auto& tx) { return tx.get(kTree, key); };
}

auto fail_op(VuqError error) {
  return [error = std::move(error)](auto& batch) -> Status {
    batch.tx().put(kTree, "written-before-failing", "1");
    return error;
  };
}

auto throw_op() {
  return [](auto& batch) -> Status {
    batch.tx().put(kTree, "written-before-throwing", "1");
    throw std::logic_error("broken invariant");
  };
}

// Reads "n", adds one and writes it back.
Status increment(auto& batch) {
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> n, batch.tx().get(kTree, "n"));
  batch.tx().put(kTree, "n", std::to_string(n ? std::stoll(*n) + 1 : 1));
  return ok_status();
}

class TransactionTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    engine_ = GetParam().open(dir_.path());
    ASSERT_NE(engine_, nullptr);
  }

  std::unique_ptr<VuqraTransaction> begin() {
    FfiResult<std::unique_ptr<VuqraTransaction>> tx = engine_->begin_transaction();
    EXPECT_TRUE(tx.ok()) << display(tx.error());
    return std::move(tx).value();
  }

  // The committed value of `key`, as an engine read sees it.
  std::optional<std::string> committed(std::string key) const {
    FfiResult<std::optional<std::string>> value = engine_->read(read_op(std::move(key)));
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::nullopt;
  }

  FfiResult<void> engine_write() const { return engine_->write(put_op("engine", "1")); }

  ScratchDir dir_;
  std::unique_ptr<VuqraEngine> engine_;
};

TEST_P(TransactionTest, ActiveThenCommittedFollowsTheStateTable) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  EXPECT_TRUE(tx->is_active());
  // The flag refuses a second transaction, engine writes, compact and close; reads go on.
  expect_error(engine_->begin_transaction(), kInProgress);
  expect_error(engine_write(), kInProgress);
  expect_error(engine_->compact(), kInProgress);
  expect_error(engine_->close(), kInProgress);
  EXPECT_FALSE(engine_->is_closed());
  // Reads beside an open transaction are not refused, on either engine.
  const FfiResult<FfiDbStats> stats = engine_->stats();
  EXPECT_TRUE(stats.ok()) << display(stats.error());
  if (stats.ok()) {
    EXPECT_EQ(stats->storage.has_value(), GetParam().on_disk);
  }
  const FfiResult<FfiIntegrityReport> report = engine_->verify_integrity();
  EXPECT_TRUE(report.ok()) << display(report.error());

  ASSERT_TRUE(tx->run(put_op("a", "1")).ok());
  FfiResult<std::optional<std::string>> own = tx->run(get_op("a"));
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own, "1");                     // the transaction sees its own write
  EXPECT_EQ(committed("a"), std::nullopt);  // the engine does not, yet

  ASSERT_TRUE(tx->commit().ok());
  EXPECT_FALSE(tx->is_active());
  EXPECT_EQ(committed("a"), "1");
  expect_error(tx->commit(), kClosed);
  EXPECT_TRUE(tx->rollback().ok());
  EXPECT_TRUE(tx->rollback().ok());
  expect_error(tx->run(get_op("a")), kClosed);
  EXPECT_TRUE(tx->check_usable().ok());  // TransactionClosed is never stored

  // The flag is clear: writes, a new transaction and close proceed.
  EXPECT_TRUE(engine_write().ok());
  EXPECT_TRUE(begin()->rollback().ok());
  EXPECT_TRUE(engine_->close().ok());
}

TEST_P(TransactionTest, RollbackDiscardsAndEnds) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_TRUE(tx->run(put_op("a", "1")).ok());
  EXPECT_TRUE(tx->rollback().ok());
  EXPECT_FALSE(tx->is_active());
  EXPECT_EQ(committed("a"), std::nullopt);
  expect_error(tx->run(get_op("a")), kClosed);
  expect_error(tx->commit(), kClosed);
  EXPECT_TRUE(engine_write().ok());
}

TEST_P(TransactionTest, BeginOnAClosedEngineLeavesTheFlagClear) {
  ASSERT_TRUE(engine_->close().ok());
  expect_error(engine_->begin_transaction(), kDatabaseClosed);
  expect_error(engine_write(), kDatabaseClosed);  // not TransactionInProgress
  expect_error(engine_->compact(), kDatabaseClosed);
  EXPECT_EQ(threads_named_settled(kWorkerName), 0);
}

TEST_P(TransactionTest, AFailedOperationAbortsUntilTheEnd) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_TRUE(tx->run(put_op("a", "1")).ok());
  const FfiVuqError not_found{FfiVuqError::TableNotFound{"people"}};
  expect_error(tx->run(fail_op(VuqError::table_not_found("people"))), not_found);
  const FfiVuqError abort = aborted(display(not_found));
  EXPECT_EQ(
      display(abort),
      "An earlier operation in this transaction failed; roll it back: Table not found: people");

  // Later operations do not reach the worker; the transaction stays open.
  expect_error(tx->run(put_op("b", "2")), abort);
  expect_error(tx->run(get_op("a")), abort);
  EXPECT_TRUE(tx->is_active());
  expect_error(engine_write(), kInProgress);

  // Commit rolls back, reports the same, and ends the transaction.
  expect_error(tx->commit(), abort);
  EXPECT_FALSE(tx->is_active());
  EXPECT_EQ(committed("a"), std::nullopt);
  EXPECT_EQ(committed("b"), std::nullopt);
  EXPECT_EQ(committed("written-before-failing"), std::nullopt);
  EXPECT_TRUE(engine_write().ok());

  // Ended with a text: operations keep reporting it, commit is closed, rollback succeeds.
  expect_error(tx->run(get_op("a")), abort);
  expect_error(tx->commit(), kClosed);
  EXPECT_TRUE(tx->rollback().ok());
}

// Reads before the first write run on the calling thread against a snapshot; they read what the
// write transaction reads, abort it when they fail, and after a write the worker answers them.
TEST_P(TransactionTest, ReadsBeforeAndAfterTheFirstWriteSeeTheTransactionsState) {
  ASSERT_TRUE(engine_->write(put_op("a", "committed")).ok());
  std::unique_ptr<VuqraTransaction> tx = begin();
  FfiResult<std::optional<std::string>> before = tx->read(read_op("a"));
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(*before, "committed");
  ASSERT_TRUE(tx->write(put_op("a", "pending")).ok());
  FfiResult<std::optional<std::string>> after = tx->read(read_op("a"));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, "pending");
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(committed("a"), "pending");

  std::unique_ptr<VuqraTransaction> failing = begin();
  const FfiVuqError not_found{FfiVuqError::TableNotFound{"people"}};
  expect_error(failing->read([](auto&) -> Status { return VuqError::table_not_found("people"); }),
               not_found);
  expect_error(failing->read(read_op("a")), aborted(display(not_found)));
  expect_error(failing->commit(), aborted(display(not_found)));
  EXPECT_FALSE(failing->is_active());

  std::unique_ptr<VuqraTransaction> throwing = begin();
  EXPECT_THROW(
      static_cast<void>(throwing->read([](auto&) -> Status { throw std::logic_error("broken"); })),
      std::logic_error);
  const FfiVuqError call_failed{FfiVuqError::Backend{std::string(VuqraTransaction::kCallFailed)}};
  expect_error(throwing->write(put_op("b", "1")), aborted(display(call_failed)));
  ASSERT_TRUE(throwing->rollback().ok());
  EXPECT_TRUE(engine_write().ok());
}

// An exception on the host's side of an exchange with the worker leaves the transaction's state
// unknown: it is aborted, and its commit refused. Here the operation's inputs fail to move into
// the command, before anything is sent; or a write runs and its outcome then fails to reach the
// host (as the copy of a carried result can, for want of memory).
TEST_P(TransactionTest, AnExceptionAroundTheWorkersExchangeAbortsTheTransaction) {
  struct ThrowsWhenMoved {
    ThrowsWhenMoved() = default;
    ThrowsWhenMoved(ThrowsWhenMoved&&) { throw std::runtime_error("moved"); }
  };
  // Moves freely on the thread that made it, and throws when moved on any other.
  struct ThrowsWhenMovedElsewhere {
    std::thread::id made_on = std::this_thread::get_id();
    ThrowsWhenMovedElsewhere() = default;
    ThrowsWhenMovedElsewhere(ThrowsWhenMovedElsewhere&& other) : made_on(other.made_on) {
      if (std::this_thread::get_id() != made_on) throw std::runtime_error("moved elsewhere");
    }
  };
  const FfiVuqError call_failed{FfiVuqError::Backend{std::string(VuqraTransaction::kCallFailed)}};

  std::unique_ptr<VuqraTransaction> unsent = begin();
  ASSERT_TRUE(unsent->write(put_op("a", "pending")).ok());
  EXPECT_THROW(static_cast<void>(unsent->run([inputs = ThrowsWhenMoved()](auto&) -> Status {
                 static_cast<void>(inputs);
                 return ok_status();
               })),
               std::runtime_error);
  expect_error(unsent->read(read_op("a")), aborted(display(call_failed)));
  expect_error(unsent->commit(), aborted(display(call_failed)));
  EXPECT_EQ(committed("a"), std::nullopt);

  std::unique_ptr<VuqraTransaction> lost = begin();
  EXPECT_THROW(static_cast<void>(lost->run([](auto& batch) -> Result<ThrowsWhenMovedElsewhere> {
                 batch.tx().put(kTree, "b", "written");
                 return ThrowsWhenMovedElsewhere();
               })),
               std::runtime_error);
  expect_error(lost->read(read_op("b")), aborted(display(call_failed)));
  expect_error(lost->commit(), aborted(display(call_failed)));
  EXPECT_EQ(committed("b"), std::nullopt);
  EXPECT_TRUE(engine_write().ok());
}

TEST_P(TransactionTest, AFailedConversionIsNotedInEveryState) {
  const FfiVuqError first{FfiVuqError::InvalidQuery{"first"}};
  const FfiVuqError second{FfiVuqError::SchemaMismatch{"t", "second"}};
  std::unique_ptr<VuqraTransaction> tx = begin();

  // Active: the conversion error is returned and aborts the transaction.
  expect_error(tx->note_failure(FfiResult<int>(first)), first);
  expect_error(tx->run(get_op("a")), aborted(display(first)));
  EXPECT_TRUE(tx->is_active());
  // Aborted: the stored text becomes the latest failure's.
  expect_error(tx->note_failure(FfiResult<int>(second)), second);
  expect_error(tx->check_usable(), aborted(display(second)));
  // A TransactionAborted from check_usable is not stored over it.
  expect_error(tx->run(get_op("a")), aborted(display(second)));
  expect_error(tx->check_usable(), aborted(display(second)));

  ASSERT_TRUE(tx->rollback().ok());
  // Ended with a text: replaced again by a later conversion failure.
  expect_error(tx->note_failure(FfiResult<int>(first)), first);
  expect_error(tx->run(get_op("a")), aborted(display(first)));

  // Ended without a text: a conversion failure stores one.
  std::unique_ptr<VuqraTransaction> clean = begin();
  ASSERT_TRUE(clean->commit().ok());
  expect_error(clean->run(get_op("a")), kClosed);
  expect_error(clean->note_failure(FfiResult<int>(second)), second);
  expect_error(clean->run(get_op("a")), aborted(display(second)));
  expect_error(clean->commit(), kClosed);  // end never looks at the text once ended
}

TEST_P(TransactionTest, AFailureThrownOnTheWorkerAbortsAndLeavesTheStoreUsable) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_TRUE(tx->run(put_op("a", "1")).ok());
  expect_error(tx->run(throw_op()), kWorkerGoneError);
  EXPECT_EQ(threads_named_settled(kWorkerName), 0);
  expect_error(tx->run(get_op("a")), aborted(display(kWorkerGoneError)));
  EXPECT_TRUE(tx->is_active());
  expect_error(engine_write(), kInProgress);  // the flag waits for the end

  expect_error(tx->commit(), aborted(display(kWorkerGoneError)));
  EXPECT_TRUE(engine_write().ok());
  EXPECT_EQ(committed("a"), std::nullopt);
  EXPECT_EQ(committed("written-before-throwing"), std::nullopt);

  std::unique_ptr<VuqraTransaction> next = begin();
  ASSERT_TRUE(next->run(put_op("b", "2")).ok());
  ASSERT_TRUE(next->commit().ok());
  EXPECT_EQ(committed("b"), "2");
}

TEST_P(TransactionTest, RollbackClearsTheFlagAfterAFailureOnTheWorker) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  expect_error(tx->run(throw_op()), kWorkerGoneError);
  EXPECT_TRUE(tx->rollback().ok());
  EXPECT_TRUE(engine_write().ok());
}

TEST_P(TransactionTest, OneNamedThreadExistsWhileATransactionIsOpen) {
  ASSERT_EQ(threads_named_settled(kWorkerName), 0);
  std::unique_ptr<VuqraTransaction> tx = begin();
  EXPECT_EQ(threads_named(kWorkerName), 1);
  ASSERT_TRUE(tx->run(put_op("a", "1")).ok());
  ASSERT_TRUE(tx->run(put_op("b", "1")).ok());
  EXPECT_EQ(threads_named(kWorkerName), 1);  // no thread per operation
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(threads_named_settled(kWorkerName), 0);
}

// The CPU time the whole process has used so far.
std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  EXPECT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now), 0);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The worker polls for a moment after each operation, then sleeps: a worker that kept polling
// would use the whole idle time.
TEST_P(TransactionTest, AnOpenTransactionNobodyCallsUsesNoCpu) {
  using namespace std::chrono_literals;
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_TRUE(tx->run(get_op("a")).ok());  // the worker has just answered and waits for more
  const std::chrono::nanoseconds before = process_cpu_time();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(process_cpu_time() - before, 30ms);
  EXPECT_TRUE(tx->rollback().ok());
}

TEST_P(TransactionTest, ReleasingAnOpenTransactionDiscardsItAndClearsTheFlag) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_TRUE(tx->run(put_op("a", "1")).ok());
  tx.reset();
  EXPECT_EQ(threads_named_settled(kWorkerName), 0);
  EXPECT_TRUE(engine_write().ok());  // at once: the worker has finished
  EXPECT_EQ(committed("a"), std::nullopt);
}

TEST_P(TransactionTest, ReleasingTheEngineLeavesTheTransactionWorking) {
  std::weak_ptr<void> store;
  ASSERT_TRUE(engine_
                  ->with_db([&](const auto& db) -> FfiResult<void> {
                    store = db.storage();
                    return {};
                  })
                  .ok());
  std::unique_ptr<VuqraTransaction> tx = begin();
  engine_.reset();
  EXPECT_FALSE(store.expired());
  ASSERT_TRUE(tx->run(put_op("a", "1")).ok());
  FfiResult<std::optional<std::string>> own = tx->run(get_op("a"));
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own, "1");
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_TRUE(store.expired());  // the store closes when the transaction ends
}

// Host threads share one engine and one transaction: operations of the transaction run one at a
// time and each sees the ones before it; engine reads run beside them on the last commit.
TEST_P(TransactionTest, ConcurrentCallersOfOneTransaction) {
  constexpr int kThreads = 8;
  constexpr int kOpsPerThread = 50;
  std::unique_ptr<VuqraTransaction> tx = begin();
  std::atomic<int> increments{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOpsPerThread; ++i) {
        if (t % 2 == 0) {
          if (tx->run([](auto& batch) { return increment(batch); }).ok()) ++increments;
        } else {
          EXPECT_EQ(committed("n"), std::nullopt);
          EXPECT_TRUE(tx->is_active());
          expect_error(engine_write(), kInProgress);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(increments, kThreads / 2 * kOpsPerThread);
  EXPECT_EQ(committed("n"), std::to_string(increments));
}

// Host threads race to begin, write and commit, or write through the engine, while others read
// and finally one closes the engine. Every success counts exactly once.
TEST_P(TransactionTest, ConcurrentBeginsWritesAndClose) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (t % 3 == 0) {
          FfiResult<void> written = engine_->write([](auto& batch) { return increment(batch); });
          if (written.ok()) {
            ++successes;
          } else {
            EXPECT_EQ(written.error(), kInProgress);
          }
        } else if (t % 3 == 1) {
          FfiResult<std::unique_ptr<VuqraTransaction>> tx = engine_->begin_transaction();
          if (!tx.ok()) {
            EXPECT_EQ(tx.error(), kInProgress);
            continue;
          }
          ASSERT_TRUE((*tx)->run([](auto& batch) { return increment(batch); }).ok());
          if (i % 2 == 0) {
            ASSERT_TRUE((*tx)->commit().ok());
            ++successes;
          }  // else released with the handle: discarded
        } else {
          FfiResult<std::optional<std::string>> n = engine_->read(read_op("n"));
          EXPECT_TRUE(n.ok());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(committed("n"), std::to_string(successes));

  // close races with readers and transactions; whoever comes after it sees a closed database.
  std::atomic<bool> closed{false};
  std::vector<std::thread> racers;
  racers.emplace_back([&] {
    while (!closed) {
      FfiResult<void> result = engine_->close();
      if (result.ok()) {
        closed = true;
      } else {
        EXPECT_EQ(result.error(), kInProgress);
        std::this_thread::yield();
      }
    }
  });
  for (int t = 0; t < kThreads; ++t) {
    racers.emplace_back([&] {
      for (int i = 0; i < kRounds && !closed; ++i) {
        FfiResult<std::unique_ptr<VuqraTransaction>> tx = engine_->begin_transaction();
        if (tx.ok()) {
          EXPECT_TRUE((*tx)->commit().ok());  // the transaction's share outlives a close
        } else if (tx.error() != kInProgress) {
          EXPECT_EQ(tx.error(), kDatabaseClosed);
        }
        FfiResult<std::optional<std::string>> n = engine_->read(read_op("n"));
        if (!n.ok()) {
          EXPECT_EQ(n.error(), kDatabaseClosed);
        }
      }
    });
  }
  for (std::thread& racer : racers) racer.join();
  EXPECT_TRUE(engine_->is_closed());
  expect_error(engine_->read(read_op("n")), kDatabaseClosed);
  expect_error(engine_->begin_transaction(), kDatabaseClosed);
}

INSTANTIATE_TEST_SUITE_P(Engines, TransactionTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

// Busy-waits for `steps` short steps.
void spin(int steps) {
  std::atomic<int> done{0};
  while (done.fetch_add(1, std::memory_order_relaxed) < steps) {
  }
}

// close and begin_transaction start together on a fresh engine, round after round. Whichever
// comes first, a close that succeeds leaves no transaction open, and an open transaction always
// finds its close refused. The close is held back a little longer each time it wins and a
// little less each time it loses, so the rounds keep hitting the moment where both overlap.
TEST(TransactionConcurrencyTest, CloseRacingBeginNeverClosesUnderAnOpenTransaction) {
  constexpr int kRounds = 4000;
  constexpr int kMaxCloseDelay = 1 << 16;
  std::unique_ptr<VuqraEngine> engine;
  int close_delay = 0;
  std::optional<FfiResult<void>> closed;
  std::optional<FfiResult<std::unique_ptr<VuqraTransaction>>> begun;
  // This thread sets up round i and publishes it; both racers poll for it so that they start
  // within moments of each other, each writes only its own result, and the barrier orders that
  // before the check here.
  std::atomic<int> round{-1};
  std::barrier done(3);
  auto racer = [&](auto call) {
    return std::thread([&, call] {
      for (int i = 0; i < kRounds; ++i) {
        while (round.load(std::memory_order_acquire) != i) std::this_thread::yield();
        call();
        done.arrive_and_wait();
      }
    });
  };
  std::thread closer = racer([&] {
    spin(close_delay);
    closed.emplace(engine->close());
  });
  std::thread beginner = racer([&] { begun.emplace(engine->begin_transaction()); });
  int violations = 0;
  for (int i = 0; i < kRounds; ++i) {
    begun.reset();
    closed.reset();
    engine = VuqraEngine::in_memory();
    round.store(i, std::memory_order_release);
    done.arrive_and_wait();
    const bool began = begun->ok();
    const bool consistent = began ? !closed->ok() && closed->error() == kInProgress &&
                                        !engine->is_closed() && (**begun)->commit().ok()
                                  : begun->error() == kDatabaseClosed && closed->ok();
    if (!consistent) ++violations;
    // Aim at a close that wins four rounds in five: those are the cheap ones (no thread).
    close_delay =
        std::clamp(close_delay + (began ? -4 : 1) * (close_delay / 32 + 1), 0, kMaxCloseDelay);
  }
  closer.join();
  beginner.join();
  EXPECT_EQ(violations, 0) << "of " << kRounds << " rounds";
}

}  // namespace
}  // namespace vuqra::ffi::transaction_test
