#include "storage-lsm/db/cut_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::cut_copy_test {
namespace {

using lsm_test::Rows;

constexpr std::string_view kPath = "/db/store.vuqra";

LsmOptions recovering() {
  LsmOptions options;
  options.recover = true;
  return options;
}

// A store of three one-row commits whose first frame's payload is damaged: the open refuses it.
struct DamagedStore {
  std::string bytes;
  uint64_t damage_at = 0;  // where the first frame starts
};

DamagedStore damaged_store(FaultEnv& env) {
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath);
    for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(lsm_test::put(*backend, key, key).ok());
  }
  DamagedStore out{env.contents(kPath).value(), kFreshStoreBytes};
  lsm_test::flip_byte(out.bytes, out.damage_at + kWalFrameHeaderBytes + 12);
  env.set_contents(kPath, out.bytes);
  return out;
}

TEST(CutCopyTest, NamesCountUpFromOne) {
  EXPECT_EQ(cut_copy_path("/db/store.vuqra", 1), "/db/store.vuqra.cut-1");
  EXPECT_EQ(cut_copy_path("store", 12), "store.cut-12");
}

// Earlier side files are passed over, never replaced.
TEST(CutCopyTest, ARecoveringOpenTakesTheFirstFreeName) {
  FaultEnv env;
  const DamagedStore store = damaged_store(env);
  env.set_contents(cut_copy_path(kPath, 1), "first");
  env.set_contents(cut_copy_path(kPath, 2), "second");
  EXPECT_EQ(lsm_test::rows_of(*lsm_test::open_ok(env, kPath, recovering())), Rows{});
  EXPECT_EQ(env.contents(cut_copy_path(kPath, 1)), "first");
  EXPECT_EQ(env.contents(cut_copy_path(kPath, 2)), "second");
  EXPECT_EQ(env.contents(cut_copy_path(kPath, 3)), store.bytes.substr(store.damage_at));
  EXPECT_EQ(env.contents(kPath), store.bytes.substr(0, store.damage_at));
}

// A copy that cannot be written whole, named and made durable is no copy: the open fails with
// the failure, the store keeps every byte and neither a side file nor the temporary is left.
TEST(CutCopyTest, ACopyThatFailsLeavesTheStoreAndNoSideFile) {
  const std::string side = cut_copy_path(kPath, 1);
  const std::string tmp = cut_copy_tmp_path(kPath);
  struct Case {
    const char* name;
    FaultEnv::Predicate when;
    Fault fault;
  };
  const Case cases[] = {
      {"the copy cannot be created",
       [&](const FsCall& c) { return c.op == FsOp::kOpen && c.path == tmp; }, Fault{EACCES}},
      {"a short write of the copy",
       [&](const FsCall& c) { return c.op == FsOp::kWrite && c.path == tmp; }, Fault{ENOSPC, 10}},
      {"the copy's sync fails",
       [&](const FsCall& c) { return c.op == FsOp::kSync && c.path == tmp; }, Fault{EIO}},
      {"the copy cannot be given its name",
       [&](const FsCall& c) { return c.op == FsOp::kRename && c.path == tmp; }, Fault{EACCES}},
      {"the directory sync fails", [&](const FsCall& c) { return c.op == FsOp::kSyncDir; },
       Fault{EIO}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultEnv env;
    const DamagedStore store = damaged_store(env);
    env.inject(c.when, c.fault);
    const Result<std::shared_ptr<LsmStorageBackend>> opened =
        LsmStorageBackend::open_with_options(kPath, recovering(), env);
    env.clear_faults();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), io_error(c.fault.error));
    EXPECT_EQ(env.contents(kPath), store.bytes);
    EXPECT_EQ(env.contents(side), std::nullopt);
    EXPECT_EQ(env.contents(tmp), std::nullopt);
  }
}

// A recover killed before its copy has its name leaves no side file: at most the temporary,
// short when the kill came while it was written, whole and synced when it came just before the
// move. The store keeps every byte, and the next recover removes the temporary and writes the
// first side file whole.
TEST(CutCopyTest, ARecoverKilledBeforeItsMoveLeavesNoSideFile) {
  const std::string tmp = cut_copy_tmp_path(kPath);
  for (const bool copied : {true, false}) {
    SCOPED_TRACE(copied ? "killed between the copy and its move" : "killed during the copy");
    FaultEnv env;
    const DamagedStore store = damaged_store(env);
    const std::string cut = store.bytes.substr(store.damage_at);
    if (copied) {
      // The move fails and so does every removal, as if the process had died at the move.
      std::vector<FsOp> tmp_ops;
      env.inject([&](const FsCall& c) {
        if (c.path == tmp) tmp_ops.push_back(c.op);
        return false;
      });
      env.inject([&](const FsCall& c) {
        return (c.op == FsOp::kRename || c.op == FsOp::kRemove) && c.path == tmp;
      });
      ASSERT_FALSE(LsmStorageBackend::open_with_options(kPath, recovering(), env).ok());
      env.clear_faults();
      // Synced before it was moved.
      const auto sync = std::find(tmp_ops.begin(), tmp_ops.end(), FsOp::kSync);
      const auto move = std::find(tmp_ops.begin(), tmp_ops.end(), FsOp::kRename);
      ASSERT_NE(move, tmp_ops.end());
      EXPECT_LT(sync, move);
      EXPECT_EQ(env.contents(tmp), cut);
    } else {
      env.set_contents(tmp, cut.substr(0, cut.size() / 2));
    }
    EXPECT_EQ(env.contents(kPath), store.bytes);
    EXPECT_EQ(env.list_dir("/db").value(),
              (std::vector<std::string>{"store.vuqra", "store.vuqra.cut.tmp"}));

    EXPECT_EQ(lsm_test::rows_of(*lsm_test::open_ok(env, kPath, recovering())), Rows{});
    EXPECT_EQ(env.contents(tmp), std::nullopt);
    EXPECT_EQ(env.contents(cut_copy_path(kPath, 1)), cut);
    EXPECT_EQ(env.contents(kPath), store.bytes.substr(0, store.damage_at));
  }
}

