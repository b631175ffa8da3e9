// The engine's commit path: a write transaction's pending writes framed and appended to the log,
// then applied to the active memtable; maintenance (lsm_maintenance.cc) runs behind it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/log/wal.h"

namespace vuqra {
namespace {

// `versions` with every tree `pending` writes set to `commit`. Store keys run tree by tree, each
// opening with its name's length byte and the name.
std::shared_ptr<const TreeVersionMap> versions_after(const TreeVersionMap& versions,
                                                     std::span<const WalOpView> pending,
                                                     uint64_t commit) {
  auto next = std::make_shared<TreeVersionMap>(versions);
  std::optional<std::string_view> last;
  for (const WalOpView& entry : pending) {
    const std::string_view key = entry.key;
    const std::string_view tree = key.substr(1, static_cast<unsigned char>(key[0]));
    if (last == tree) continue;
    last = tree;
    next->insert_or_assign(std::string(tree), commit);
  }
  return next;
}

}  // namespace

Status LsmStorageBackend::append_frame(std::span<const WalOpView> ops) {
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
  std::vector<WalOpView> ops;
  ops.reserve(pending.entries());
  {
    std::unique_ptr<MergeSource> from = pending.run().source(Unbounded{}, Unbounded{});
    while (std::optional<Result<LsmEntryView>> entry = from->next()) {
      VUQ_TRY(*entry);
      ops.push_back(WalOpView{(*entry)->key, (*entry)->value});
    }
  }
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
    state_.versions = versions_after(*state_.versions, ops, ++state_.commits);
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
