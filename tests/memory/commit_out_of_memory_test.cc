// A commit that runs out of memory, at each of its allocations in turn. On disk, a failure once
// the commit's log frame is durable stops the engine: every later call is refused with one clear
// error, nothing crashes, and the reopen has the commit; a failure before that leaves no trace of
// the commit, in memory or in the file. In memory, a failure while a commit changes its trees in
// place stops that engine the same way instead of ending the process. Through sql(), a write that
// stands never reads as InvalidQuery (a host would run it again).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ffi/objects/engine.h"
#include "ffi/runtime/error.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/prop_values.h"
#include "ffi/testing/result_checks.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-mem/mem_storage.h"
#include "tests/memory/allocation_watch.h"

namespace vuqra {
namespace {

using ffi::FfiVuqError;
using ffi::ScratchDir;
using ffi::VuqraEngine;
using testing::AllocationWatch;

constexpr std::string_view kTree = "t";
using Rows = std::map<std::string, std::string>;

// What a commit under a failing allocation came to.
struct Attempt {
  std::optional<Status> result;  // none when the commit threw
  bool failure_came = false;     // whether the failing allocation was reached at all
};

// Commits `tx` with the `n`-th allocation of the calling thread failing. The transaction is
// gone afterwards, also when the commit threw.
template <typename WriteTx>
Attempt commit_failing_at(WriteTx tx, size_t n) {
  Attempt attempt;
  AllocationWatch watch(AllocationWatch::FailOnce{n});
  try {
    attempt.result.emplace(std::move(tx).commit());
  } catch (const std::bad_alloc&) {
    // The commit's result stays empty.
  }
  attempt.failure_came = watch.allocations() > n;
  return attempt;
}

template <typename Backend>
Rows rows_of(Backend& backend) {
  Result<typename Backend::ReadTx> tx = backend.begin_read();
  EXPECT_TRUE(tx.ok()) << tx.error().to_string();
  Rows out;
  if (!tx.ok()) return out;
  Result<std::vector<KeyValue>> pairs = tx->range(kTree, Unbounded{}, Unbounded{});
  EXPECT_TRUE(pairs.ok());
  if (pairs.ok()) {
    for (KeyValue& kv : *pairs) out.emplace(std::move(kv.key), std::move(kv.value));
  }
  return out;
}

template <typename Backend>
Status put(Backend& backend, const Rows& rows) {
  VUQ_ASSIGN_OR_RETURN(typename Backend::WriteTx tx, backend.begin_write());
  for (const auto& [key, value] : rows) tx.put(kTree, key, value);
  return std::move(tx).commit();
}

Rows merged(Rows a, const Rows& b) {
  a.insert(b.begin(), b.end());
  return a;
}

std::shared_ptr<LsmStorageBackend> open_store(const std::filesystem::path& path) {
  Result<std::shared_ptr<LsmStorageBackend>> opened =
      LsmStorageBackend::open_with_options(path.string(), LsmOptions{});
  if (!opened.ok()) throw std::runtime_error("open failed: " + opened.error().to_string());
  return *opened;
}

// Every call of a stopped database handle fails with the engine's stop.
void expect_handle_refuses(const std::shared_ptr<LsmStorageBackend>& backend,
                           const std::filesystem::path& dir) {
  const FfiVuqError stopped = ffi::to_ffi_error(*backend->failure());
  const VuqraEngine engine(VuqraEngine::LsmDb{backend});
  ffi::expect_error(engine.list_tables(), stopped);
  ffi::expect_error(engine.sql("CREATE TABLE x (id INT PRIMARY KEY)", {}, std::nullopt), stopped);
  ffi::expect_error(engine.backup((dir / "backup.vuq").string()), stopped);
  ffi::expect_error(engine.compact(), stopped);
}

TEST(CommitOutOfMemoryTest, OnDiskEitherStopsWithTheCommitDurableOrLeavesNoTrace) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path path = dir.path() / "store.vuq";
  const Rows before = {{"before", "1"}};
  const Rows after = {{"after", "1"}};
  // Its frame is larger than the buffer the log keeps between commits, so that writing the frame
  // allocates too.
  Rows commit;
  for (char c = 'a'; c < 'f'; ++c) commit[std::string(1, c)] = std::string(size_t{64} << 10, c);

  int stopped = 0;
  int not_made = 0;
  for (size_t n = 0;; ++n) {
    SCOPED_TRACE("allocation #" + std::to_string(n) + " fails");
    std::filesystem::remove(path);
    std::shared_ptr<LsmStorageBackend> backend = open_store(path);
    ASSERT_TRUE(put(*backend, before).ok());
    LsmWriteTx tx = backend->begin_write().value();
    for (const auto& [key, value] : commit) tx.put(kTree, key, value);
    const Attempt attempt = commit_failing_at(std::move(tx), n);
    if (!attempt.failure_came) {
      ASSERT_TRUE(attempt.result && attempt.result->ok());
      EXPECT_EQ(rows_of(*backend), merged(before, commit));
      break;
    }
    if (attempt.result && attempt.result->ok()) {
      // A failure the commit got over (its history forgotten, say).
      EXPECT_EQ(rows_of(*backend), merged(before, commit));
    } else if (backend->failure()) {
      ++stopped;
      ASSERT_TRUE(attempt.result.has_value()) << "the stop is answered, not thrown";
      EXPECT_EQ(attempt.result->error(), *backend->failure());
      EXPECT_TRUE(attempt.result->error().message().starts_with(
          "storage engine stopped: a commit written to the log could not be applied in memory"))
          << attempt.result->error().to_string();
      for (const VuqError& refused :
           {backend->begin_read().error(), backend->begin_write().error(), backend->stats().error(),
            backend->force_compact().error(),
            backend->backup_to((dir.path() / "backup.vuq").string()).error()}) {
        EXPECT_EQ(refused, *backend->failure());
      }
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "backup.vuq"));
      expect_handle_refuses(backend, dir.path());
      backend.reset();
      backend = open_store(path);
      EXPECT_EQ(rows_of(*backend), merged(before, commit));
    } else {
      // Failed before its frame was durable: nothing of it anywhere, and the engine goes on.
      ++not_made;
      EXPECT_EQ(rows_of(*backend), before);
      ASSERT_TRUE(put(*backend, after).ok());
      backend.reset();
      backend = open_store(path);
      EXPECT_EQ(rows_of(*backend), merged(before, after));
    }
  }
  EXPECT_GT(stopped, 0);
  EXPECT_GT(not_made, 0);
}

