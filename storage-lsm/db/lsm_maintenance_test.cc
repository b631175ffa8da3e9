// Commits while compaction keeps failing (its temporary file cannot be created, or the disk has
// no room for it): every commit is kept, the store file grows with the data written rather than
// by a table and a manifest per commit, and the failure stands apart from the integrity check,
// which answers for the file alone, until a compaction succeeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::lsm_maintenance_test {
namespace {

using lsm_test::Rows;

constexpr std::string_view kPath = "/db/store.vuqra";
const std::string kTmp = compaction_tmp_path(kPath);
constexpr int kCommits = 3000;
// Far past what these commits take in any store that flushes only full memtables.
constexpr uint64_t kRunawayFileBytes = 8 << 20;
const LsmOptions kOptions{.memtable_flush_bytes = 4096, .compaction_trigger_files = 4};

std::string key_of(int i) { return "row" + std::to_string(100000 + i); }

// Forty bytes that compress about as badly as user data does.
std::string value_of(int i) {
  std::string out;
  uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
  while (out.size() < 40) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    out.push_back(static_cast<char>('a' + x % 26));
  }
  return out;
}

struct Outcome {
  int acknowledged = 0;
  uint64_t file_bytes = 0;
  uint64_t tables = 0;
  std::shared_ptr<LsmStorageBackend> backend;
};

Outcome commit_all(FaultEnv& env) {
  Outcome run;
  run.backend = lsm_test::open_ok(env, kPath, kOptions);
  for (int i = 0; i < kCommits; ++i) {
    if (lsm_test::put(*run.backend, key_of(i), value_of(i)).ok()) ++run.acknowledged;
    // A store that flushes at every commit grows without bound: stop it before it eats memory.
    if (run.backend->stats().value().file_bytes > kRunawayFileBytes) break;
  }
  run.file_bytes = run.backend->stats().value().file_bytes;
  run.tables = run.backend->snapshot()->sstables.size();
  return run;
}

Rows all_rows() {
  Rows rows;
  for (int i = 0; i < kCommits; ++i) rows.emplace(key_of(i), value_of(i));
  return rows;
}

uint64_t healthy_file_bytes() {
  FaultEnv env;
  const Outcome run = commit_all(env);
  EXPECT_EQ(run.acknowledged, kCommits);
  EXPECT_TRUE(run.backend->verify_integrity().ok());
  return run.file_bytes;
}

// The file a store reaches with no compaction at all (the trigger never reached): frames,
// tables of full memtables and their manifests. A store whose compaction keeps failing should
// not grow much past it.
uint64_t uncompacted_file_bytes() {
  FaultEnv env;
  std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(
      env, kPath, LsmOptions{.memtable_flush_bytes = 4096, .compaction_trigger_files = 1 << 20});
  for (int i = 0; i < kCommits; ++i) {
    EXPECT_TRUE(lsm_test::put(*backend, key_of(i), value_of(i)).ok());
  }
  return backend->stats().value().file_bytes;
}

