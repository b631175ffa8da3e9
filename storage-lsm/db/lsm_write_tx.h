// LsmWriteTx: the single write transaction of the on-disk engine (a StorageWriteTx). It reads its
// snapshot overlaid with its own pending writes and, on commit, hands them to the engine as one
// log frame. It holds the engine's writer slot from begin to commit or destruction.
// Thread-safety: one thread at a time; scans must be dropped before the commit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/own_writes_log.h"
#include "core/result.h"
#include "core/storage.h"
#include "storage-lsm/db/lsm_read.h"
#include "storage-lsm/db/lsm_read_tx.h"

namespace vuqra {

class LsmStorageBackend;

class LsmWriteTx {
 public:
  LsmWriteTx(LsmWriteTx&& other) noexcept;
  LsmWriteTx& operator=(LsmWriteTx&& other) noexcept;
  LsmWriteTx(const LsmWriteTx&) = delete;
  LsmWriteTx& operator=(const LsmWriteTx&) = delete;
  ~LsmWriteTx();  // without commit: discards the pending writes, frees the writer slot

  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) const;
  // Lends the value from the pending writes or a memtable; one read from a sorted table is
  // copied out of its block first.
  template <typename Fn>
  Result<bool> visit(std::string_view tree, std::string_view key, Fn&& fn) const {
    std::string scratch;
    VUQ_ASSIGN_OR_RETURN(std::optional<std::string_view> value, lend(tree, key, scratch));
    return visit_found(value, std::forward<Fn>(fn));
  }
  // Pairs are lent until the next call of the scan's next(); the scan reads the pending writes
  // in place, so no put or del may happen while it is in use.
  TableScan scan(std::string_view tree, const Bound& lower, const Bound& upper) const;
  // scan walking backwards: the same pairs, last key first, lent the same way.
  TableScan scan_reverse(std::string_view tree, const Bound& lower, const Bound& upper) const;
  Result<std::vector<KeyValue>> range(std::string_view tree, const Bound& lower,
                                      const Bound& upper) const;

  // The snapshot's version of `tree`; none once this transaction has written to it.
  std::optional<TreeVersion> tree_version(std::string_view tree) const;
  // None once this transaction has written to `tree`, as tree_version.
  std::optional<std::vector<std::string>> changed_keys(std::string_view tree,
                                                       uint64_t since) const;
  // The snapshot's version of `tree`, whatever this transaction wrote; and the keys it wrote
  // (see StorageOwnWrites).
  std::optional<TreeVersion> base_tree_version(std::string_view tree) const;
  OwnWrites own_writes_since(std::string_view tree, OwnWritesMark since) const;
  StoreCaches* store_caches() const { return snapshot_ ? snapshot_->caches.get() : nullptr; }
  // The snapshot the transaction began from, without its pending writes.
  LsmReadTx base_reader() const { return LsmReadTx(snapshot_); }

  void put(std::string_view tree, std::string key, std::string value);
  void del(std::string_view tree, std::string key);
  // put of each pair, whose keys ascend strictly, as one sorted run.
  void put_run(std::string_view tree, std::span<const KeyValueView> pairs);
  // Commits every pending write at once, then frees the snapshot and the writer slot whatever
  // the outcome. A tree name too long for a store key fails it with Encoding, writing nothing.
  Status commit() &&;

 private:
  // lookup_lent for `key` of `tree`; a tree name no store key can hold reads as empty.
  Result<std::optional<std::string_view>> lend(std::string_view tree, std::string_view key,
                                               std::string& scratch) const;

  friend class LsmStorageBackend;
  LsmWriteTx(std::shared_ptr<LsmStorageBackend> backend,
             std::shared_ptr<const ReadSnapshot> snapshot);
  void release();

  std::shared_ptr<LsmStorageBackend> backend_;  // non-null while the writer slot is held
  std::shared_ptr<const ReadSnapshot> snapshot_;
  LsmPending pending_;
  mutable OwnWritesLog own_log_;  // asked from a const reader
};

static_assert(StorageWriteTx<LsmWriteTx>);
static_assert(StorageTreeVersions<LsmWriteTx>);
static_assert(StorageChangedKeys<LsmWriteTx>);
static_assert(StorageOwnWrites<LsmWriteTx>);
static_assert(StorageKeepsCaches<LsmWriteTx>);
static_assert(StorageBaseReader<LsmWriteTx>);
static_assert(StoragePointVisit<LsmWriteTx>);
static_assert(StorageReverseScan<LsmWriteTx>);
static_assert(StorageSortedRun<LsmWriteTx>);

}  // namespace vuqra