TEST(CommitOutOfMemoryTest, InMemoryAFailedInPlaceCommitStopsTheEngine) {
  Rows seeded;
  for (int i = 0; i < 100; ++i) seeded["row-" + std::to_string(i)] = "v";
  // One write: the commit changes the published tree in place; a value this large lives in a
  // block of its own.
  const Rows commit = {{"row-50", std::string(size_t{100} << 10, 'x')}};

  // Without a reader the commit changes the published nodes themselves; with one, it copies
  // the nodes the reader shares and must leave them as they were.
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader holds the published state" : "no reader");
    int stopped = 0;
    for (size_t n = 0;; ++n) {
      SCOPED_TRACE("allocation #" + std::to_string(n) + " fails");
      MemoryStorageBackend backend;
      ASSERT_TRUE(put(backend, seeded).ok());
      std::optional<MemReadTx> earlier;
      if (reader) earlier.emplace(backend.begin_read().value());
      MemWriteTx tx = backend.begin_write().value();
      for (const auto& [key, value] : commit) tx.put(kTree, key, value);
      const Attempt attempt = commit_failing_at(std::move(tx), n);
      if (!attempt.failure_came) {
        ASSERT_TRUE(attempt.result && attempt.result->ok());
        EXPECT_EQ(rows_of(backend), merged(commit, seeded));
        break;
      }
      if (attempt.result && !attempt.result->ok()) {
        ++stopped;
        EXPECT_EQ(attempt.result->error(), MemoryStorageBackend::stopped_error());
        EXPECT_EQ(backend.begin_read().error(), MemoryStorageBackend::stopped_error());
        EXPECT_EQ(backend.begin_write().error(), MemoryStorageBackend::stopped_error());
      } else {
        // Thrown before anything was published, or got over.
        EXPECT_EQ(rows_of(backend), attempt.result ? merged(commit, seeded) : seeded);
        ASSERT_TRUE(put(backend, {{"later", "1"}}).ok());
      }
      if (earlier) {
        Result<std::vector<KeyValue>> pairs = earlier->range(kTree, Unbounded{}, Unbounded{});
        ASSERT_TRUE(pairs.ok());
        Rows read;
        for (KeyValue& kv : *pairs) read.emplace(std::move(kv.key), std::move(kv.value));
        EXPECT_EQ(read, seeded);
      }
    }
    EXPECT_GT(stopped, 0);
  }
}

TEST(CommitOutOfMemoryTest, ThroughSqlADurableWriteNeverReadsAsInvalidQuery) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = (dir.path() / "store.vuq").string();
  auto open = [&] { return std::move(VuqraEngine::open(path)).value(); };
  std::unique_ptr<VuqraEngine> engine = open();
  ffi::ok(engine->sql("CREATE TABLE t (id INT PRIMARY KEY, s TEXT)", {}, std::nullopt));

  std::set<int64_t> durable;
  int invalid_query = 0;
  int stopped = 0;
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE("allocation #" + std::to_string(n) + " fails");
    // Built before the watch: the arguments' own allocations are not the statement's.
    std::string text = "INSERT INTO t (id, s) VALUES (?, ?)";
    std::vector<ffi::FfiPropValue> args = {ffi::int_value(n), ffi::str_value("row")};
    std::optional<ffi::FfiResult<ffi::Encoded<ffi::FfiQueryResult>>> result;
    bool failure_came;
    {
      AllocationWatch watch(AllocationWatch::FailOnce{static_cast<size_t>(n)});
      result.emplace(engine->sql(std::move(text), std::move(args), std::nullopt));
      failure_came = watch.allocations() > static_cast<size_t>(n);
    }
    if (result->ok()) {
      durable.insert(n);
      if (!failure_came) break;
      continue;
    }
    const FfiVuqError& error = result->error();
    if (std::holds_alternative<FfiVuqError::InvalidQuery>(error.variant)) {
      ++invalid_query;
      continue;  // checked below: not in the file
    }
    if (error == ffi::to_ffi_error(ffi::committed_result_out_of_memory())) {
      durable.insert(n);
      continue;
    }
    if (!engine->list_tables().ok()) {
      // The engine stopped: the write is durable, and the reopen has it.
      ++stopped;
      ffi::expect_error(engine->list_tables(), error);
      durable.insert(n);
      engine.reset();
      engine = open();
    }
  }
  engine.reset();
  engine = open();
  std::vector<std::vector<ffi::FfiPropValue>> expected;
  for (const int64_t id : durable) expected.push_back({ffi::int_value(id)});
  EXPECT_EQ(ffi::ok(engine->sql("SELECT id FROM t ORDER BY id", {}, std::nullopt)).rows, expected);
  EXPECT_GT(invalid_query, 0);
  EXPECT_GT(stopped, 0);
}

}  // namespace
}  // namespace vuqra
