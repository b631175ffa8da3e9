/*
 * Drives the storage engine through opens, commits, flushes, compactions and injected failures,
 * and checks the rows it returns, its snapshot and the bytes of the store file. The usual path is
 * to open a store in a FaultEnv, commit, damage the file or make a call fail, then drop the
 * backend and open again. The environment outlives the backend, so its file contents are what one
 * open hands to the next. A backend, with its transactions, has to be gone before the same path
 * can be reopened, because the file lock lives as long as they do. Many option values are chosen
 * so that a given commit does or does not cross the flush threshold, so changing a key, a value or
 * a threshold can change what a test exercises.
 */
#include "storage-lsm/db/lsm_storage_backend.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "storage-lsm/db/store_key.h"
#include "storage-lsm/env/posix_env.h"
#include "storage-lsm/table/sst_cursor.h"
#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::lsm_storage_backend_test {
namespace {

using lsm_test::del;
using lsm_test::kTree;
using lsm_test::put;
using lsm_test::Rows;
using lsm_test::rows_of;

constexpr std::string_view kPath = "/data/store.vuqra";
// The suffix is spelled out rather than taken from kCompactionTmpSuffix, so the tests pin the name
// on disk: changing only the constant makes the leftover-file test fail.
const std::string kTmp = std::string(kPath) + ".compact.tmp";

using Backend = std::shared_ptr<LsmStorageBackend>;

Backend open_ok(FaultEnv& env, LsmOptions options = {}) {
  return lsm_test::open_ok(env, kPath, options);
}

// A missing file counts as zero bytes, the same as an empty one.
uint64_t file_size(FaultEnv& env) { return env.contents(kPath).value_or("").size(); }

// Reads the header from the file rather than from the engine's memory. It is also called while a
// backend is open, so it relies on a plain open through the environment not needing the store's
// lock.
HeaderSlot header_of(FaultEnv& env) {
  std::shared_ptr<File> file = env.open(kPath, {}).value();
  return container::read_header(*file).value().value();
}

// Every entry of a table, tombstones included ("" stands for a tombstone).
Rows table_entries(const std::shared_ptr<const SstableHandle>& table) {
  SstCursor cursor = SstableHandle::cursor(table, Unbounded{}, Unbounded{});
  Rows out;
  while (std::optional<Result<LsmEntryView>> item = cursor.next()) {
    EXPECT_TRUE(item->ok());
    // EXPECT_TRUE records a failure but does not leave the function, so the loop must stop here
    // before the entry of a failed result is dereferenced.
    if (!item->ok()) break;
    // A null value becomes the text "<tombstone>", which keeps a deletion distinct from an entry
    // whose value is empty.
    out.emplace((*item)->key, (*item)->value ? std::string(*(*item)->value) : "<tombstone>");
  }
  return out;
}

// The backend is dropped before the power loss, so the second open has only what the environment
// kept: the directory, the file and the log frame of one commit.
TEST(LsmStorageBackendTest, NewStoreInMissingDirectoriesIsCreatedDurably) {
  FaultEnv env;
  Backend backend = open_ok(env);
  EXPECT_EQ(file_size(env), kFreshStoreBytes);
  EXPECT_EQ(header_of(env).slot, 0);
  EXPECT_EQ(header_of(env).seq, 1u);
  ASSERT_TRUE(put(*backend, "k", "v").ok());
  backend.reset();
  // The directory, the file's entry and the commit all survive.
  env.power_loss();
  backend = open_ok(env);
  EXPECT_EQ(rows_of(*backend), (Rows{{"k", "v"}}));
}

TEST(LsmStorageBackendTest, SecondOpenIsLockedUntilEveryHolderIsGone) {
  FaultEnv env;
  Backend first = open_ok(env);
  Result<Backend> second = LsmStorageBackend::open_with_options(kPath, {}, env);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), VuqError::database_locked(std::string(kPath)));
  // An open transaction keeps its own share of the store.
  LsmWriteTx tx = first->begin_write().value();
  first.reset();
  EXPECT_FALSE(LsmStorageBackend::open_with_options(kPath, {}, env).ok());
  { LsmWriteTx gone = std::move(tx); }
  // The scope above took over the transaction and ended it, and with it the last reference to the
  // engine. The lock is therefore free here although the moved-from `tx` is still in scope.
  EXPECT_TRUE(LsmStorageBackend::open_with_options(kPath, {}, env).ok());
}

// Uses the overload without an Env, and so real file locks. Two opens in one process are a case of
// their own: classic POSIX record locks belong to the process and would not conflict here.
TEST(LsmStorageBackendTest, SecondOpenInTheSameProcessIsLockedOnRealFiles) {
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and `path`
  // may be built only after the call.
  std::string dir = ::testing::TempDir() + "vuqra-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/store.vuqra";
  {
    Result<Backend> first = LsmStorageBackend::open_with_options(path, {});
    ASSERT_TRUE(first.ok()) << first.error().to_string();
    Result<Backend> second = LsmStorageBackend::open_with_options(path, {});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind(), VuqError::Kind::DatabaseLocked);
  }
  // The first backend ended with its scope, which freed the lock. This one is a temporary that
  // ends with the statement, so the file is closed before the directory is removed.
  EXPECT_TRUE(LsmStorageBackend::open_with_options(path, {}).ok());
  std::filesystem::remove_all(dir);
}

