// The fault-injection matrix through the exported database object: a VuqraEngine, built by its
// own constructor over an on-disk engine whose file layer is the fault double, runs a workload of
// table writes (single inserts, insert_many, multi-statement transactions with deletes, rolled
// back transactions), compactions and backups. Every write, sync, truncate, rename, directory
// sync and directory creation of it is made to fail, one at a time, and the machine loses power
// after every sync point. After each, the store reopens through a new VuqraEngine with every
// acknowledged batch, no failed one (unless the engine had stopped before answering), no part
// of any batch, a clean integrity report and no compaction leftover; every acknowledged backup
// opens, verifies and holds exactly the batches before it.
// Every case starts several transaction threads, which sanitizers make slow: there, only every
// fourth case runs. VUQRA_FAULT_MATRIX_STRIDE sets the stride (1: every case).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/codec.h"
#include "ffi/testing/core_inputs.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/testing/fault_cases.h"
#include "storage-lsm/testing/fault_env.h"

namespace vuqra::ffi {
namespace {

using F = FfiPropValue;

constexpr std::string_view kPath = "/db/store.vuq";
constexpr std::string_view kBackupDir = "/db/backups";
constexpr std::string_view kTable = "rows";
constexpr int kBatches = 10;
constexpr int64_t kIdsPerBatch = 10;
constexpr int64_t kRolledBackRow = 9;  // id b * 10 + 9: inserted by a transaction that rolls back
constexpr int kDeletesEvery = 4;       // batch b with b % 4 == 0 also deletes batch b - 3's rows
constexpr int kRollbackEvery = 3;
constexpr int kCompactEvery = 5;
constexpr int kBackupEvery = 4;
#ifdef VUQRA_SANITIZED_BUILD
constexpr int kDefaultStride = 4;
#else
constexpr int kDefaultStride = 1;
#endif
const LsmOptions kOptions{
    .memtable_flush_bytes = 600, .compaction_trigger_files = 3, .block_size_bytes = 128};

F int_value(int64_t v) { return F{F::Int{v}}; }

FfiTableSchema rows_schema() {
  FfiTableSchema s;
  s.name = std::string(kTable);
  s.columns = {FfiColumn{"id", FfiColumnKind{FfiColumnKind::Int{}}, false, false, std::nullopt},
               FfiColumn{"batch", FfiColumnKind{FfiColumnKind::Int{}}, false, false, std::nullopt}};
  s.primary_key = "id";
  return s;
}

// The ids batch b inserts.
std::vector<int64_t> batch_ids(int b) {
  const int count = b % 4 == 3 ? 1 : 2 + b % 3;
  std::vector<int64_t> ids;
  for (int i = 0; i < count; ++i) ids.push_back(b * kIdsPerBatch + i);
  return ids;
}

FfiMap<F> row(int64_t id, int b) {
  return FfiMap<F>::from_entries({"id", "batch"}, {int_value(id), int_value(b)});
}

FfiQuery batch_is(int b) {
  FfiQuery q;
  q.filter.push_back(FfiExprNode{FfiExprOp{FfiExprOp::Eq{}}, "batch", {int_value(b)}, {}});
  return q;
}

// The store as a model: whether the table exists, and its rows as id -> batch.
struct Contents {
  bool table = false;
  std::map<int64_t, int64_t> rows;
  friend bool operator==(const Contents&, const Contents&) = default;
};

// Batch 0 creates the table; batch b > 0 inserts batch_ids(b) and may delete batch b - 3.
Contents expected_contents(std::vector<int> applied) {
  std::sort(applied.begin(), applied.end());
  Contents out;
  for (const int b : applied) {
    if (b == 0) {
      out.table = true;
      continue;
    }
    for (const int64_t id : batch_ids(b)) out.rows[id] = b;
    if (b % kDeletesEvery == 0) {
      std::erase_if(out.rows, [b](const auto& entry) { return entry.second == b - 3; });
    }
  }
  return out;
}

std::string backup_path(int b) {
  return std::string(kBackupDir) + "/" + std::to_string(b) + ".vuq";
}

// The applied batches of an outcome, with and without the one of unknown fate.
struct Applied {
  std::vector<int> acknowledged;
  std::optional<int> unknown;

