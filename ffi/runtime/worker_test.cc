/*
 * Runs Worker over an in-memory engine whose begin and commit can be made to return an error or
 * throw. A test drives the worker from the host side, then looks at the same store from outside,
 * through a separate read or write transaction, to see what was published and whether the write
 * slot is free again. Counting the process's threads by name shows that the worker's thread has
 * ended. The engine and the test share one set of fault flags, so a fault can be switched on after
 * the worker has begun.
 */
#include "ffi/runtime/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ffi/runtime/buffer_storage.h"
#include "ffi/runtime/encoded.h"
#include "ffi/runtime/owned_buffer.h"
#include "ffi/testing/thread_names.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::ffi::worker_test {
namespace {

constexpr std::string_view kTree = "t";
// The first 15 characters of kWorkerThreadName, which is all the worker gives its thread as a
// name; a change to that constant must be followed here.
constexpr std::string_view kShortName = "vuqra-transacti";

// What the faulty engine does next: each fault applies to every later call until cleared.
struct Faults {
  // The flags are atomic because the test sets them on its own thread while the worker's thread
  // may read them.
  std::atomic<bool> begin_fails{false};
  // Tested before begin_fails, so the throw wins when both are set.
  std::atomic<bool> begin_throws{false};
  std::atomic<bool> commit_fails{false};
  std::atomic<bool> commit_throws{false};

  // Counts calls of begin_write, so a test can wait until a writer is inside it.
  std::mutex mu;
  // Signalled after begins has gone up; waiters test the count again under mu, so a signal sent
  // before they wait is not missed.
  std::condition_variable entered;
  int begins = 0;  // guarded by mu

  // Waits until begin_write has been called n times in total since the engine was made. A running
  // worker accounts for the first call, so a second writer is call 2. There is no timeout: a call
  // that never comes hangs the test.
  void wait_for_begins(int n) {
    std::unique_lock lock(mu);
    entered.wait(lock, [&] { return begins >= n; });
  }
};

// The in-memory engine with injectable failures of begin_write and commit.
class FaultyBackend {
 public:
  // Forwards to the in-memory transaction and holds a share of the flags, so a fault set after the
  // begin still reaches the commit.
  class WriteTx {
   public:
    WriteTx(MemWriteTx tx, std::shared_ptr<Faults> faults)
        : tx_(std::move(tx)), faults_(std::move(faults)) {}
    Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) const {
      return tx_.get(tree, key);
    }
    MemCursor scan(std::string_view tree, Bound lower, Bound upper) const {
      return tx_.scan(tree, std::move(lower), std::move(upper));
    }
    Result<std::vector<KeyValue>> range(std::string_view tree, Bound lower, Bound upper) const {
      return tx_.range(tree, std::move(lower), std::move(upper));
    }
    void put(std::string_view tree, std::string key, std::string value) {
      tx_.put(tree, std::move(key), std::move(value));
    }
    void del(std::string_view tree, std::string key) { tx_.del(tree, std::move(key)); }
    // A fault leaves before tx_ is committed, so its writes are dropped when this object is
    // destroyed. The throw is tested first and wins over the returned error.
    Status commit() && {
      if (faults_->commit_throws) throw std::logic_error("commit broke");
      if (faults_->commit_fails) return VuqError::backend("disk full");
      return std::move(tx_).commit();
    }

   private:
    MemWriteTx tx_;
    std::shared_ptr<Faults> faults_;
  };
  using ReadTx = MemReadTx;

  Result<MemReadTx> begin_read() { return mem_.begin_read(); }
  Result<WriteTx> begin_write() {
    {
      // Counted before the in-memory begin, which may block while another writer lives. The inner
      // scope frees mu first; holding it through that wait would block wait_for_begins as well.
      std::lock_guard lock(faults_->mu);
      ++faults_->begins;
    }
    faults_->entered.notify_all();
    // Both faults leave before the in-memory engine is asked for its transaction, so a failed
    // begin never occupies the write slot.
    if (faults_->begin_throws) throw std::logic_error("begin broke");
    if (faults_->begin_fails) return VuqError::backend("no writer today");
    VUQ_ASSIGN_OR_RETURN(MemWriteTx tx, mem_.begin_write());
    return WriteTx(std::move(tx), faults_);
  }

  const std::shared_ptr<Faults>& faults() const { return faults_; }

 private:
  MemoryStorageBackend mem_;
  std::shared_ptr<Faults> faults_ = std::make_shared<Faults>();
};
static_assert(StorageBackend<FaultyBackend>);

using MemWorker = Worker<FaultyBackend>;
using Batch = MemWorker::Batch;