TEST(LsmStorageBackendTest, LeftoverCompactionTemporaryIsRemovedAtOpen) {
  FaultEnv env;
  // Creates a valid store and closes it at once, so that the temporary is the only unusual thing
  // the next open finds.
  open_ok(env).reset();
  env.set_contents(kTmp, "half a compaction");
  Backend backend = open_ok(env);
  EXPECT_EQ(env.contents(kTmp), std::nullopt);
}

// The limit is the length of a new store, 152 bytes. Up to there, zeros or a torn first slot can
// only come from a creation that never finished, so starting over loses nothing. At 153 bytes the
// same content is refused, since something was written after the creation.
TEST(LsmStorageBackendTest, OnlyAnEmptyOrZeroedShortFileIsInitialised) {
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
  };
  for (const Case& c :
       {Case{"empty", "", true},
        Case{"zeroed header and first manifest", std::string(152, '\0'), true},
        Case{"zeroed but longer", std::string(153, '\0'), false},
        Case{"slot A torn while it was first written", "VUQRALS1" + std::string(144, '\0'), true},
        Case{"slot A torn, but longer than a new store", "VUQRALS1" + std::string(145, '\0'),
             false},
        Case{"not ours", "VUQRALS2" + std::string(144, '\0'), false},
        Case{"short, not zero", std::string(100, 'x'), false}}) {
    SCOPED_TRACE(c.name);
    FaultEnv env;
    // An open makes missing directories itself, but here the file is put in place before any open.
    ASSERT_TRUE(env.mkdirs("/data").ok());
    env.set_contents(kPath, c.bytes);
    Result<Backend> backend = LsmStorageBackend::open_with_options(kPath, {}, env);
    EXPECT_EQ(backend.ok(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(env.contents(kPath), c.bytes);  // left unchanged
    }
  }
}

TEST(LsmStorageBackendTest, CommitsWithoutWritesLeaveTheFileAlone) {
  FaultEnv env;
  Backend backend = open_ok(env);
  const uint64_t before = file_size(env);
  // A commit with no pending writes succeeds without appending a frame, so the size stays exactly
  // the same.
  ASSERT_TRUE(backend->begin_write().value().commit().ok());
  EXPECT_EQ(file_size(env), before);
}

TEST(LsmStorageBackendTest, ReopenRebuildsUnflushedCommitsFromTheLog) {
  FaultEnv env;
  // With a threshold of 1 MiB the three commits stay in the memtable and the log. The reopen must
  // replay them in order, or the delete of "a" would not hide the earlier put.
  Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 1 << 20});
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  ASSERT_TRUE(put(*backend, "b", "2").ok());
  ASSERT_TRUE(del(*backend, "a").ok());
  backend.reset();
  // Reopening with a threshold the replayed memtable exceeds flushes nothing yet.
  backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 1});
  const uint64_t size = file_size(env);
  EXPECT_EQ(rows_of(*backend), (Rows{{"b", "2"}}));
  EXPECT_TRUE(backend->snapshot()->sstables.empty());
  EXPECT_EQ(file_size(env), size);
  ASSERT_TRUE(put(*backend, "c", "3").ok());
  // One table, not two: the replayed rows and "c" share the active memtable, which this first
  // commit after the open flushes as a whole.
  EXPECT_EQ(backend->snapshot()->sstables.size(), 1u);
}

