/*
 * Carries one write transaction from its first write to its commit. Each write is noted in
 * own_log_ and stored in pending_; point reads and scans hand the snapshot and the pending map
 * together to the shared lookup and scan helpers, so the transaction reads its own writes. A
 * non-null backend_ stands for the held writer slot, and commit, move assignment and destruction
 * all give it up through release().
 */
#include "storage-lsm/db/lsm_write_tx.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/db/merge_iter.h"
#include "storage-lsm/db/store_key.h"
#include "storage-lsm/env/return_freed_memory.h"

namespace vuqra {

LsmWriteTx::LsmWriteTx(std::shared_ptr<LsmStorageBackend> backend,
                       std::shared_ptr<const ReadSnapshot> snapshot)
    : backend_(std::move(backend)), snapshot_(std::move(snapshot)) {}

// Moving a shared_ptr leaves the source null, so the destructor of `other` finds no backend_ and
// does not free the writer slot a second time.
LsmWriteTx::LsmWriteTx(LsmWriteTx&& other) noexcept
    : backend_(std::move(other.backend_)),
      snapshot_(std::move(other.snapshot_)),
      pending_(std::move(other.pending_)),
      own_log_(std::move(other.own_log_)) {}

LsmWriteTx& LsmWriteTx::operator=(LsmWriteTx&& other) noexcept {
  if (this != &other) {
    // Overwriting backend_ without this would drop the pointer with no call to release_writer()
    // for the transaction being replaced.
    release();
    backend_ = std::move(other.backend_);
    snapshot_ = std::move(other.snapshot_);
    pending_ = std::move(other.pending_);
    own_log_ = std::move(other.own_log_);
  }
  return *this;
}

LsmWriteTx::~LsmWriteTx() { release(); }

// Runs again in the destructor after a commit; the null check makes that second call leave the
// writer slot alone.
void LsmWriteTx::release() {
  pending_ = LsmPending();
  snapshot_.reset();
  if (backend_ != nullptr) {
    backend_->release_writer();
    backend_.reset();
  }
}

std::optional<TreeVersion> LsmWriteTx::tree_version(std::string_view tree) const {
  // The snapshot's version no longer describes what this transaction reads. After a put into "a",
  // "a" gives none while an unwritten "b" still answers from the snapshot.
  if (pending_.writes(tree)) return std::nullopt;
  return snapshot_->tree_version(tree);
}

std::optional<std::vector<std::string>> LsmWriteTx::changed_keys(std::string_view tree,
                                                                 uint64_t since) const {
  if (pending_.writes(tree)) return std::nullopt;
  return snapshot_->changed_keys(tree, since);
}

std::optional<TreeVersion> LsmWriteTx::base_tree_version(std::string_view tree) const {
  return snapshot_->tree_version(tree);
}

OwnWrites LsmWriteTx::own_writes_since(std::string_view tree, OwnWritesMark since) const {
  // The callback rebuilds the tree's written keys from the pending map. It never looks at an
  // entry's value, so a pending delete is listed like a put.
  return own_log_.since(tree, since, [&]() -> std::optional<std::vector<std::string>> {
    std::vector<std::string> keys;
    if (!pending_.writes(tree)) return keys;
    // Store keys run tree by tree, each opening with the tree's prefix: one seek finds them.
    const std::string prefix = table_prefix(tree);
    std::unique_ptr<MergeSource> at = pending_.map().run().source(Included{prefix}, Unbounded{});
    for (std::optional<Result<LsmEntryView>> entry = at->next(); entry; entry = at->next()) {
      // The source has no upper bound, so this prefix check is what stops the walk at the next
      // tree's keys.
      if (!entry->ok() || !(*entry)->key.starts_with(prefix)) break;
      keys.emplace_back((*entry)->key.substr(prefix.size()));
    }
    return keys;
  });
}

Result<std::optional<std::string>> LsmWriteTx::get(std::string_view tree,
                                                   std::string_view key) const {
  // No tree can carry a name the length byte cannot hold: it reads as empty.
  if (!check_tree_name(tree).ok()) return std::optional<std::string>();
  return lookup(*snapshot_, pending_.map(), encode_key(tree, key));
}

Result<std::optional<std::string_view>> LsmWriteTx::lend(std::string_view tree,
                                                         std::string_view key,
                                                         std::string& scratch) const {
  if (!check_tree_name(tree).ok()) return std::optional<std::string_view>();
  // The caller owns scratch because the returned view may point into it, so it must outlive the
  // view.
  return lookup_lent(*snapshot_, pending_.map(), encode_key(tree, key), scratch);
}

TableScan LsmWriteTx::scan(std::string_view tree, const Bound& lower, const Bound& upper) const {
  return scan_table(*snapshot_, pending_.map(), tree, lower, upper);
}

TableScan LsmWriteTx::scan_reverse(std::string_view tree, const Bound& lower,
                                   const Bound& upper) const {
  return scan_table_reverse(*snapshot_, pending_.map(), tree, lower, upper);
}

Result<std::vector<KeyValue>> LsmWriteTx::range(std::string_view tree, const Bound& lower,
                                                const Bound& upper) const {
  return collect_scan(scan(tree, lower, upper));
}

void LsmWriteTx::put(std::string_view tree, std::string key, std::string value) {
  own_log_.note(tree, key);
  pending_.put(tree, key, std::move(value));
}

void LsmWriteTx::put_run(std::string_view tree, std::span<const KeyValueView> pairs) {
  for (const KeyValueView& pair : pairs) own_log_.note(tree, pair.key);
  pending_.put_run(tree, pairs);
}

// A delete counts as a write, so its key is logged just as a put's is.
void LsmWriteTx::del(std::string_view tree, std::string key) {
  own_log_.note(tree, key);
  pending_.del(tree, key);
}

Status LsmWriteTx::commit() && {
  // Reached on a second commit or on a moved-from transaction, where backend_ is null.
  if (backend_ == nullptr) return VuqError::backend("commit of a released write transaction");
  // The commit reads only the pending writes: letting go of the snapshot first leaves the state
  // as the only holder of the active memtable when no reader has one, which the commit then
  // changes in place.
  snapshot_.reset();
  // A refusal held by pending_ becomes the result without calling the backend. It is copied
  // because release() replaces pending_ before the return.
  Status result =
      pending_.refused() ? Status(*pending_.refused()) : backend_->commit_pending(pending_.map());
  // Measured before release() empties pending_; the memory is handed back only afterwards, once
  // the transaction has let go of it.
  const bool large = pending_.map().run().size_bytes() >= kReturnFreedMemoryAfterBytes;
  release();
  if (large) return_freed_memory();
  return result;
}

}  // namespace vuqra