// GoogleTest builds a new fixture for each test, so the store starts empty and all faults start
// cleared.
class WorkerTest : public ::testing::Test {
 protected:
  Faults& faults() { return *db_.storage()->faults(); }

  // Reads in a transaction of its own, beside any worker, and so sees only committed data. An
  // absent key and a failed read both give nullopt, but the failed read also fails the test.
  std::optional<std::string> committed(std::string_view key) const {
    Result<std::optional<std::string>> value =
        db_.read_tx([&](MemReadTx& tx) { return tx.get(kTree, key); });
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::nullopt;
  }

  MemWorker start() {
    Result<MemWorker> worker = MemWorker::start(db_);
    EXPECT_TRUE(worker.ok()) << worker.error().to_string();
    return std::move(worker).value();
  }

  // The operation may capture key and value by reference, because run returns only once the thread
  // is done with the command or gone.
  static Status put(MemWorker& worker, std::string key, std::string value) {
    return worker.run([&](Batch& batch) -> Status {
      batch.tx().put(kTree, key, value);
      return ok_status();
    });
  }

  // An engine write beside the worker succeeds, so the write slot is free.
  void expect_store_writable() {
    // A write slot still held would make this wait inside begin_write, so a leak shows as a
    // hanging test and not as a failed check.
    Status written = db_.write_tx([](auto& batch) -> Status {
      batch.tx().put(kTree, "after", "1");
      return ok_status();
    });
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(committed("after"), "1");
  }

  Db<FaultyBackend> db_{std::make_shared<FaultyBackend>()};
};

TEST_F(WorkerTest, RunsOnOneNamedThreadThatEndsWithTheTransaction) {
  // Starting from zero makes the single thread counted below this worker's own.
  ASSERT_EQ(threads_named_settled(kShortName), 0);
  MemWorker worker = start();
  // No settling is needed: the thread names itself before it begins the transaction, and start
  // returns only after that begin is reported.
  EXPECT_EQ(threads_named(kShortName), 1);
  std::thread::id host = std::this_thread::get_id();
  Result<std::thread::id> first =
      worker.run([](Batch&) -> Result<std::thread::id> { return std::this_thread::get_id(); });
  Result<std::thread::id> second =
      worker.run([](Batch&) -> Result<std::thread::id> { return std::this_thread::get_id(); });
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, host);
  EXPECT_EQ(*first, *second);
  ASSERT_TRUE(worker.commit().ok());
  EXPECT_EQ(threads_named_settled(kShortName), 0);
}

TEST_F(WorkerTest, OperationsSeeEarlierWritesAndCommitPublishesThemAtOnce) {
  MemWorker worker = start();
  ASSERT_TRUE(put(worker, "a", "1").ok());
  Result<std::optional<std::string>> seen =
      worker.run([](Batch& batch) { return batch.tx().get(kTree, "a"); });
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, "1");
  // The write is visible inside the worker's transaction but not yet to a reader beside it.
  EXPECT_EQ(committed("a"), std::nullopt);
  ASSERT_TRUE(worker.commit().ok());
  EXPECT_EQ(committed("a"), "1");
  expect_store_writable();
}

TEST_F(WorkerTest, RollbackAndReleaseDiscardTheWrites) {
  {
    MemWorker worker = start();
    ASSERT_TRUE(put(worker, "a", "1").ok());
    // The destructor calls rollback again at the end of this block; by then the thread has been
    // joined, so the second call has nothing to wait for.
    worker.rollback();
    EXPECT_EQ(threads_named_settled(kShortName), 0);
  }
  {
    MemWorker worker = start();
    // No explicit end here: leaving the block runs the destructor, which must discard "b" and join
    // the thread.
    ASSERT_TRUE(put(worker, "b", "1").ok());
  }
  EXPECT_EQ(threads_named_settled(kShortName), 0);
  EXPECT_EQ(committed("a"), std::nullopt);
  EXPECT_EQ(committed("b"), std::nullopt);
  expect_store_writable();
}

TEST_F(WorkerTest, AnOperationErrorKeepsTheThreadAndTheEarlierWrites) {
  MemWorker worker = start();
  ASSERT_TRUE(put(worker, "a", "1").ok());
  // To the worker a returned error is an ordinary outcome: it is put in the room and the loop
  // takes the next command. Refusing further work after an error is not decided at this level.
  Status failed = worker.run([](Batch& batch) -> Status {
    batch.tx().put(kTree, "b", "2");
    return VuqError::table_not_found("people");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), VuqError::table_not_found("people"));
  EXPECT_EQ(threads_named(kShortName), 1);
  Result<std::optional<std::string>> seen =
      worker.run([](Batch& batch) { return batch.tx().get(kTree, "a"); });
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, "1");
  ASSERT_TRUE(worker.commit().ok());
  EXPECT_EQ(committed("a"), "1");
  EXPECT_EQ(committed("b"), "2");  // the worker keeps what the failed operation wrote
}