// Commits of keys scattered over a large memtable, with a reader holding the version before
// them or with nothing holding it: whoever holds a version keeps reading it whole, and the
// newest state is every commit applied in turn (overwrites, new keys and deletes).
TEST(LsmStorageBackendTest, ScatteredCommitsLeaveEveryHeldVersionAlone) {
  enum class Holder { kNothing, kReadTx, kSnapshot };
  for (const Holder holder : {Holder::kNothing, Holder::kReadTx, Holder::kSnapshot}) {
    SCOPED_TRACE(static_cast<int>(holder));
    FaultEnv env;
    // At 64 MiB nothing is flushed during the test, so the rows stay in the active memtable, and
    // the snapshot check below needs to look only there.
    Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 64 << 20});
    Rows model;
    auto key_of = [](int i) { return fmt::format("k{:06}", i); };
    {
      LsmWriteTx tx = backend->begin_write().value();
      // Fills the even numbers from 0 to 7998, so in the later rounds an odd number is a new key
      // and an even one exists already.
      for (int i = 0; i < 4000; ++i) {
        tx.put(kTree, key_of(2 * i), "v0");
        model[key_of(2 * i)] = "v0";
      }
      ASSERT_TRUE(std::move(tx).commit().ok());
    }
    for (int round = 1; round <= 3; ++round) {
      // The expected view of whoever starts reading now. It is copied before the round changes the
      // model, and the reader or snapshot is taken before the write transaction begins.
      const Rows before = model;
      std::optional<LsmReadTx> reader;
      std::shared_ptr<const ReadSnapshot> snapshot;
      if (holder == Holder::kReadTx) reader.emplace(backend->begin_read().value());
      if (holder == Holder::kSnapshot) snapshot = backend->snapshot();
      LsmWriteTx tx = backend->begin_write().value();
      // Every 61st key: some overwritten, some deleted, and a new key beside each.
      for (int i = round; i < 8000; i += 61) {
        const std::string key = key_of(i);
        // In round 1 the keys run 1, 62, 123, 184, 245, 306 and so on. Key 1 is new, 62 is
        // overwritten, 123 divides by three but does not exist and so is put, and 306 divides by
        // three and exists, so it is deleted. The rounds start at 1, 2 and 3 with a step of 61, so
        // no key is touched in two rounds.
        if (i % 3 == 0 && model.contains(key)) {
          tx.del(kTree, key);
          model.erase(key);
        } else {
          const std::string value = fmt::format("v{}-{}", round, i);
          tx.put(kTree, key, value);
          model[key] = value;
        }
      }
      ASSERT_TRUE(std::move(tx).commit().ok());
      if (reader) {
        Result<std::vector<KeyValue>> pairs = reader->range(kTree, Unbounded{}, Unbounded{});
        ASSERT_TRUE(pairs.ok());
        Rows seen;
        for (KeyValue& kv : *pairs) seen.emplace(std::move(kv.key), std::move(kv.value));
        EXPECT_EQ(seen, before);
      }
      if (snapshot) {
        for (const auto& [key, value] : before) {
          // The outer optional is empty when the memtable has no entry for the key, the inner one
          // when the entry is a tombstone. Both must be set, because every key in `before` was
          // live when the snapshot was taken.
          const std::optional<std::optional<std::string_view>> found =
              snapshot->active->find(encode_key(kTree, key));
          ASSERT_TRUE(found.has_value() && found->has_value()) << key;
          EXPECT_EQ(**found, value) << key;
        }
      }
      EXPECT_EQ(rows_of(*backend), model);
    }
  }
}

TEST(LsmStorageBackendTest, TornTailIsCutAndEveryCommitStays) {
  FaultEnv env;
  Backend backend = open_ok(env);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(put(*backend, std::to_string(i), "v").ok());
  backend.reset();
  const std::string clean = env.contents(kPath).value();
  // Five stray bytes with no valid frame behind them look like an append that was cut short, so
  // the open may drop them. The file must come back to exactly its earlier bytes.
  env.set_contents(kPath, clean + "\x01\x02\x03\x04\x05");
  backend = open_ok(env);
  EXPECT_EQ(rows_of(*backend), (Rows{{"0", "v"}, {"1", "v"}, {"2", "v"}}));
  EXPECT_EQ(env.contents(kPath), clean);
  backend.reset();
  backend = open_ok(env);
  EXPECT_EQ(env.contents(kPath), clean);  // nothing left to cut
}

TEST(LsmStorageBackendTest, CuttingThreeBytesLosesExactlyTheLastCommit) {
  FaultEnv env;
  Backend backend = open_ok(env);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(put(*backend, std::to_string(i), "v").ok());
  backend.reset();
  std::string bytes = env.contents(kPath).value();
  // Removing three bytes leaves the third frame incomplete. The open drops what remains of that
  // frame too, since a commit is replayed whole or not at all.
  bytes.resize(bytes.size() - 3);
  env.set_contents(kPath, bytes);
  backend = open_ok(env);
  EXPECT_EQ(rows_of(*backend), (Rows{{"0", "v"}, {"1", "v"}}));
}

TEST(LsmStorageBackendTest, DamagedSlotBFallsBackToSlotAAndTheLog) {
  FaultEnv env;
  // The stored key of "a" is "\x01ta", three bytes, and its value adds one, which makes 4. "bb"
  // adds 4 and 5 more, which makes 13 and crosses the threshold of 10.
  Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 10});
  ASSERT_TRUE(put(*backend, "a", "1").ok());       // 4 bytes: stays in the memtable
  ASSERT_TRUE(put(*backend, "bb", "22222").ok());  // 13 bytes: flushed, slot B written
  ASSERT_EQ(backend->snapshot()->sstables.size(), 1u);
  ASSERT_EQ(header_of(env).slot, 1);
  backend.reset();
  std::string bytes = env.contents(kPath).value();
  // Slot B begins at kSlotBytes, so this damages the slot the flush has just published. No commit
  // came after it, so slot A and the log in front of the table still hold everything and the open
  // may fall back.
  lsm_test::flip_byte(bytes, kSlotBytes + 16);
  env.set_contents(kPath, bytes);
  backend = open_ok(env);
  EXPECT_EQ(header_of(env).slot, 0);
  EXPECT_TRUE(backend->snapshot()->sstables.empty());
  EXPECT_EQ(rows_of(*backend), (Rows{{"a", "1"}, {"bb", "22222"}}));
  // The table and manifest behind the last frame were cut off.
  EXPECT_LT(file_size(env), bytes.size());
}