TEST(LsmMaintenanceTest, CompactionThatCannotCreateItsFileBacksOff) {
  const uint64_t healthy = healthy_file_bytes();
  const uint64_t uncompacted = uncompacted_file_bytes();
  FaultEnv env;
  int attempts = 0;
  // As in a read-only directory: the store file stays writable, no new file can be made.
  env.inject(
      [&attempts](const FsCall& c) {
        const bool tmp = c.op == FsOp::kOpen && c.path == kTmp;
        attempts += tmp ? 1 : 0;
        return tmp;
      },
      Fault{.error = EACCES});
  const Outcome run = commit_all(env);
  std::printf(
      "failing compaction: %llu bytes, %llu tables, %d attempts; healthy store %llu bytes, "
      "never compacted %llu bytes\n",
      static_cast<unsigned long long>(run.file_bytes), static_cast<unsigned long long>(run.tables),
      attempts, static_cast<unsigned long long>(healthy),
      static_cast<unsigned long long>(uncompacted));
  ASSERT_EQ(run.acknowledged, kCommits);
  EXPECT_EQ(lsm_test::rows_of(*run.backend), all_rows());
  EXPECT_LE(run.file_bytes, uncompacted + uncompacted / 10);
  EXPECT_LE(run.file_bytes, 4 * healthy);
  // Attempts double their spacing: a handful, not one per commit or per flush.
  EXPECT_LE(attempts, 12);
  // The file is sound: the integrity check says so, and the failure stands apart from it.
  const Result<IntegrityReport> report = run.backend->verify_integrity();
  ASSERT_TRUE(report.ok()) << report.error().to_string();
  EXPECT_EQ(report->sstables_checked, run.tables);
  EXPECT_EQ(run.backend->maintenance_error(), io_error(EACCES));
  // A forced compaction reports the failure where it happens.
  const Status forced = run.backend->force_compact();
  ASSERT_FALSE(forced.ok());
  EXPECT_EQ(forced.error(), io_error(EACCES));

  // Once the directory is writable again, a forced compaction succeeds and clears the failure.
  env.clear_faults();
  ASSERT_TRUE(run.backend->force_compact().ok());
  EXPECT_FALSE(run.backend->maintenance_error().has_value());
  EXPECT_TRUE(run.backend->verify_integrity().ok());
  EXPECT_EQ(lsm_test::rows_of(*run.backend), all_rows());
}

constexpr int kPreloadRows = 1600;

// Rows written before the disk fills up, a hundred per commit, with values ten times the size:
// enough that a compacted copy of them no longer fits in the room left.
void preload(LsmStorageBackend& backend) {
  for (int i = 0; i < kPreloadRows; i += 100) {
    LsmWriteTx tx = backend.begin_write().value();
    for (int j = i; j < i + 100; ++j) {
      std::string value;
      for (int k = 0; k < 10; ++k) value += value_of(j * 10 + k);
      tx.put(lsm_test::kTree, "pre" + std::to_string(j), std::move(value));
    }
    ASSERT_TRUE(std::move(tx).commit().ok());
  }
  ASSERT_TRUE(backend.force_compact().ok());
}

TEST(LsmMaintenanceTest, NearlyFullDiskKeepsTakingCommits) {
  constexpr uint64_t kRoom = 512 * 1024;
  // The same commits on a disk with room to spare.
  uint64_t healthy_growth = 0;
  {
    FaultEnv env;
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, kOptions);
    preload(*backend);
    const uint64_t before = backend->stats().value().file_bytes;
    for (int i = 0; i < kCommits; ++i) {
      ASSERT_TRUE(lsm_test::put(*backend, key_of(i), value_of(i)).ok());
    }
    healthy_growth = backend->stats().value().file_bytes - before;
  }
  FaultEnv env;
  std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, kPath, kOptions);
  preload(*backend);
  const uint64_t before = backend->stats().value().file_bytes;
  // Less room than a compacted copy of the store needs, more than the commits take.
  ASSERT_GT(before, kRoom);
  env.set_capacity(before + kRoom);
  int acknowledged = 0;
  for (int i = 0; i < kCommits; ++i) {
    if (lsm_test::put(*backend, key_of(i), value_of(i)).ok()) ++acknowledged;
  }
  const uint64_t growth = backend->stats().value().file_bytes - before;
  std::printf("full disk: the file grew %llu bytes (%llu tables); with room to spare %llu bytes\n",
              static_cast<unsigned long long>(growth),
              static_cast<unsigned long long>(backend->snapshot()->sstables.size()),
              static_cast<unsigned long long>(healthy_growth));
  ASSERT_EQ(acknowledged, kCommits);
  EXPECT_LE(growth, 4 * healthy_growth);
  const Result<IntegrityReport> report = backend->verify_integrity();
  ASSERT_TRUE(report.ok()) << report.error().to_string();
  EXPECT_EQ(backend->maintenance_error(), io_error(ENOSPC));
  EXPECT_FALSE(env.contents(kTmp).has_value());
  const Rows rows = lsm_test::rows_of(*backend);
  EXPECT_EQ(rows.size(), size_t{kPreloadRows} + kCommits);
  for (int i = 0; i < kCommits; ++i) EXPECT_EQ(rows.at(key_of(i)), value_of(i));
}

}  // namespace
}  // namespace vuqra::lsm_maintenance_test
