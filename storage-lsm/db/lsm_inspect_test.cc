/*
 * Checks the engine's storage figures and integrity verification against stores built commit by
 * commit in a FaultEnv, whose file bytes can be read out and replaced. Expected sizes are added up
 * from the header, table lengths, encoded manifests and log frames, so each sum also states the
 * file layout. The damage tests edit a copy of the bytes, put it back and compare the exact error.
 * What a test finds depends on its flush threshold, which decides whether a commit stays in the
 * log or moves on into a table.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/db/store_key.h"
#include "storage-lsm/log/wal.h"
#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::lsm_inspect_test {
namespace {

using lsm_test::del;
using lsm_test::fix_slot_crc;
using lsm_test::flip_byte;
using lsm_test::get_be;
using lsm_test::kTree;
using lsm_test::put;
using lsm_test::put_be;

constexpr std::string_view kPath = "/data/store.vuqra";

using Backend = std::shared_ptr<LsmStorageBackend>;

// One flushed table per commit, never compacted, blocks stored as written.
const LsmOptions kFlushEach{
    .memtable_flush_bytes = 0, .compaction_trigger_files = 1000, .compression = false};

// With the default options the small commits made here stay in the log and the memtable, so a
// table appears only after force_compact().
Backend open_ok(FaultEnv& env, LsmOptions options = {}) {
  return lsm_test::open_ok(env, kPath, options);
}

// Encodes a record of one operation and measures it; no value stands for a deletion. The figure
// fits commits of a single key only, as a commit of several keys shares one frame.
uint64_t frame_bytes(std::string_view key, std::optional<std::string> value) {
  WalRecord record;
  record.ops.push_back(WalOp{encode_key(kTree, key), std::move(value)});
  return wal::encode_frame(record).value().size();
}

// A copy of the bytes: edits reach the store only through set_contents().
std::string store_file(FaultEnv& env) { return env.contents(kPath).value(); }

TEST(LsmStatsTest, NewStoreIsHeaderAndManifestOnly) {
  FaultEnv env;
  Backend backend = open_ok(env);
  // Fields left out of the initializer are zero, so this also asserts no tables, no memtable
  // entries, an empty log and nothing to reclaim.
  EXPECT_EQ(backend->stats().value(), LsmStats{.file_bytes = kFreshStoreBytes});
  // Pins the number itself: the comparison above would still hold if the constant and the layout
  // changed together.
  EXPECT_EQ(kFreshStoreBytes, 152u);
}

TEST(LsmStatsTest, CommitsGrowTheLogByTheirFrames) {
  FaultEnv env;
  Backend backend = open_ok(env);
  ASSERT_TRUE(put(*backend, "a", "12345").ok());
  ASSERT_TRUE(del(*backend, "b").ok());
  // A read-only transaction writes nothing.
  ASSERT_TRUE(std::move(backend->begin_write().value()).commit().ok());
  const uint64_t frames = frame_bytes("a", "12345") + frame_bytes("b", std::nullopt);
  // Both keys are one character long and encode to the same length. The 5 is the value "12345";
  // the deletion counts as an entry but adds only its key.
  const uint64_t key_len = encode_key(kTree, "a").size();
  EXPECT_EQ(backend->stats().value(), (LsmStats{.file_bytes = kFreshStoreBytes + frames,
                                                .memtable_entries = 2,
                                                .memtable_bytes = 2 * key_len + 5,
                                                .wal_bytes = frames}));
}

TEST(LsmStatsTest, FlushedTablesAndSupersededBytes) {
  FaultEnv env;
  Backend backend = open_ok(env, kFlushEach);
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  ASSERT_TRUE(put(*backend, "b", "2").ok());
  const std::shared_ptr<const ReadSnapshot> snap = backend->snapshot();
  ASSERT_EQ(snap->sstables.size(), 2u);
  const uint64_t tables = snap->sstables[0]->length + snap->sstables[1]->length;
  // Behind the live data: the first manifest, two frames and the one-table manifest.
  const uint64_t superseded = Manifest::encoded_len(0) + frame_bytes("a", "1") +
                              frame_bytes("b", "2") + Manifest::encoded_len(1);
  // In file order: header, empty manifest, frame of a, first table, one-table manifest, frame of
  // b, second table, two-table manifest. The log region starts behind the last manifest, at the
  // end of the file, so wal_bytes is 0 and both old frames count as reclaimable.
  const uint64_t file = kHeaderBytes + tables + Manifest::encoded_len(2) + superseded;
  EXPECT_EQ(backend->stats().value(), (LsmStats{.file_bytes = file,
                                                .sstable_count = 2,
                                                .sstable_bytes = tables,
                                                .sstable_entries = 2,
                                                .reclaimable_bytes = superseded}));
  EXPECT_EQ(store_file(env).size(), file);
}

TEST(LsmStatsTest, CompactionLeavesNoLogAndNothingToReclaim) {
  FaultEnv env;
  Backend backend = open_ok(env);
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  ASSERT_TRUE(put(*backend, "b", "2").ok());
  ASSERT_TRUE(del(*backend, "a").ok());
  // The flush inside leaves a single table, which compact_all() would leave alone without force.
  ASSERT_TRUE(backend->force_compact().ok());
  const LsmStats stats = backend->stats().value();
  EXPECT_EQ(stats.sstable_count, 1u);
  // The flushed table holds b and the deletion of a; the merge into the new file drops the
  // deletion, leaving b.
  EXPECT_EQ(stats.sstable_entries, 1u);
  EXPECT_EQ(stats.memtable_entries, 0u);
  EXPECT_EQ(stats.wal_bytes, 0u);
  EXPECT_EQ(stats.reclaimable_bytes, 0u);
  EXPECT_EQ(stats.file_bytes, kHeaderBytes + stats.sstable_bytes + Manifest::encoded_len(1));
}

TEST(LsmStatsTest, UnreadableFileLengthIsTheSystemError) {
  FaultEnv env;
  Backend backend = open_ok(env);
  // Injected once the store is open, so the fault meets stats(), which asks for the file length
  // before it looks at tables or memtables.
  env.inject([](const FsCall& c) { return c.op == FsOp::kSize; }, Fault{.error = EIO});
  const Result<LsmStats> stats = backend->stats();
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error(), io_error(EIO));
}

TEST(LsmVerifyTest, HealthyStoreCountsTablesBlocksEntriesAndFrames) {
  FaultEnv env;
  Backend backend = open_ok(env);
  EXPECT_EQ(backend->verify_integrity().value(), IntegrityReport{});
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(put(*backend, key, "v").ok());
  EXPECT_EQ(backend->verify_integrity().value(), IntegrityReport{.wal_records = 3});
  ASSERT_TRUE(backend->force_compact().ok());
  ASSERT_TRUE(put(*backend, "d", "v").ok());
  // The entries are a, b and c from the table. The write of d is only in the new file's log, so it
  // counts as a record and not as an entry.
  EXPECT_EQ(backend->verify_integrity().value(),
            (IntegrityReport{
                .sstables_checked = 1, .blocks_verified = 1, .entries = 3, .wal_records = 1}));
}

TEST(LsmVerifyTest, DamagedBlockIsReportedButTheStoreStillOpens) {
  FaultEnv env;
  Backend backend = open_ok(env, kFlushEach);
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  ASSERT_TRUE(put(*backend, "b", "2").ok());
  // Copies only: a table handle keeps the file, and with it the store's lock.
  const uint64_t offset = backend->snapshot()->sstables[1]->offset;
  // Taken before the reset because the expected error names it. Flushes append to the table list,
  // so index 1 is the table holding b.
  const uint64_t generation = backend->snapshot()->sstables[1]->generation;
  backend.reset();
  std::string file = store_file(env);
  flip_byte(file, offset + 10);
  env.set_contents(kPath, file);
  backend = open_ok(env, kFlushEach);
  const Result<IntegrityReport> report = backend->verify_integrity();
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), VuqError::corruption(fmt::format(
                                "sstable generation {} block 0: checksum mismatch", generation)));
}

// Damage made to the header and manifest while the store is open, as a failing disk or another
// writer would.
TEST(LsmVerifyTest, DamagedHeaderManifestOrLogEndsTheVerification) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::function<VuqError(const std::string&)> expected;
  };
  // Slot B starts at byte 64. Within it the manifest's offset is at 20, its length at 28 and its
  // checksum at 36, as the cut-short case below relies on.
  auto manifest_at = [](const std::string& f) { return get_be(f, 64 + 20, 8); };
  const Case cases[] = {
      {"file cut inside the header", [](std::string& f) { f.resize(100); },
       [](const std::string&) { return VuqError::corruption("database header is missing"); }},
      {"manifest byte flipped", [&](std::string& f) { flip_byte(f, manifest_at(f) + 3); },
       [](const std::string& f) {
         // Reads the same damaged bytes through a second environment, so the expected error is the
         // one read_manifest() itself gives for them.
         FaultEnv copy;
         copy.set_contents("/x", f);
         std::shared_ptr<File> file = copy.open("/x", {}).value();
         const HeaderSlot slot = container::read_header(*file).value().value();
         return container::read_manifest(*file, slot).error();
       }},
      {"manifest cut short under a valid checksum",
       [&](std::string& f) {
         // The slot's own checksum is redone last, over the new length and manifest checksum.
         // Without these repairs the verification would fail earlier and never reach
         // Manifest::decode().
         const uint64_t at = manifest_at(f);
         put_be(f, 64 + 28, 8, 10);
         put_be(f, 64 + 36, 4, crc32_ieee(std::string_view(f).substr(at, 10)));
         fix_slot_crc(f, 64);
       },
       [&](const std::string& f) {
         const Result<Manifest> m =
             Manifest::decode(std::string_view(f).substr(manifest_at(f), 10));
         return VuqError::corruption("manifest undecodable: " + m.error().to_string());
       }},
      {"11 bytes behind the last frame", [](std::string& f) { f.append(11, '\x07'); },
       [](const std::string&) {
         return VuqError::corruption(
             "write-ahead log has 11 trailing bytes that are not a valid frame");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultEnv env;
    // One flush puts the current manifest in slot B; the later commit stays in the log.
    Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 20});
    // The 30-byte value alone passes the threshold of 20 and forces the flush.
    ASSERT_TRUE(put(*backend, "a", std::string(30, 'x')).ok());
    ASSERT_TRUE(put(*backend, "b", "2").ok());
    ASSERT_EQ(backend->verify_integrity().value().wal_records, 1u);
    std::string file = store_file(env);
    c.damage(file);
    env.set_contents(kPath, file);
    // No reopen in between: the verification must read the header and manifest from the file again
    // rather than rely on what the open engine remembers.
    const Result<IntegrityReport> report = backend->verify_integrity();
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), c.expected(file));
  }
}

// The n-th write, counted from now, to the store file.
FaultEnv::Predicate nth_store_write(uint64_t n) {
  // Counts from 0, so n = 1 picks the second write. The counter comes last in the condition, so
  // other operations and other paths do not advance it.
  return [n, seen = uint64_t{0}](const FsCall& c) mutable {
    return c.op == FsOp::kWrite && c.path == kPath && seen++ == n;
  };
}

TEST(LsmVerifyTest, FailingFlushLeavesTheAnswerToTheFile) {
  FaultEnv env;
  Backend backend = open_ok(env, LsmOptions{.memtable_flush_bytes = 30});
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  // The commit's frame is the next store write; the flush's table comes after it.
  env.inject(nth_store_write(1), Fault{.error = ENOSPC, .keep_bytes = 7});
  // The commit succeeds although its flush fails: its frame was already in the log, and
  // commit_pending() only records the maintenance error.
  ASSERT_TRUE(put(*backend, "b", std::string(40, 'x')).ok());
  env.clear_faults();
  // The file itself is sound (the torn table was cut off): so says the check, while the failure
  // stands as the maintenance error until a retry succeeds.
  const Result<IntegrityReport> failing = backend->verify_integrity();
  ASSERT_TRUE(failing.ok()) << failing.error().to_string();
  EXPECT_EQ(failing->sstables_checked, 0u);
  // Both frames survive because the flush cuts the file back to the length it had before the
  // table, which is behind the second frame.
  EXPECT_EQ(failing->wal_records, 2u);
  EXPECT_EQ(backend->maintenance_error(), io_error(ENOSPC));
  ASSERT_TRUE(put(*backend, "c", "3").ok());
  EXPECT_FALSE(backend->maintenance_error().has_value());
  const Result<IntegrityReport> report = backend->verify_integrity();
  ASSERT_TRUE(report.ok()) << report.error().to_string();
  // The failed flush left a and b in a frozen memtable. The retry freezes c separately and writes
  // one table for each, 2 + 1 entries, then moves the log region past all three frames.
  EXPECT_EQ(report->sstables_checked, 2u);
  EXPECT_EQ(report->entries, 3u);
  EXPECT_EQ(report->wal_records, 0u);
}

}  // namespace
}  // namespace vuqra::lsm_inspect_test