// Sizes of the store file after a new store and after each of `n` one-row commits (no flush).
std::vector<uint64_t> commit_sizes(FaultEnv& env, Backend& backend, int n) {
  // Element i is where the frame of commit i ends, counting from 1, and also where the next frame
  // begins; element 0 is the size of the new store. This holds only while nothing is flushed,
  // because a table and a manifest would add to the size.
  std::vector<uint64_t> sizes{file_size(env)};
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(put(*backend, "k" + std::to_string(i), "v" + std::to_string(i)).ok());
    sizes.push_back(file_size(env));
  }
  return sizes;
}

TEST(LsmStorageBackendTest, DamagedFrameThatCommitsFollowFailsTheOpenAndChangesNothing) {
  FaultEnv env;
  Backend backend = open_ok(env);
  const std::vector<uint64_t> sizes = commit_sizes(env, backend, 5);
  backend.reset();
  std::string bytes = env.contents(kPath).value();
  // One byte inside the second commit's payload.
  lsm_test::flip_byte(bytes, sizes[1] + 12);
  env.set_contents(kPath, bytes);
  const Result<std::shared_ptr<LsmStorageBackend>> reopened =
      LsmStorageBackend::open_with_options(kPath, {}, env);
  ASSERT_FALSE(reopened.ok());
  // The damaged frame is the second, which starts at sizes[1]. Commits three to five are intact
  // and take the bytes from sizes[2] to sizes[5], so cutting at the damage would drop three
  // acknowledged commits.
  EXPECT_EQ(reopened.error(),
            VuqError::corruption(fmt::format(
                "write-ahead log is damaged at offset {} with {} bytes of valid frames after it",
                sizes[1], sizes[5] - sizes[2])));
  EXPECT_EQ(env.contents(kPath), bytes);
}

TEST(LsmStorageBackendTest, DamagedCurrentSlotThatCommitsFollowFailsTheOpenAndChangesNothing) {
  FaultEnv env;
  Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 10});
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  ASSERT_TRUE(put(*backend, "bb", "22222").ok());  // flushed, slot B written
  ASSERT_TRUE(put(*backend, "c", "3").ok());       // logged behind the new manifest
  ASSERT_EQ(header_of(env).slot, 1);
  backend.reset();
  std::string bytes = env.contents(kPath).value();
  lsm_test::flip_byte(bytes, kSlotBytes + 15);
  env.set_contents(kPath, bytes);
  // Falling back to slot A would recover "a" and "bb" but not "c", whose frame lies behind the
  // manifest that only slot B points to. That frame is what separates this case from the fallback
  // that succeeds when nothing follows the flush.
  const Result<std::shared_ptr<LsmStorageBackend>> reopened =
      LsmStorageBackend::open_with_options(kPath, LsmOptions{.memtable_flush_bytes = 10}, env);
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error(),
            VuqError::corruption(
                "header slot B is damaged and the store holds commits published after it"));
  EXPECT_EQ(env.contents(kPath), bytes);
}

// The same damage made while the store is open: the integrity check reports what the next open
// would refuse.
TEST(LsmStorageBackendTest, IntegrityCheckReportsDamageThatCommitsFollow) {
  FaultEnv env;
  Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 10});
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  ASSERT_TRUE(put(*backend, "bb", "22222").ok());  // flushed, slot B written
  // The flush has ended, so this is where the frame of "c" starts, and `second` is where the frame
  // of "d" starts. "c" and "d" count 4 bytes each, 8 in all, so the threshold of 10 is not reached
  // and no further flush moves these offsets.
  const uint64_t first = file_size(env);
  ASSERT_TRUE(put(*backend, "c", "3").ok());
  const uint64_t second = file_size(env);
  ASSERT_TRUE(put(*backend, "d", "4").ok());
  ASSERT_TRUE(backend->verify_integrity().ok());
  const std::string clean = env.contents(kPath).value();

  std::string frame_damaged = clean;
  lsm_test::flip_byte(frame_damaged, first + 10);
  env.set_contents(kPath, frame_damaged);
  Result<IntegrityReport> report = backend->verify_integrity();
  ASSERT_FALSE(report.ok());
  // The flipped byte lies in the frame of "c", so the damage is reported at `first`, and the valid
  // bytes after it are the frame of "d" alone.
  EXPECT_EQ(report.error(),
            VuqError::corruption(fmt::format(
                "write-ahead log is damaged at offset {} with {} bytes of valid frames after it",
                first, clean.size() - second)));

  // Starts again from the clean copy, so that only one kind of damage is present at a time.
  std::string slot_damaged = clean;
  lsm_test::flip_byte(slot_damaged, kSlotBytes + 30);
  env.set_contents(kPath, slot_damaged);
  report = backend->verify_integrity();
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(),
            VuqError::corruption(
                "header slot B is damaged and the store holds commits published after it"));

  // Bytes a crash could have left are still a torn tail.
  env.set_contents(kPath, clean + "\x01\x02\x03");
  // An open would cut these three bytes and go on, but the check changes nothing and reports them.
  report = backend->verify_integrity();
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), VuqError::corruption(
                                "write-ahead log has 3 trailing bytes that are not a valid frame"));
}

