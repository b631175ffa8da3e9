// A flush-shaped publication (log frames, then a sorted table, its manifest, a full sync and the
// header switch) cut by a failure and a power loss at every write and sync: the store must reopen
// either in its old state, with every logged frame replayable, or in its new one.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "storage-lsm/log/container.h"
#include "storage-lsm/log/wal.h"
#include "storage-lsm/table/sstable_writer.h"
#include "storage-lsm/testing/fault_env.h"

namespace vuqra::publish_crash_test {
namespace {

constexpr std::string_view kPath = "/store.vuqra";
constexpr int kFrames = 3;

WalRecord frame_record(int i) { return {{{"\x01tk" + std::to_string(i), std::string(300, 'v')}}}; }

// Runs the whole sequence on a new store; stops at the first failure.
Status publish(FaultEnv& env, std::vector<WalRecord>& logged) {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<File> file, container::open_container_file(env, kPath));
  VUQ_ASSIGN_OR_RETURN(const OpenedContainer opened, container::open_or_create(*file));
  for (int i = 0; i < kFrames; ++i) {
    // Appended as a commit appends its frame.
    const WalRecord record = frame_record(i);
    if (std::optional<wal::AppendFailure> failed =
            wal::append_frame(*file, wal::op_views(record))) {
      return std::move(failed->error);
    }
    logged.push_back(record);
  }
  StoreMapping store(file);
  std::vector<SstEntry> entries;
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) keys.push_back("\x01tkey" + std::to_string(100000 + i));
  for (const std::string& k : keys) entries.push_back({k, k});
  VUQ_ASSIGN_OR_RETURN(const std::shared_ptr<SstableHandle> table,
                       write_sstable(store, 1, entries, entries.size(), 512, true));
  Manifest next{2, {{1, table->offset, table->length}}, 0};
  const uint64_t at = table->offset + table->length;
  next.wal_region_start = at + Manifest::encoded_len(1);
  VUQ_ASSIGN_OR_RETURN(const std::string bytes, next.encode());
  VUQ_TRY(container::write_blob_at(*file, at, bytes));
  VUQ_TRY(file->sync());
  VUQ_ASSIGN_OR_RETURN(const SlotPosition header,
                       container::write_header(*file, opened.header, at, bytes));
  EXPECT_EQ(header, (SlotPosition{2, 1}));
  return ok_status();
}

TEST(PublishCrashTest, EveryCutLeavesTheOldOrTheNewState) {
  bool completed = false;
  for (uint64_t cut = 0; !completed; ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_LT(cut, 1000u);
    FaultEnv env;
    bool fired = false;
    env.inject(
        [cut, seen = uint64_t{0}, &fired](const FsCall& c) mutable {
          if (c.op != FsOp::kWrite && c.op != FsOp::kSync) return false;
          fired = fired || seen == cut;
          return seen++ == cut;
        },
        Fault{.error = EIO, .keep_bytes = 100});
    std::vector<WalRecord> logged;
    const Status st = publish(env, logged);
    completed = !fired;
    EXPECT_EQ(st.ok(), completed);
    env.clear_faults();
    env.power_loss();

    const Result<std::shared_ptr<File>> file = container::open_container_file(env, kPath);
    ASSERT_TRUE(file.ok());
    const Result<OpenedContainer> opened = container::open_or_create(**file);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    const Result<wal::Replay> replay = wal::replay_from(**file, opened->manifest.wal_region_start);
    ASSERT_TRUE(replay.ok());
    if (opened->manifest.sstables.empty()) {
      // Old state: every frame whose append returned success is replayed.
      ASSERT_GE(replay->records.size(), logged.size());
      for (size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(replay->records[i], logged[i]);
      EXPECT_LE(replay->records.size(), size_t{kFrames});
    } else {
      EXPECT_EQ(opened->header, (SlotPosition{2, 1}));
      EXPECT_EQ(opened->manifest.sstables.size(), 1u);
      EXPECT_TRUE(replay->records.empty());
    }
  }
}

}  // namespace
}  // namespace vuqra::publish_crash_test
