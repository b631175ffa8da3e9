// The engine's commit path: a write transaction's pending writes framed and appended to the log,
// then applied to the active memtable; maintenance (lsm_maintenance.cc) runs behind it.
#include <atomic>
#include <cstdint>
#include <exception>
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

// The trees `pending` writes, in order, each with the keys written to it (up to
// CommitHistory::kMaxKeysPerTree). Store keys run tree by tree, each opening with its name's
// length byte and the name: one seek per tree finds them.
Result<std::vector<CommitHistory::TreeWrite>> tree_writes(const PendingWrites& pending) {
  std::vector<CommitHistory::TreeWrite> writes;
  Bound from = Unbounded{};
  while (true) {
    std::unique_ptr<MergeSource> at = pending.run().source(from, Unbounded{});
    std::optional<Result<LsmEntryView>> entry = at->next();
    if (!entry) break;
    VUQ_TRY(*entry);
    // A copy: the entry's bytes are lent only until the source moves on.
    const std::string_view first = (*entry)->key;
    const std::string prefix(first.substr(0, 1 + static_cast<unsigned char>(first[0])));
    CommitHistory::KeyCollector keys;
    for (size_t n = 0; entry && n <= CommitHistory::kMaxKeysPerTree; ++n) {
      VUQ_TRY(*entry);
      if (!(*entry)->key.starts_with(prefix)) break;
      keys.add((*entry)->key.substr(prefix.size()));
      entry = at->next();
    }
    writes.push_back(
        CommitHistory::TreeWrite{.tree = prefix.substr(1), .keys = std::move(keys).take()});
    std::optional<std::string> next = prefix_upper_bound(prefix);
    if (!next) break;
    from = Included{std::move(*next)};
  }
  return writes;
}

// `versions` with every tree of `writes` set to `commit`.
std::shared_ptr<const TreeVersionMap> versions_after(
    const TreeVersionMap& versions, std::span<const CommitHistory::TreeWrite> writes,
    uint64_t commit) {
  auto next = std::make_shared<TreeVersionMap>(versions);
  for (const CommitHistory::TreeWrite& write : writes) next->insert_or_assign(write.tree, commit);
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
  VUQ_ASSIGN_OR_RETURN(std::vector<CommitHistory::TreeWrite> writes, tree_writes(pending));
  {
    std::lock_guard lock(container_mutex_);
    VUQ_TRY(append_frame(ops));
  }
  // The frame is durable: the commit stands, and an open replays it. From here a failure to
  // bring the state in memory up to date (memory running out) stops the engine rather than
  // failing the commit, which a host might then write again.
  {
    std::unique_lock lock(state_mutex_);
    std::shared_ptr<Memtable> next;
    try {
      // Snapshots keep the old version; the copy shares every node and the edit copies only the
      // paths it changes. Once the state lets the old version go, nodes no snapshot holds have
      // this copy as their one holder and are changed in place instead, so a commit of scattered
      // keys does not copy a leaf per key and free the old ones. The nodes' own counts decide
      // (read with acquire ordering: a snapshot let go of on another thread was read whole).
      next = std::make_shared<Memtable>(*state_.active);
      state_.active.reset();
      next->apply(BTreeEdit{++epoch_, BTreeShape{}, true}, pending.run());
      state_.active = std::move(next);
      for (CommitHistory::TreeWrite& write : writes) {
        const auto before = state_.versions->find(write.tree);
        write.before = before == state_.versions->end() ? 0 : before->second;
        write.after = state_.commits + 1;
      }
      state_.versions = versions_after(*state_.versions, writes, state_.commits + 1);
      ++state_.commits;
    } catch (const std::exception& e) {
      // The old version may be changed in place already. Whatever the copy holds stands in for
      // it, so that nothing meets a null memtable; nobody reads it once the stop is in force,
      // which it is before the lock is let go.
      if (next) state_.active = std::move(next);
      fail_stop_all("a commit written to the log could not be applied in memory", e);
      return stopped_error();
    }
  }
  // Before the writer slot is let go, so that the history keeps commit order.
  history_->record(std::move(writes));
  // The writes are durable and visible: a maintenance failure does not make the commit fail
  // (a host that retried would write them twice). It is kept for verification and retried at
  // the next commit. One that broke off with an exception stops the engine.
  Status maintained =
      stop_on_exception("a flush or compaction broke off", [this] { return maintain(); });
  std::lock_guard lock(status_mutex_);
  if (maintained.ok()) {
    maintenance_error_.reset();
  } else {
    maintenance_error_ = std::move(maintained).error();
  }
  return ok_status();
}

}  // namespace vuqra