// A flush that wrote its table and manifest but whose header slot never became valid: the next
// open falls back to the slot before, replays every commit from the log and cuts the rest off.
TEST(LsmStorageBackendTest, CrashBeforeTheFlushsSlotKeepsEveryCommit) {
  // The slot write fails having written nothing, or tears the slot; the process stops there, and
  // the machine may lose power too.
  for (const auto& [kept, power_loss] :
       {std::pair{size_t{0}, false}, std::pair{size_t{9}, false}, std::pair{size_t{40}, false},
        std::pair{size_t{40}, true}}) {
    SCOPED_TRACE(testing::Message() << kept << " bytes of the slot, power loss " << power_loss);
    FaultEnv env;
    Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 10});
    ASSERT_TRUE(put(*backend, "a", "1").ok());
    // The predicate matches writes that start inside the header. Log frames, tables and manifests
    // lie behind kHeaderBytes, so the commit's frame and the flush's first writes go through and
    // only the slot write fails, leaving its first `kept` bytes.
    env.inject(
        [](const FsCall& c) {
          return c.op == FsOp::kWrite && c.path == kPath && c.offset < kHeaderBytes;
        },
        Fault{.error = EIO, .keep_bytes = kept});
    ASSERT_TRUE(put(*backend, "bb", "22222").ok());  // durable; its flush stops the engine
    ASSERT_TRUE(backend->failure().has_value());
    backend.reset();
    // The faults must go before the reopen, which itself writes to the environment when it cuts
    // the file.
    env.clear_faults();
    if (power_loss) env.power_loss();
    const std::string before = env.contents(kPath).value();
    backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 10});
    EXPECT_LT(file_size(env), before.size());  // the table and manifest were cut off
    EXPECT_EQ(rows_of(*backend), (Rows{{"a", "1"}, {"bb", "22222"}}));
    EXPECT_TRUE(backend->snapshot()->sstables.empty());
    // A slot that never became valid is not reported as damage here, because no frames follow the
    // publication it was meant for.
    ASSERT_TRUE(backend->verify_integrity().ok());
  }
}

TEST(LsmStorageBackendTest, FlushEveryCommitAndCompactAtTwoTables) {
  FaultEnv env;
  Backend backend =
      open_ok(env, LsmOptions{.memtable_flush_bytes = 0, .compaction_trigger_files = 2});
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  EXPECT_EQ(backend->snapshot()->sstables.size(), 1u);
  EXPECT_EQ(header_of(env).slot, 1);
  ASSERT_TRUE(put(*backend, "b", "2").ok());
  {
    const std::shared_ptr<const ReadSnapshot> snap = backend->snapshot();
    ASSERT_EQ(snap->sstables.size(), 1u);
    const SstableHandle& table = *snap->sstables[0];
    // The compacted file is laid out like a new store: header, one table, a manifest for one
    // table, and no log frames yet. Its header starts again at slot 0 with sequence 1, while table
    // generations go on: 1 and 2 for the flushes, 3 for the merged table.
    EXPECT_EQ(table.offset, kHeaderBytes);
    EXPECT_EQ(table.generation, 3u);
    EXPECT_EQ(file_size(env), kHeaderBytes + table.length + Manifest::encoded_len(1));
    const HeaderSlot header = header_of(env);
    EXPECT_EQ(header.slot, 0);
    EXPECT_EQ(header.seq, 1u);
    EXPECT_EQ(header.manifest_offset, kHeaderBytes + table.length);
  }
  EXPECT_EQ(env.contents(kTmp), std::nullopt);
  backend.reset();
  backend = open_ok(env);
  EXPECT_EQ(rows_of(*backend), (Rows{{"a", "1"}, {"b", "2"}}));
}

