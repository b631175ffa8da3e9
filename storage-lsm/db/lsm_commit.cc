// The engine's commit path: a write transaction's pending writes framed and appended to the log,
// then applied to the active memtable; maintenance (lsm_maintenance.cc) runs behind it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/key_successor.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/log/wal.h"

namespace vuqra {
namespace {

// A transaction's pending writes lent in key order straight from their tree: a large commit
// builds no list of views as long as itself (for 100k rows and an index, 8 MB of memory touched
// for the first time).
class PendingOps final : public WalOpSource {
 public:
  explicit PendingOps(const PendingWrites& pending) : pending_(pending) {}
  size_t size() const override { return pending_.entries(); }
  Status for_each(const std::function<Status(const WalOpView&)>& visit) const override {
    return pending_.run().for_each_entry(
        [&](std::string_view key, std::optional<std::string_view> value) {
          return visit(WalOpView{key, value});
        });
  }

 private:
  const PendingWrites& pending_;
};

// The trees `pending` writes, in order. Store keys run tree by tree, each opening with its name's
// length byte and the name: one seek per tree finds them.
Result<std::vector<std::string>> trees_written(const PendingWrites& pending) {
  std::vector<std::string> trees;
  Bound from = Unbounded{};
  while (true) {
    std::unique_ptr<MergeSource> at = pending.run().source(from, Unbounded{});
    std::optional<Result<LsmEntryView>> entry = at->next();
    if (!entry) break;
    VUQ_TRY(*entry);
    const std::string_view key = (*entry)->key;
    const size_t name_bytes = static_cast<unsigned char>(key[0]);
    trees.emplace_back(key.substr(1, name_bytes));
    std::optional<std::string> next = prefix_upper_bound(key.substr(0, 1 + name_bytes));
    if (!next) break;
    from = Included{std::move(*next)};
  }
  return trees;
}

// `versions` with every tree of `trees` set to `commit`.
std::shared_ptr<const TreeVersionMap> versions_after(const TreeVersionMap& versions,
                                                     std::span<const std::string> trees,
                                                     uint64_t commit) {
  auto next = std::make_shared<TreeVersionMap>(versions);
  for (const std::string& tree : trees) next->insert_or_assign(tree, commit);
  return next;
}

}  // namespace

Status LsmStorageBackend::append_frame(const WalOpSource& ops) {
  std::optional<wal::AppendFailure> failed = wal::append_frame(*container_.file, ops);
  if (!failed) return ok_status();
  if (failed->cut) forget_cut_bytes();
  if (failed->stop) fail_stop(*failed->stop);
  return std::move(failed->error);
}

Status LsmStorageBackend::commit_pending(const PendingWrites& pending) {
  if (pending.entries() == 0) return ok_status();
  VUQ_TRY(check_usable());
  // The pending writes, lent in key order: framed for the log (a large frame a piece at a time,
  // never held whole), then applied to the memtable as one sorted run.
  const PendingOps ops(pending);
  VUQ_ASSIGN_OR_RETURN(const std::vector<std::string> trees, trees_written(pending));
  {
    std::lock_guard lock(container_mutex_);
    VUQ_TRY(append_frame(ops));
  }
  {
    std::unique_lock lock(state_mutex_);
    // Snapshots keep the old version; the copy shares every node and the edit copies only the
    // paths it changes. Once the state lets the old version go, nodes no snapshot holds have
    // this copy as their one holder and are changed in place instead, so a commit of scattered
    // keys does not copy a leaf per key and free the old ones. The nodes' own counts decide
    // (read with acquire ordering: a snapshot let go of on another thread was read whole).
    auto next = std::make_shared<Memtable>(*state_.active);
    state_.active.reset();
    next->apply(BTreeEdit{++epoch_, BTreeShape{}, true}, pending.run());
    state_.active = std::move(next);
    state_.versions = versions_after(*state_.versions, trees, ++state_.commits);
  }
  // The writes are durable and visible: a maintenance failure does not make the commit fail
  // (a host that retried would write them twice). It is kept for verification and retried at
  // the next commit.
  Status maintained = maintain();
  std::lock_guard lock(status_mutex_);
  if (maintained.ok()) {
    maintenance_error_.reset();
  } else {
    maintenance_error_ = std::move(maintained).error();
  }
  return ok_status();
}

}  // namespace vuqra
