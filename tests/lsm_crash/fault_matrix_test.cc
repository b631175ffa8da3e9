// Every write, sync, truncate, rename and directory sync of a workload of commits, flushes and
// compactions is made to fail (or to write part of its bytes and fail), one at a time; and the
// machine loses power after every sync point. After each, the store must reopen with every
// acknowledged commit, no failed one (unless the engine had stopped before answering), tables
// that verify, a whole-store integrity check that passes, and no temporary file.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/testing/fault_cases.h"
#include "storage-lsm/testing/fault_env.h"

namespace vuqra {
namespace {

constexpr std::string_view kPath = "/db/store.vuqra";
constexpr std::string_view kTree = "t";
constexpr int kCommits = 40;
constexpr int kDeleteEvery = 4;  // commit c with c % 4 == 0 also deletes row c - 3
constexpr int kForcedCompactionAt = kCommits / 2;
const LsmOptions kOptions{
    .memtable_flush_bytes = 600, .compaction_trigger_files = 3, .block_size_bytes = 128};

using Rows = std::map<std::string, std::string>;

std::string row_key(int c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "row%04d", c);
  return buf;
}

std::string row_value(int c) { return std::string(100, static_cast<char>('a' + c % 26)); }

struct Outcome {
  std::vector<int> acknowledged;
  // A commit that failed while the engine was stopping: it may or may not have become durable.
  std::optional<int> unknown;
};

Outcome run_workload(FaultEnv& env) {
  Outcome out;
  Result<std::shared_ptr<LsmStorageBackend>> opened =
      LsmStorageBackend::open_with_options(kPath, kOptions, env);
  if (!opened.ok()) return out;
  LsmStorageBackend& backend = **opened;
  for (int c = 1; c <= kCommits; ++c) {
    const bool stopped_before = backend.failure().has_value();
    LsmWriteTx tx = backend.begin_write().value();
    tx.put(kTree, row_key(c), row_value(c));
    if (c % kDeleteEvery == 0) tx.del(kTree, row_key(c - 3));
    if (std::move(tx).commit().ok()) {
      out.acknowledged.push_back(c);
    } else if (!stopped_before && backend.failure()) {
      out.unknown = c;
    }
    // Failures here are the faults under test; the commits tell what must hold.
    if (c == kForcedCompactionAt) static_cast<void>(backend.force_compact());
  }
  // The last commits stay in the log only: a torn frame in front of them would hide them.
  return out;
}

Rows expected_rows(const std::vector<int>& applied) {
  Rows rows;
  for (const int c : applied) {
    rows[row_key(c)] = row_value(c);
    if (c % kDeleteEvery == 0) rows.erase(row_key(c - 3));
  }
  return rows;
}

// Reopens the store and checks it against the outcome; gives a description of the first fault.
std::string check_store(FaultEnv& env, const Outcome& outcome) {
  Result<std::shared_ptr<LsmStorageBackend>> opened =
      LsmStorageBackend::open_with_options(kPath, kOptions, env);
  if (!opened.ok()) return "reopen failed: " + opened.error().to_string();
  const std::shared_ptr<const ReadSnapshot> snapshot = (*opened)->snapshot();
  for (const auto& table : snapshot->sstables) {
    if (Result<SstVerifyCounts> counts = table->verify(); !counts.ok()) {
      return "table does not verify: " + counts.error().to_string();
    }
  }
  if (Result<IntegrityReport> report = (*opened)->verify_integrity(); !report.ok()) {
    return "integrity check failed: " + report.error().to_string();
  }
  if (env.contents(compaction_tmp_path(kPath))) return "temporary file left behind";
  LsmReadTx reader = (*opened)->begin_read().value();
  Result<std::vector<KeyValue>> pairs = reader.range(kTree, Unbounded{}, Unbounded{});
  if (!pairs.ok()) return "read failed: " + pairs.error().to_string();
  Rows found;
  for (KeyValue& kv : *pairs) found.emplace(std::move(kv.key), std::move(kv.value));
  if (found == expected_rows(outcome.acknowledged)) return "";
  if (outcome.unknown) {
    std::vector<int> with_unknown = outcome.acknowledged;
    with_unknown.push_back(*outcome.unknown);
    std::sort(with_unknown.begin(), with_unknown.end());
    if (found == expected_rows(with_unknown)) return "";
  }
  return "rows differ from the acknowledged commits (" +
         std::to_string(outcome.acknowledged.size()) + " acknowledged, " +
         std::to_string(found.size()) + " rows found)";
}

struct Matrix {
  int cases = 0;
  int failures = 0;

  // One case: a fresh store, the fault armed, the workload, then a reopen as it is and one after
  // a power loss.
  void run(const std::string& name, const std::function<void(FaultEnv&)>& arm) {
    for (const bool power_loss : {false, true}) {
      FaultEnv env;
      arm(env);
      const Outcome outcome = run_workload(env);
      env.clear_faults();
      if (power_loss) env.power_loss();
      ++cases;
      const std::string fault = check_store(env, outcome);
      if (!fault.empty()) {
        ++failures;
        ADD_FAILURE() << name << (power_loss ? ", then power loss: " : ": ") << fault;
      }
    }
  }
};

std::map<FsOp, uint64_t> clean_run_calls() {
  FaultEnv env;
  const Outcome outcome = run_workload(env);
  EXPECT_EQ(outcome.acknowledged.size(), size_t{kCommits});
  std::map<FsOp, uint64_t> calls;
  for (const FsOp op :
       {FsOp::kWrite, FsOp::kSync, FsOp::kTruncate, FsOp::kRename, FsOp::kSyncDir}) {
    calls[op] = env.calls(op);
  }
  return calls;
}

TEST(FaultMatrixTest, EveryFailureAndPowerLossKeepsAcknowledgedCommits) {
  const std::map<FsOp, uint64_t> calls = clean_run_calls();
  ASSERT_GT(calls.at(FsOp::kRename), 1u);  // the workload compacts
  const std::map<FsOp, std::string> names = {{FsOp::kWrite, "write"},
                                             {FsOp::kSync, "sync"},
                                             {FsOp::kTruncate, "truncate"},
                                             {FsOp::kRename, "rename"},
                                             {FsOp::kSyncDir, "directory sync"}};
  Matrix matrix;
  for_each_fault_case(
      calls, names, [&matrix](const std::string& name, const std::function<void(FaultEnv&)>& arm) {
        matrix.run(name, arm);
      });
  std::printf(
      "fault matrix: %d cases (writes %llu, syncs %llu, truncates %llu, renames %llu, "
      "directory syncs %llu), %d failed\n",
      matrix.cases, static_cast<unsigned long long>(calls.at(FsOp::kWrite)),
      static_cast<unsigned long long>(calls.at(FsOp::kSync)),
      static_cast<unsigned long long>(calls.at(FsOp::kTruncate)),
      static_cast<unsigned long long>(calls.at(FsOp::kRename)),
      static_cast<unsigned long long>(calls.at(FsOp::kSyncDir)), matrix.failures);
  EXPECT_EQ(matrix.failures, 0);
}

}  // namespace
}  // namespace vuqra