TEST(LsmStorageBackendTest, CompactionDropsTombstones) {
  FaultEnv env;
  Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 0});
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  ASSERT_TRUE(put(*backend, "b", "2").ok());
  ASSERT_TRUE(del(*backend, "a").ok());
  // The three commits made three tables, the last holding only the tombstone of "a". This relies
  // on the default trigger being above three, or a compaction would already have run.
  ASSERT_EQ(backend->snapshot()->sstables.size(), 3u);
  std::shared_ptr<const ReadSnapshot> before = backend->snapshot();
  ASSERT_TRUE(backend->force_compact().ok());
  const std::shared_ptr<const ReadSnapshot> after = backend->snapshot();
  ASSERT_EQ(after->sstables.size(), 1u);
  // The merge covers all the tables, so no older value of "a" is left for the tombstone to hide,
  // and both entries can go.
  EXPECT_EQ(table_entries(after->sstables[0]), (Rows{{"\x01tb", "2"}}));
  // A snapshot from before the compaction reads the replaced file through its mappings.
  EXPECT_EQ(lookup(*before, nullptr, "\x01tb").value(), "2");
  EXPECT_EQ(lookup(*before, nullptr, "\x01ta").value(), std::nullopt);
  before.reset();

  ASSERT_TRUE(del(*backend, "b").ok());
  ASSERT_TRUE(backend->force_compact().ok());
  ASSERT_EQ(backend->snapshot()->sstables.size(), 1u);
  // The put of "b" and its tombstone cancel out. The result is one table with no entries rather
  // than no table, and the reopen below must cope with it.
  EXPECT_EQ(backend->snapshot()->sstables[0]->entry_count, 0u);
  backend.reset();
  backend = open_ok(env);
  EXPECT_TRUE(rows_of(*backend).empty());
}

TEST(LsmStorageBackendTest, ForcedCompaction) {
  FaultEnv env;
  Backend backend = open_ok(env);
  const std::string fresh = env.contents(kPath).value();
  ASSERT_TRUE(backend->force_compact().ok());
  EXPECT_EQ(env.contents(kPath), fresh);  // nothing to compact

  ASSERT_TRUE(put(*backend, "a", "1").ok());
  ASSERT_TRUE(backend->force_compact().ok());  // flushes, then rewrites the one table
  ASSERT_EQ(backend->snapshot()->sstables.size(), 1u);
  EXPECT_EQ(header_of(env).seq, 1u);
  const std::string compacted = env.contents(kPath).value();
  ASSERT_TRUE(backend->force_compact().ok());  // one table, empty memtable: rewritten
  // Generation 1 went to the flush, 2 to the first rewrite and 3 to this one, which shows that the
  // single table was rewritten and not kept.
  EXPECT_EQ(backend->snapshot()->sstables[0]->generation, 3u);
  backend.reset();
  backend = open_ok(env);
  EXPECT_EQ(rows_of(*backend), (Rows{{"a", "1"}}));
}

// --- Failures on the write paths ---------------------------------------------------------------

// Reopens after a power loss and gives the rows found.
Rows after_power_loss(FaultEnv& env, Backend& backend) {
  // The order matters: the old engine must release its lock, and the faults must be gone, before
  // the store is opened again. The caller's `backend` is replaced with the new one and can be used
  // afterwards.
  backend.reset();
  env.clear_faults();
  env.power_loss();
  backend = open_ok(env);
  return backend ? rows_of(*backend) : Rows();
}

// The n-th write, counted from now, to the store file.
FaultEnv::Predicate nth_store_write(uint64_t n) {
  // The counter lives in the predicate and moves only for writes to the store itself, not for
  // those to the compaction temporary. It equals `n` once, so a single write fails: 0 is the next
  // one, 1 the one after it.
  return [n, seen = uint64_t{0}](const FsCall& c) mutable {
    return c.op == FsOp::kWrite && c.path == kPath && seen++ == n;
  };
}

TEST(LsmStorageBackendTest, FailedAppendIsCutOffSoLaterCommitsSurvive) {
  FaultEnv env;
  Backend backend = open_ok(env);
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  // Five bytes of the frame for "b" reach the file before the error. If they were not cut off, the
  // frame of "c" would land behind them, and replay would stop before reaching it.
  env.inject(nth_store_write(0), Fault{.error = ENOSPC, .keep_bytes = 5});
  const Status failed = put(*backend, "b", "2");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), io_error(ENOSPC));
  ASSERT_TRUE(put(*backend, "c", "3").ok());
  EXPECT_EQ(after_power_loss(env, backend), (Rows{{"a", "1"}, {"c", "3"}}));
}

TEST(LsmStorageBackendTest, UnknownDurableStateStopsWrites) {
  struct Case {
    const char* name;
    FsOp op;  // the first call of it after the commit began fails
    bool also_fail_truncate;
  };
  for (const Case& c : {Case{"sync of the frame", FsOp::kSync, false},
                        Case{"write, then the cut-back", FsOp::kWrite, true}}) {
    SCOPED_TRACE(c.name);
    FaultEnv env;
    Backend backend = open_ok(env);
    ASSERT_TRUE(put(*backend, "a", "1").ok());
    // For the sync case the frame is written but not known to be durable. For the write case three
    // bytes are left behind, and the failing truncate then keeps the engine from removing them.
    env.inject_nth(c.op, 0, Fault{.error = EIO, .keep_bytes = 3});
    if (c.also_fail_truncate) env.inject_nth(FsOp::kTruncate, 0);
    EXPECT_FALSE(put(*backend, "b", "2").ok());
    env.clear_faults();
    ASSERT_TRUE(backend->failure().has_value());
    // No fault is active any more, so this refusal comes from the recorded failure alone. It
    // stands until the store is reopened.
    const Status refused = put(*backend, "c", "3");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), VuqError::Kind::Backend);
    EXPECT_NE(refused.error().message().find("reopen the database"), std::string::npos);
    EXPECT_EQ(rows_of(*backend), (Rows{{"a", "1"}}));  // reads go on
    EXPECT_EQ(after_power_loss(env, backend), (Rows{{"a", "1"}}));
    EXPECT_TRUE(put(*backend, "d", "4").ok());  // reopened: writable again
  }
}