  bool matches(const Contents& found) const {
    if (found == expected_contents(acknowledged)) return true;
    if (!unknown) return false;
    std::vector<int> with_unknown = acknowledged;
    with_unknown.push_back(*unknown);
    return found == expected_contents(with_unknown);
  }
};

struct Outcome {
  Applied batches;
  // Each acknowledged backup with the batches applied when it was taken.
  std::vector<std::pair<int, Applied>> backups;
};

// A VuqraEngine over the store at `path` in `env`, built as the exported constructors build one.
FfiResult<std::unique_ptr<VuqraEngine>> open_engine(FaultEnv& env, std::string_view path,
                                                    std::shared_ptr<LsmStorageBackend>* backend) {
  Result<std::shared_ptr<LsmStorageBackend>> store =
      LsmStorageBackend::open_with_options(path, kOptions, env);
  if (!store.ok()) return to_ffi_error(std::move(store).error());
  if (backend != nullptr) *backend = *store;
  return std::make_unique<VuqraEngine>(VuqraEngine::LsmDb(std::move(store).value()));
}

// Batch b in one commit: a single insert, one insert_many, or a transaction of several
// statements.
FfiResult<void> commit_batch(VuqraEngine& engine, int b) {
  std::vector<FfiMap<F>> rows;
  for (const int64_t id : batch_ids(b)) rows.push_back(row(id, b));
  if (b % 4 == 3) {
    FfiResult<F> key = engine.insert(std::string(kTable), core_row(std::move(rows.front())));
    if (!key.ok()) return std::move(key).error();
    return {};
  }
  if (b % 4 == 1) {
    FfiResult<Encoded<Sequence<F>>> keys =
        engine.insert_many(std::string(kTable), StreamedRows(rows));
    if (!keys.ok()) return std::move(keys).error();
    return {};
  }
  FfiResult<std::unique_ptr<VuqraTransaction>> tx = engine.begin_transaction();
  if (!tx.ok()) return std::move(tx).error();
  for (FfiMap<F>& r : rows) {
    if (FfiResult<F> key = (*tx)->insert(std::string(kTable), core_row(std::move(r))); !key.ok()) {
      return std::move(key).error();  // the transaction rolls back as it goes
    }
  }
  if (b % kDeletesEvery == 0) {
    if (FfiResult<uint64_t> n = (*tx)->delete_rows(std::string(kTable), batch_is(b - 3)); !n.ok()) {
      return std::move(n).error();
    }
  }
  return (*tx)->commit();
}

// A transaction that writes a row and rolls back; its failures are of no interest here.
void roll_back_one(VuqraEngine& engine, int b) {
  FfiResult<std::unique_ptr<VuqraTransaction>> tx = engine.begin_transaction();
  if (!tx.ok()) return;
  static_cast<void>(
      (*tx)->insert(std::string(kTable), core_row(row(b * kIdsPerBatch + kRolledBackRow, b))));
  static_cast<void>((*tx)->rollback());
}

Outcome run_workload(FaultEnv& env) {
  Outcome out;
  std::shared_ptr<LsmStorageBackend> backend;
  FfiResult<std::unique_ptr<VuqraEngine>> opened = open_engine(env, kPath, &backend);
  if (!opened.ok()) return out;
  VuqraEngine& engine = **opened;
  for (int b = 0; b <= kBatches; ++b) {
    if (b > 0 && b % kRollbackEvery == 0) roll_back_one(engine, b);
    const bool stopped_before = backend->failure().has_value();
    const FfiResult<void> committed =
        b == 0 ? FfiResult<void>(engine.ensure_table(rows_schema())) : commit_batch(engine, b);
    if (committed.ok()) {
      out.batches.acknowledged.push_back(b);
    } else if (!stopped_before && backend->failure()) {
      out.batches.unknown = b;
    }
    // Failures of compaction and backup are faults under test; the checks tell what must hold.
    if (b > 0 && b % kCompactEvery == 0) static_cast<void>(engine.compact());
    if (b > 0 && b % kBackupEvery == 0 && engine.backup(backup_path(b)).ok()) {
      out.backups.emplace_back(b, out.batches);
    }
  }
  return out;
}

// The store's contents read through the engine, or a description of the read's failure.
std::variant<Contents, std::string> read_contents(const VuqraEngine& engine) {
  FfiResult<std::optional<FfiTableSchema>> schema = engine.table_schema(std::string(kTable));
  if (!schema.ok()) return "table_schema failed: " + display(schema.error());
  Contents out;
  if (!schema->has_value()) return out;
  out.table = true;
  FfiResult<Encoded<Sequence<FfiRow>>> selected = engine.select(std::string(kTable), FfiQuery{});
  if (!selected.ok()) return "select failed: " + display(selected.error());
  BoundaryReader reader(selected->bytes());
  LiftResult<std::vector<FfiRow>> rows = Codec<Sequence<FfiRow>>::read(reader);
  if (!rows.ok()) return "select's rows do not decode: " + rows.error().message;
  for (const FfiRow& r : *rows) {
    const F* b = r.values.find("batch");
    if (b == nullptr) return std::string("a row without its batch");
    out.rows[std::get<F::Int>(r.pk.variant).value] = std::get<F::Int>(b->variant).value;
  }
  return out;
}

// Opens the store at `path`, checks its integrity and compares it with `applied`; gives a
// description of the first fault.
std::string check_store(FaultEnv& env, std::string_view path, const Applied& applied) {
  FfiResult<std::unique_ptr<VuqraEngine>> opened = open_engine(env, path, nullptr);
  if (!opened.ok()) return "reopen failed: " + display(opened.error());
  if (FfiResult<FfiIntegrityReport> report = (*opened)->verify_integrity(); !report.ok()) {
    return "integrity check failed: " + display(report.error());
  }
  std::variant<Contents, std::string> found = read_contents(**opened);
  if (const std::string* failure = std::get_if<std::string>(&found)) return *failure;
  const Contents& contents = std::get<Contents>(found);
  if (applied.matches(contents)) return "";
  return "contents differ from the acknowledged batches (" +
         std::to_string(applied.acknowledged.size()) + " acknowledged, table " +
         (contents.table ? "present" : "absent") + ", " + std::to_string(contents.rows.size()) +
         " rows found)";
}

std::string check(FaultEnv& env, const Outcome& outcome) {
  if (std::string fault = check_store(env, kPath, outcome.batches); !fault.empty()) return fault;
  if (env.contents(compaction_tmp_path(kPath))) return "compaction's temporary file left behind";
  for (const auto& [b, applied] : outcome.backups) {
    if (std::string fault = check_store(env, backup_path(b), applied); !fault.empty()) {
      return "backup " + std::to_string(b) + ": " + fault;
    }
  }
  return "";
}

int stride() {
  const char* text = std::getenv("VUQRA_FAULT_MATRIX_STRIDE");
  return text != nullptr ? std::max(1, std::atoi(text)) : kDefaultStride;
}

struct Matrix {
  int stride = 1;
  int arms = 0;
  int cases = 0;
  int failures = 0;