TEST_F(WorkerTest, AFailureInsideAnOperationEndsTheThreadAndDiscardsTheWrites) {
  MemWorker worker = start();
  ASSERT_TRUE(put(worker, "a", "1").ok());
  // The throw skips the put of the outcome and unwinds serve, which drops the batch. Only then
  // does the thread leave the handoff, so the host gets worker_gone with the write slot already
  // free.
  Status broke = worker.run([](Batch&) -> Status { throw std::logic_error("broken invariant"); });
  ASSERT_FALSE(broke.ok());
  EXPECT_EQ(broke.error(), worker_gone());
  // The store is usable at once: the failure released the write transaction on the way out.
  expect_store_writable();
  // The thread is gone: later commands fail without waiting.
  EXPECT_EQ(put(worker, "c", "3").error(), worker_gone());
  // The command cannot be posted any more, but commit still joins the finished thread.
  EXPECT_EQ(worker.commit().error(), worker_gone());
  EXPECT_EQ(threads_named_settled(kShortName), 0);
  EXPECT_EQ(committed("a"), std::nullopt);
  EXPECT_EQ(committed("c"), std::nullopt);
}

// Small encoded results cross in the hand-off's reply room, larger ones in their own buffer, and
// a command too large for the request room waits on the host's stack: every size around and
// beyond those rooms arrives whole, and so does an error in place of a result.
TEST_F(WorkerTest, ResultsAndCommandsOfEverySizeArriveWhole) {
  MemWorker worker = start();
  // Neighbouring bytes differ, and the pattern repeats only after 256 bytes, so a shifted or lost
  // byte shows. Bytes 0, 1 and 2 are 7, 138 and 13 (269 - 256).
  const auto pattern = [](size_t i) { return static_cast<uint8_t>(i * 131 + 7); };
  const auto encoded = [&](size_t n) {
    OwnedBuffer bytes = OwnedBuffer::with_capacity(n);
    for (size_t i = 0; i < n; ++i) bytes.data()[i] = pattern(i);
    bytes.set_len(n);
    return Encoded<int>(std::move(bytes));
  };
  // A failed ASSERT leaves only this lambda, so the loop goes on with the next size.
  const auto expect_whole = [&](const Result<Encoded<int>>& got, size_t n) {
    ASSERT_TRUE(got.ok()) << n;
    const std::span<const uint8_t> bytes = got->bytes();
    ASSERT_EQ(bytes.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], pattern(i)) << n << " at " << i;
  };
  std::vector<size_t> sizes;
  // Each size is tried in turn, so the edge of the reply room is crossed wherever it lies.
  for (size_t n = 0; n <= 1'100; ++n) sizes.push_back(n);
  sizes.push_back(kMappedBufferFrom + 5);
  // Captured by value, the array makes a command of at least 4096 bytes. Its last byte differs
  // from the rest, so a command cut short is noticed.
  std::array<char, 4096> large{};
  large.fill('x');
  large.back() = 'y';
  for (size_t n : sizes) {
    expect_whole(worker.run([&, n](Batch&) -> Result<Encoded<int>> { return encoded(n); }), n);
    // Copying the array for all sizes would be wasteful: 0 to 40 are tried, then multiples of 97,
    // such as 97, 194 and so on to 1067.
    if (n <= 40 || n % 97 == 0) {
      // The command waits on the host's stack, its outcome beside it.
      Result<Encoded<int>> beside = worker.run([&, n, large](Batch&) -> Result<Encoded<int>> {
        if (large.back() != 'y') return VuqError::backend("the command's inputs changed");
        return encoded(n);
      });
      expect_whole(beside, n);
    }
  }
  Result<Encoded<int>> failed =
      worker.run([](Batch&) -> Result<Encoded<int>> { return VuqError::table_not_found("t"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), VuqError::table_not_found("t"));

  // The opposite mix: a large command with a result of a few bytes. It counts 4095, since the last
  // of the 4096 characters is 'y'.
  Result<size_t> counted = worker.run([large](Batch&) -> Result<size_t> {
    return static_cast<size_t>(std::count(large.begin(), large.end(), 'x'));
  });
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(*counted, large.size() - 1);
  ASSERT_TRUE(worker.commit().ok());
}

TEST_F(WorkerTest, ACommitErrorIsTheReplyAndFreesTheWriteSlot) {
  MemWorker worker = start();
  ASSERT_TRUE(put(worker, "a", "1").ok());
  // Set after the begin, so only the commit meets it.
  faults().commit_fails = true;
  Status committed_status = worker.commit();
  ASSERT_FALSE(committed_status.ok());
  EXPECT_EQ(committed_status.error(), VuqError::backend("disk full"));
  EXPECT_EQ(threads_named_settled(kShortName), 0);
  // Cleared before the store is written again, since that write commits through the same engine
  // and would fail too.
  faults().commit_fails = false;
  EXPECT_EQ(committed("a"), std::nullopt);
  expect_store_writable();
}

TEST_F(WorkerTest, AFailureInsideTheCommitReportsTheThreadGone) {
  MemWorker worker = start();
  ASSERT_TRUE(put(worker, "a", "1").ok());
  // The throw leaves the commit command before its outcome is set, so the host sees a vanished
  // thread and not the engine's error, unlike a commit that returns one.
  faults().commit_throws = true;
  Status committed_status = worker.commit();
  ASSERT_FALSE(committed_status.ok());
  EXPECT_EQ(committed_status.error(), worker_gone());
  faults().commit_throws = false;
  EXPECT_EQ(committed("a"), std::nullopt);
  expect_store_writable();
}

TEST_F(WorkerTest, StartReportsHowTheBeginFailed) {
  struct Case {
    const char* name;
    std::atomic<bool> Faults::*fault;
    VuqError expected;
  };
  const Case cases[] = {
      {"begin returns an error", &Faults::begin_fails, VuqError::backend("no writer today")},
      {"begin throws", &Faults::begin_throws, worker_gone()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Member access binds tighter than .* does, so this reads as faults().*(c.fault).
    faults().*c.fault = true;
    Result<MemWorker> worker = MemWorker::start(db_);
    faults().*c.fault = false;
    ASSERT_FALSE(worker.ok());
    // A returned error travels through the ready channel. A throw sends nothing, so start finds
    // the channel ended and answers worker_gone.
    EXPECT_EQ(worker.error(), c.expected);
    // start joins the thread on both failure paths, so none is left behind.
    EXPECT_EQ(threads_named_settled(kShortName), 0);
    expect_store_writable();
  }
}

TEST_F(WorkerTest, ASecondWriterWaitsUntilTheWorkerCommits) {
  MemWorker worker = start();
  ASSERT_TRUE(put(worker, "a", "1").ok());
  // The second writer copies what it reads; it can only read "1" if its transaction began after
  // the worker's commit.
  std::thread writer([&] {
    Status written = db_.write_tx([](auto& batch) -> Status {
      VUQ_ASSIGN_OR_RETURN(std::optional<std::string> a, batch.tx().get(kTree, "a"));
      // Writes "nothing" if "a" was not there, so a transaction begun too early leaves a visible
      // trace.
      batch.tx().put(kTree, "seen", a.value_or("nothing"));
      return ok_status();
    });
    EXPECT_TRUE(written.ok());
  });
  // The count rises before the writer blocks, so it may not be waiting yet when the commit runs;
  // it has to read "1" either way.
  faults().wait_for_begins(2);  // the writer is inside begin_write
  ASSERT_TRUE(worker.commit().ok());
  writer.join();
  EXPECT_EQ(committed("seen"), "1");
}

TEST_F(WorkerTest, ASecondWriterWaitsUntilTheWorkerRollsBack) {
  MemWorker worker = start();
  ASSERT_TRUE(put(worker, "a", "1").ok());
  std::atomic<bool> written{false};
  std::thread writer([&] {
    Status status = db_.write_tx([](auto& batch) -> Status {
      batch.tx().put(kTree, "b", "2");
      return ok_status();
    });
    EXPECT_TRUE(status.ok());
    written = true;
  });
  faults().wait_for_begins(2);
  // Cannot fail by timing: the writer is able to finish only after the worker gives up the write
  // slot.
  EXPECT_FALSE(written);
  worker.rollback();
  writer.join();
  EXPECT_EQ(committed("a"), std::nullopt);
  EXPECT_EQ(committed("b"), "2");
}

TEST(WorkerVariantTest, FollowsTheDatabaseVariant) {
  using Dbs = std::variant<Db<FaultyBackend>, Db<MemoryStorageBackend>>;
  // Checked at compile time; the test has nothing to run.
  static_assert(std::is_same_v<WorkerVariant<Dbs>::type,
                               std::variant<Worker<FaultyBackend>, Worker<MemoryStorageBackend>>>);
}

}  // namespace
}  // namespace vuqra::ffi::worker_test
