/*
 * Checks backups end to end: a store is filled and backed up, then the copy is opened as a store
 * of its own and its rows are compared. The first four cases run on an environment that can lose
 * power, inject errors and count calls. The last two use real files and locks in a temporary
 * directory, where backups also race with a writer and with each other.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/env/posix_env.h"
#include "storage-lsm/table/sst_cursor.h"
#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::lsm_backup_test {
namespace {

using lsm_test::del;
using lsm_test::kTree;
using lsm_test::open_ok;
using lsm_test::put;
using lsm_test::Rows;
using lsm_test::rows_of;

constexpr std::string_view kPath = "/data/store.vuqra";
constexpr std::string_view kTarget = "/backups/daily/copy.vuqra";

using Backend = std::shared_ptr<LsmStorageBackend>;

// How many entries the table holds, tombstones included.
uint64_t stored_entries(const std::shared_ptr<const SstableHandle>& table) {
  SstCursor cursor = SstableHandle::cursor(table, Unbounded{}, Unbounded{});
  uint64_t n = 0;
  while (std::optional<Result<LsmEntryView>> item = cursor.next()) {
    EXPECT_TRUE(item->ok());
    // EXPECT_TRUE records a failure and carries on, so the loop needs its own way out; a cursor
    // that kept returning the error could otherwise spin here.
    if (!item->ok()) break;
    ++n;
  }
  return n;
}

// Spells the message out separately from the backend, so a change of wording there fails these
// tests.
VuqError exists_error(std::string_view target) {
  return VuqError::backend("backup target '" + std::string(target) + "' already exists");
}

TEST(LsmBackupTest, HoldsOnlyCommittedRowsAsOneFreshTable) {
  FaultEnv env;
  // Tables, a tombstone over a table's row, and writes still in the log.
  Backend backend = open_ok(env, kPath, LsmOptions{.memtable_flush_bytes = 20});
  // A 30-byte value alone passes the 20-byte flush threshold, which gets tables written; the later
  // "3" is far below it.
  ASSERT_TRUE(put(*backend, "a", std::string(30, 'a')).ok());
  ASSERT_TRUE(put(*backend, "b", std::string(30, 'b')).ok());
  ASSERT_TRUE(del(*backend, "a").ok());
  ASSERT_TRUE(put(*backend, "c", "3").ok());
  ASSERT_FALSE(backend->snapshot()->sstables.empty());
  // The transaction stays open across the backup, on the same thread. A backup that waited for it
  // would hang, and one that read its writes would show "d" in the copy.
  LsmWriteTx open_tx = backend->begin_write().value();
  open_tx.put(kTree, "d", "uncommitted");
  ASSERT_TRUE(backend->backup_to(kTarget).ok());
  ASSERT_TRUE(std::move(open_tx).commit().ok());

  // The file and the directories made for it survive a power loss.
  backend.reset();
  env.power_loss();
  // Read before the copy is opened, so the size compared below is that of the file as published.
  const std::string file = env.contents(kTarget).value();
  Backend copy = open_ok(env, kTarget);
  EXPECT_EQ(rows_of(*copy), (Rows{{"b", std::string(30, 'b')}, {"c", "3"}}));
  const std::shared_ptr<const ReadSnapshot> snap = copy->snapshot();
  ASSERT_EQ(snap->sstables.size(), 1u);
  EXPECT_EQ(snap->sstables[0]->generation, 1u);
  EXPECT_EQ(snap->sstables[0]->offset, kHeaderBytes);
  // Four writes went in: two puts, the delete of "a" and the put of "c". The merge drops "a"
  // together with its tombstone, which leaves "b" and "c".
  EXPECT_EQ(stored_entries(snap->sstables[0]), 2u);  // no tombstone
  std::shared_ptr<File> f = env.open(kTarget, {}).value();
  const HeaderSlot header = container::read_header(*f).value().value();
  EXPECT_EQ(header.slot, 0);
  EXPECT_EQ(header.seq, 1u);
  const Manifest manifest = Manifest::decode(container::read_manifest(*f, header).value()).value();
  // The single table has generation 1, so the next id is 1 + 1 = 2.
  EXPECT_EQ(manifest.next_sstable_id, 2u);
  EXPECT_EQ(manifest.wal_region_start, file.size());  // an empty log
  EXPECT_EQ(copy->verify_integrity().value().wal_records, 0u);
}

TEST(LsmBackupTest, NeverTouchesAnExistingTargetOrAForeignTemporary) {
  FaultEnv env;
  Backend backend = open_ok(env, kPath);
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  env.set_contents(kTarget, "precious");
  // Without the process number and counter between target and suffix, the cleanup does not take
  // this name for one of its own temporaries.
  const std::string old_fixed_tmp = std::string(kTarget) + ".backup.tmp";
  env.set_contents(old_fixed_tmp, "someone else's");

  const Status exists = backend->backup_to(kTarget);
  ASSERT_FALSE(exists.ok());
  EXPECT_EQ(exists.error(), exists_error(kTarget));
  EXPECT_EQ(env.contents(kTarget), "precious");

  // With the target gone the same call succeeds, so the refusal came from that file alone.
  ASSERT_TRUE(env.remove(kTarget).ok());
  ASSERT_TRUE(backend->backup_to(kTarget).ok());
  EXPECT_EQ(env.contents(old_fixed_tmp), "someone else's");
  EXPECT_EQ(rows_of(*open_ok(env, kTarget)), (Rows{{"a", "1"}}));
}

// A backup whose process died left its temporary beside the target; the next backup to that
// target removes it, and nothing else: not a temporary another backup is writing (it holds the
// lock), nor a file that merely looks alike.
TEST(LsmBackupTest, NextBackupRemovesTemporariesWhoseLockIsFree) {
  FaultEnv env;
  Backend backend = open_ok(env, kPath);
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  const std::string target(kTarget);
  struct Leftover {
    std::string path;
    bool locked;
    bool removed;
  };
  // The first three names match the pattern: ".4242.17" between target and suffix splits into two
  // runs of digits. The others fail in turn on an empty middle, the letter "x", a wrong ending and
  // a different base name.
  const Leftover leftovers[] = {
      {target + ".4242.0.backup.tmp", false, true},
      {target + ".4242.17.backup.tmp", false, true},
      {target + ".77.3.backup.tmp", true, false},  // a backup still writing it
      {target + ".backup.tmp", false, false},
      {target + ".x.1.backup.tmp", false, false},
      {target + ".1.2.backup.tmp.keep", false, false},
      {"/backups/daily/other.vuqra.1.2.backup.tmp", false, false},
  };
  ASSERT_TRUE(env.mkdirs("/backups/daily").ok());
  // Keeps the locked files open, and so their locks held, until the backup has run.
  std::vector<std::shared_ptr<File>> holders;
  for (const Leftover& l : leftovers) {
    env.set_contents(l.path, "partial");
    if (l.locked) {
      holders.push_back(env.open(l.path, {}).value());
      ASSERT_TRUE(holders.back()->try_lock_exclusive().value());
    }
  }
  ASSERT_TRUE(backend->backup_to(kTarget).ok());
  for (const Leftover& l : leftovers) {
    SCOPED_TRACE(l.path);
    EXPECT_EQ(env.contents(l.path).has_value(), !l.removed);
  }
  EXPECT_EQ(rows_of(*open_ok(env, kTarget)), (Rows{{"a", "1"}}));
}

TEST(LsmBackupTest, FailureToLookAtTheTargetIsReported) {
  FaultEnv env;
  Backend backend = open_ok(env, kPath);
  env.inject([](const FsCall& c) { return c.op == FsOp::kExists && c.path == kTarget; },
             Fault{.error = EACCES});
  const Status failed = backend->backup_to(kTarget);
  ASSERT_FALSE(failed.ok());
  // The error comes through unchanged, neither read as an absent target nor reported as an
  // existing one.
  EXPECT_EQ(failed.error(), io_error(EACCES));
  EXPECT_EQ(env.calls(FsOp::kOpen), 1u);  // the store's own open only
}

TEST(LsmBackupTest, FailedWriteOrPublishLeavesNoFileBehind) {
  struct Case {
    const char* name;
    FsOp op;
  };
  // Write and sync fail while the container is being built, rename fails once it is complete, so
  // both cleanup branches of the backup are exercised.
  for (const Case& c : {Case{"write", FsOp::kWrite}, Case{"rename", FsOp::kRename},
                        Case{"file sync", FsOp::kSync}}) {
    SCOPED_TRACE(c.name);
    FaultEnv env;
    Backend backend = open_ok(env, kPath);
    ASSERT_TRUE(put(*backend, "a", "1").ok());
    // The temporary's name holds a process number and a counter, so the fault captures it from the
    // failing call.
    std::string tmp;
    env.inject(
        [&tmp, op = c.op](const FsCall& call) {
          // Matching the suffix spares the store's own files, whose writes and syncs must keep
          // working.
          if (call.op != op || call.path.find(".backup.tmp") == std::string_view::npos) {
            return false;
          }
          tmp = std::string(call.path);
          return true;
        },
        Fault{.error = ENOSPC});
    const Status failed = backend->backup_to(kTarget);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), io_error(ENOSPC));
    // Shows that the injected fault was hit, and that the next check looks at a real name.
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(env.contents(tmp), std::nullopt);
    EXPECT_EQ(env.contents(kTarget), std::nullopt);
    // The store itself is untouched and a later backup works.
    env.clear_faults();
    ASSERT_TRUE(backend->backup_to(kTarget).ok());
    EXPECT_EQ(rows_of(*open_ok(env, kTarget)), (Rows{{"a", "1"}}));
  }
}

// On real files: backups run beside a writer, and two to one target never both publish.
class LsmBackupPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/vuqra_lsm_backup_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

// On real files and locks: a temporary whose writer is gone (its lock free) is removed by the next
// backup to the same target; one whose lock is held stays.
TEST_F(LsmBackupPosixTest, StaleTemporaryIsRemovedByTheNextBackup) {
  PosixEnv& env = PosixEnv::instance();
  Backend backend = open_ok(env, dir_ + "/store.vuqra");
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  const std::string target = dir_ + "/copy.vuqra";
  // The process number is not looked up; the digits only have to fit the pattern, and the lock
  // decides.
  const std::string stale = target + ".999999.0.backup.tmp";
  const std::string busy = target + ".999999.1.backup.tmp";
  // The returned handle is dropped at the end of the statement, so the file stays behind with
  // nobody holding it.
  ASSERT_TRUE(env.open(stale, {}).ok());
  std::shared_ptr<File> holder = env.open(busy, {}).value();
  // Holder and backup share one process, so this passes only if the lock belongs to the open file
  // and not to the process.
  ASSERT_TRUE(holder->try_lock_exclusive().value());
  ASSERT_TRUE(backend->backup_to(target).ok());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(busy));
  EXPECT_EQ(rows_of(*open_ok(env, target)), (Rows{{"a", "1"}}));
}

TEST_F(LsmBackupPosixTest, ConcurrentBackupsBesideAWriter) {
  PosixEnv& env = PosixEnv::instance();
  // Low limits keep flushes and compactions going while the backups read. A row has 5 key and 20
  // value bytes, so eight rows reach 200 by those bytes alone.
  Backend backend = open_ok(env, dir_ + "/store.vuqra",
                            LsmOptions{.memtable_flush_bytes = 200, .compaction_trigger_files = 3});
  constexpr int kRows = 300;
  std::atomic<int> committed{0};
  std::thread writer([&] {
    for (int i = 0; i < kRows; ++i) {
      ASSERT_TRUE(put(*backend, fmt::format("k{:04}", i), std::string(20, 'v')).ok());
      // Counted after the put has returned, so the number never runs ahead of what is committed.
      committed.store(i + 1);
    }
  });
  while (committed.load() < 10) std::this_thread::yield();
  // Neither directory exists yet, so the backups also race to create them.
  const std::string target = dir_ + "/new/dir/copy.vuqra";
  std::atomic<int> succeeded{0};
  std::vector<std::thread> backups;
  // Sized before the threads start; each thread writes its own element, and they are read after
  // the joins.
  std::vector<int> floor(4);
  for (int t = 0; t < 4; ++t) {
    backups.emplace_back([&, t] {
      // Taken before the backup picks its snapshot, which therefore holds at least this many rows.
      floor[t] = committed.load();
      const Status s = backend->backup_to(target);
      if (s.ok()) {
        ++succeeded;
      } else {
        // A loser may find the target at the first check or at the rename; both give this same
        // error.
        EXPECT_EQ(s.error(), exists_error(target));
      }
    });
  }
  for (std::thread& b : backups) b.join();
  writer.join();
  EXPECT_EQ(succeeded.load(), 1);

  Backend copy = open_ok(env, target);
  const IntegrityReport report = copy->verify_integrity().value();
  EXPECT_EQ(report.sstables_checked, 1u);
  // A prefix of the writer's rows: every row committed before the backups began, none torn.
  const Rows rows = rows_of(*copy);
  // Which thread won is not recorded, so the smallest count is the bound that holds for any
  // winner: counts of 12, 10, 15 and 11 require at least 10 rows.
  EXPECT_GE(rows.size(), static_cast<size_t>(*std::min_element(floor.begin(), floor.end())));
  int i = 0;
  for (const auto& [key, value] : rows) {
    // Zero padding makes key order the same as writing order (k0009 before k0010), so counting up
    // from 0 exposes a gap.
    EXPECT_EQ(key, fmt::format("k{:04}", i++));
    EXPECT_EQ(value, std::string(20, 'v'));
  }
  // Nothing but the backup is left in its directory.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_ + "/new/dir")) {
    ++entries;
  }
  // Temporaries of the losing backups would be counted here too.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vuqra::lsm_backup_test