TEST(LsmStorageBackendTest, FailedFlushIsCutBackAndItsCommitSucceeds) {
  FaultEnv env;
  Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 30});
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  // The commit's frame is the next store write; the flush's table comes after it.
  env.inject(nth_store_write(1), Fault{.error = ENOSPC, .keep_bytes = 7});
  // "a" counts 4 bytes and "b" 3 + 40, so the total of 47 crosses the threshold of 30. The frame
  // is synced before the flush starts, which is why the commit succeeds although the table write
  // fails.
  ASSERT_TRUE(put(*backend, "b", std::string(40, 'x')).ok());
  env.clear_faults();
  ASSERT_TRUE(backend->maintenance_error().has_value());
  EXPECT_EQ(*backend->maintenance_error(), io_error(ENOSPC));
  // The cut-back worked, so the state of the file is known and writes may go on.
  EXPECT_FALSE(backend->failure().has_value());
  EXPECT_TRUE(backend->snapshot()->sstables.empty());
  EXPECT_EQ(backend->snapshot()->frozen.size(), 1u);
  // The next commit retries: the memtable left frozen is written first, then the new one.
  ASSERT_TRUE(put(*backend, "c", "3").ok());
  EXPECT_FALSE(backend->maintenance_error().has_value());
  // "c" counts only 4 bytes, far below the threshold, yet it gets a table too: a retry flushes the
  // active memtable along with the frozen one.
  EXPECT_EQ(backend->snapshot()->sstables.size(), 2u);
  EXPECT_TRUE(backend->snapshot()->frozen.empty());
  EXPECT_EQ(after_power_loss(env, backend),
            (Rows{{"a", "1"}, {"b", std::string(40, 'x')}, {"c", "3"}}));
}

TEST(LsmStorageBackendTest, WritesOfAMemtableLeftFrozenAreNeverSkipped) {
  FaultEnv env;
  Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 30});
  // The flush's manifest write fails (after its table was written): the table is cut off.
  env.inject([seen = 0](const FsCall& c) mutable {
    // The manifest write is picked out by its length, that of a manifest naming one table, and the
    // counter limits the failure to the first match. It is counted last in the condition, so other
    // writes do not advance it.
    return c.op == FsOp::kWrite && c.path == kPath && c.length == Manifest::encoded_len(1) &&
           seen++ == 0;
  });
  ASSERT_TRUE(put(*backend, "a", std::string(40, 'a')).ok());
  env.clear_faults();
  ASSERT_EQ(backend->snapshot()->frozen.size(), 1u);
  ASSERT_TRUE(put(*backend, "b", "2").ok());  // the retry flushes both memtables
  EXPECT_EQ(after_power_loss(env, backend), (Rows{{"a", std::string(40, 'a')}, {"b", "2"}}));
}

TEST(LsmStorageBackendTest, FailedHeaderSwitchStopsWritesButKeepsTheCommit) {
  FaultEnv env;
  Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 0});
  // A write of exactly kSlotBytes to the store is taken to be the header slot. By then the frame
  // is durable, so the commit succeeds, and the reopen recovers it from the log.
  env.inject([](const FsCall& c) {
    return c.op == FsOp::kWrite && c.path == kPath && c.length == kSlotBytes;
  });
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  env.clear_faults();
  ASSERT_TRUE(backend->failure().has_value());
  EXPECT_FALSE(put(*backend, "b", "2").ok());
  EXPECT_EQ(after_power_loss(env, backend), (Rows{{"a", "1"}}));
}