  // One case: a fresh store, the fault armed, the workload, then a reopen as it is and one after
  // a power loss.
  void run(const std::string& name, const std::function<void(FaultEnv&)>& arm) {
    if (arms++ % stride != 0) return;
    for (const bool power_loss : {false, true}) {
      FaultEnv env;
      arm(env);
      const Outcome outcome = run_workload(env);
      env.clear_faults();
      if (power_loss) env.power_loss();
      ++cases;
      const std::string fault = check(env, outcome);
      if (!fault.empty()) {
        ++failures;
        ADD_FAILURE() << name << (power_loss ? ", then power loss: " : ": ") << fault;
      }
    }
  }
};

const std::map<FsOp, std::string>& op_names() {
  static const std::map<FsOp, std::string> names = {{FsOp::kWrite, "write"},
                                                    {FsOp::kSync, "sync"},
                                                    {FsOp::kTruncate, "truncate"},
                                                    {FsOp::kRename, "rename"},
                                                    {FsOp::kSyncDir, "directory sync"},
                                                    {FsOp::kMkdirs, "directory creation"}};
  return names;
}

std::map<FsOp, uint64_t> clean_run_calls() {
  FaultEnv env;
  const Outcome outcome = run_workload(env);
  EXPECT_EQ(outcome.batches.acknowledged.size(), size_t{kBatches + 1});
  EXPECT_EQ(outcome.backups.size(), size_t{kBatches / kBackupEvery});
  EXPECT_EQ(check(env, outcome), "");
  std::map<FsOp, uint64_t> calls;
  for (const auto& entry : op_names()) calls[entry.first] = env.calls(entry.first);
  return calls;
}

TEST(HandleFaultMatrixTest, EveryFailureAndPowerLossKeepsAcknowledgedBatchesAndBackups) {
  const std::map<FsOp, uint64_t> calls = clean_run_calls();
  ASSERT_GT(calls.at(FsOp::kRename), 2u);  // the workload compacts and backs up
  Matrix matrix{.stride = stride()};
  for_each_fault_case(
      calls, op_names(),
      [&matrix](const std::string& name, const std::function<void(FaultEnv&)>& arm) {
        matrix.run(name, arm);
      });
  std::printf("fault matrix through the handle: %d of %d cases run (stride %d; calls: ",
              matrix.cases, 2 * matrix.arms, matrix.stride);
  for (const auto& [op, count] : calls) {
    std::printf("%s%s %llu", op == calls.begin()->first ? "" : ", ", op_names().at(op).c_str(),
                static_cast<unsigned long long>(count));
  }
  std::printf("), %d failed\n", matrix.failures);
  EXPECT_EQ(matrix.failures, 0);
}

}  // namespace
}  // namespace vuqra::ffi