// A damaged current header slot that a later commit follows: the open refuses it, and a
// recovering open cuts the file where the older slot's log stops (at the table the damaged slot
// published), keeping the commits logged up to that flush.
TEST(CutCopyTest, ARecoveringOpenGetsPastADamagedSlot) {
  FaultEnv env;
  LsmOptions options{.memtable_flush_bytes = 10};
  uint64_t after_first = 0;
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, options);
    ASSERT_TRUE(lsm_test::put(*backend, "a", "1").ok());
    after_first = env.contents(kPath)->size();
    ASSERT_TRUE(lsm_test::put(*backend, "bb", "22222").ok());  // flushed, slot B written
    ASSERT_TRUE(lsm_test::put(*backend, "c", "3").ok());       // logged behind the new manifest
  }
  std::string bytes = env.contents(kPath).value();
  lsm_test::flip_byte(bytes, kSlotBytes + 15);
  env.set_contents(kPath, bytes);
  const Result<std::shared_ptr<LsmStorageBackend>> refused =
      LsmStorageBackend::open_with_options(kPath, options, env);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(recover_gets_past(refused.error())) << refused.error().to_string();

  options.recover = true;
  EXPECT_EQ(lsm_test::rows_of(*lsm_test::open_ok(env, kPath, options)),
            (Rows{{"a", "1"}, {"bb", "22222"}}));
  // The second commit's frame came before its flush's table: the cut falls between them.
  const std::string side = env.contents(cut_copy_path(kPath, 1)).value();
  EXPECT_EQ(env.contents(kPath).value() + side, bytes);
  EXPECT_GT(env.contents(kPath)->size(), after_first);
}

// A crash after a flush wrote its table and manifest but before its header slot: the tail from
// the table on is no frame. Where the flushed values hold copies of log frames stored as they
// are, those frames and the bytes behind them look like damage that a torn tail follows, and the
// open refuses the file; a recovering open then cuts only the unpublished flush and loses no
// commit. Stored compressed, the copies are no frames and the open cuts the tail as always.
TEST(CutCopyTest, ACrashBeforeAFlushIsPublishedLosesNoCommitWhenRecovered) {
  FaultEnv env;
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath);
    for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(lsm_test::put(*backend, key, key).ok());
  }
  const std::string copy = env.contents(kPath).value();
  for (const bool compression : {false, true}) {
    SCOPED_TRACE(compression ? "compressed" : "stored as they are");
    ASSERT_TRUE(env.remove(kPath).ok());
    LsmOptions options{.memtable_flush_bytes = 100, .compression = compression};
    const Rows rows = {{"a", "1"}, {"copy", copy + "more"}};
    {
      std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, options);
      ASSERT_TRUE(lsm_test::put(*backend, "a", "1").ok());
      ASSERT_TRUE(lsm_test::put(*backend, "copy", rows.at("copy")).ok());  // flushed
      ASSERT_EQ(backend->snapshot()->sstables.size(), 1u);
    }
    std::string crashed = env.contents(kPath).value();
    // The header as it was before the flush: slot A of the new store, slot B never written.
    std::shared_ptr<File> probe = env.open(kPath, {}).value();
    const HeaderSlot published = container::read_header(*probe).value().value();
    probe.reset();
    ASSERT_EQ(published.slot, 1);
    std::fill(crashed.begin() + kSlotBytes, crashed.begin() + kHeaderBytes, '\0');
    env.set_contents(kPath, crashed);
    const Result<std::shared_ptr<LsmStorageBackend>> opened =
        LsmStorageBackend::open_with_options(kPath, options, env);
    if (compression) {
      ASSERT_TRUE(opened.ok()) << opened.error().to_string();
      EXPECT_EQ(lsm_test::rows_of(**opened), rows);
      continue;
    }
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(env.contents(kPath), crashed);
    options.recover = true;
    EXPECT_EQ(lsm_test::rows_of(*lsm_test::open_ok(env, kPath, options)), rows);
    ASSERT_TRUE(env.remove(cut_copy_path(kPath, 1)).ok());
  }
}

// Only the refusals a recovering open gets past are named as such.
TEST(CutCopyTest, RecoverGetsPastTheLogAndSlotRefusalsAlone) {
  const std::pair<VuqError, bool> cases[] = {
      {VuqError::corruption(
           "write-ahead log is damaged at offset 152 with 40 bytes of valid frames after it"),
       true},
      {damaged_slot_error(0), true},
      {damaged_slot_error(1), true},
      {VuqError::corruption("manifest undecodable: truncated"), false},
      {VuqError::corruption("sstable generation 2: bloom/index checksum mismatch"), false},
      {VuqError::backend("corrupt or unrecognized .vuqra header: neither slot is valid"), false},
      {VuqError::backend("write-ahead log is damaged at offset 1"), false},
  };
  for (const auto& [error, gets_past] : cases) {
    SCOPED_TRACE(error.to_string());
    EXPECT_EQ(recover_gets_past(error), gets_past);
  }
}

}  // namespace
}  // namespace vuqra::cut_copy_test