TEST(LsmStorageBackendTest, FailedCompactionKeepsTheStoreAndIsRetried) {
  FaultEnv env;
  Backend backend =
      open_ok(env, LsmOptions{.memtable_flush_bytes = 0, .compaction_trigger_files = 2});
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  // The compaction fails when it opens its temporary, before anything has been moved over the
  // store, so both flushed tables stay in use.
  env.inject([](const FsCall& c) { return c.op == FsOp::kOpen && c.path == kTmp; });
  ASSERT_TRUE(put(*backend, "b", "2").ok());
  ASSERT_TRUE(backend->maintenance_error().has_value());
  EXPECT_EQ(backend->snapshot()->sstables.size(), 2u);
  env.clear_faults();
  // After one failure a single further table is enough for a retry. This commit flushes the third,
  // and the compaction then merges all three into one.
  ASSERT_TRUE(put(*backend, "c", "3").ok());
  EXPECT_FALSE(backend->maintenance_error().has_value());
  EXPECT_EQ(backend->snapshot()->sstables.size(), 1u);
  EXPECT_EQ(after_power_loss(env, backend), (Rows{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST(LsmStorageBackendTest, FailedDirectorySyncAfterTheRenameSwitchesFilesAndStops) {
  FaultEnv env;
  Backend backend =
      open_ok(env, LsmOptions{.memtable_flush_bytes = 0, .compaction_trigger_files = 2});
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  // Injected only after the first commit, so that the directory syncs of the open succeed and the
  // failing one is that of the compaction's rename.
  env.inject([](const FsCall& c) { return c.op == FsOp::kSyncDir; });
  ASSERT_TRUE(put(*backend, "b", "2").ok());
  env.clear_faults();
  ASSERT_TRUE(backend->failure().has_value());
  // The engine reads the new file; nothing was written to the replaced one.
  EXPECT_EQ(backend->snapshot()->sstables.size(), 1u);
  EXPECT_EQ(rows_of(*backend), (Rows{{"a", "1"}, {"b", "2"}}));
  EXPECT_FALSE(put(*backend, "c", "3").ok());
  // Whichever file the name leads to after the power loss, both rows are there: the replaced file
  // holds them in two tables, the new one in a single table.
  EXPECT_EQ(after_power_loss(env, backend), (Rows{{"a", "1"}, {"b", "2"}}));
}

// A tree's version changes exactly when a commit writes the tree, and survives flushes and
// compactions (they keep the contents); a write transaction names none for a tree it has pending
// writes to; a failed commit and a dropped transaction change nothing; each open is its own store.
TEST(LsmStorageBackendTest, TreeVersionsFollowTheCommitsThatWriteATree) {
  FaultEnv env;
  auto read = [](const Backend& b) { return std::move(b->begin_read()).value(); };
  auto commit_to = [](const Backend& b, std::string_view tree, std::string_view key) {
    LsmWriteTx tx = std::move(b->begin_write()).value();
    tx.put(tree, std::string(key), "v");
    return std::move(tx).commit();
  };
  TreeVersion a1;
  uint64_t first_store = 0;
  {
    const Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 1u << 20});
    const LsmReadTx empty = read(backend);
    const std::optional<TreeVersion> at_open = empty.tree_version("a");
    ASSERT_TRUE(at_open.has_value());
    first_store = at_open->store;

    ASSERT_TRUE(commit_to(backend, "a", "k").ok());
    const LsmReadTx first = read(backend);
    a1 = first.tree_version("a").value();
    EXPECT_NE(a1, *at_open);
    // A transaction keeps answering with the version from when it began, even after the tree was
    // written.
    EXPECT_EQ(empty.tree_version("a"), at_open);

    ASSERT_TRUE(commit_to(backend, "b", "k").ok());
    const LsmReadTx second = read(backend);
    EXPECT_EQ(second.tree_version("a"), a1);
    EXPECT_NE(second.tree_version("b"), a1);

    ASSERT_TRUE(backend->force_compact().ok());
    EXPECT_EQ(read(backend).tree_version("a"), a1);

    ASSERT_TRUE(commit_to(backend, "a", "k").ok());  // the same pair again is still a write
    const TreeVersion a2 = read(backend).tree_version("a").value();
    EXPECT_NE(a2, a1);
    EXPECT_EQ(first.tree_version("a"), a1);

    {
      LsmWriteTx tx = std::move(backend->begin_write()).value();
      EXPECT_EQ(tx.tree_version("a"), a2);
      // Deleting a key that does not exist is still a pending write, so the transaction can no
      // longer name a version for "a".
      tx.del("a", "absent");
      EXPECT_EQ(tx.tree_version("a"), std::nullopt);
      EXPECT_EQ(tx.tree_version("b"), second.tree_version("b"));
      // "ab" begins with the name of the written tree but is a tree of its own, so pending writes
      // must be matched by the whole name, not by a prefix.
      EXPECT_EQ(tx.tree_version("ab"), read(backend).tree_version("ab"));
    }
    // Leaving the scope dropped the transaction without a commit. It also freed the writer slot,
    // which the next begin_write on this thread would otherwise wait for without end.
    EXPECT_EQ(read(backend).tree_version("a"), a2);

    // A commit refused before anything is written keeps the versions.
    LsmWriteTx refused = std::move(backend->begin_write()).value();
    // The write to "a" is valid by itself, but the next tree name is one byte too long and the
    // whole commit is refused, so the version of "a" must not move.
    refused.put("a", "k", "w");
    refused.put(std::string(kMaxTreeNameBytes + 1, 'x'), "k", "v");
    EXPECT_FALSE(std::move(refused).commit().ok());
    EXPECT_EQ(read(backend).tree_version("a"), a2);
  }
  // The transactions and the backend ended with the scope above, so the lock is free. The new open
  // draws a new store number, which keeps versions from the two opens from comparing equal.
  const Backend reopened = open_ok(env);
  EXPECT_NE(read(reopened).tree_version("a")->store, first_store);
}

}  // namespace
}  // namespace vuqra::lsm_storage_backend_test
