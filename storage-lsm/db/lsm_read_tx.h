// LsmReadTx: a snapshot read transaction of the on-disk engine (a StorageReadTx). It holds one
// ReadSnapshot and reads it newest first (lookup) and through merging scans; it never blocks
// writers.
// LsmPending: the write transaction's pending writes by store key, which refuses a tree name the
// store key's length byte cannot hold: the refusal is kept and fails the commit, writing nothing.
// Thread-safety: one thread at a time; scans must not outlive the transaction they read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/storage.h"
#include "storage-lsm/db/lsm_read.h"
#include "storage-lsm/db/pending_writes.h"

namespace vuqra {

class LsmReadTx {
 public:
  explicit LsmReadTx(std::shared_ptr<const ReadSnapshot> snapshot)
      : snapshot_(std::move(snapshot)) {}

  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) const;
  // Lends the value from the pending writes or a memtable; one read from a sorted table is
  // copied out of its block first.
  template <typename Fn>
  Result<bool> visit(std::string_view tree, std::string_view key, Fn&& fn) const {
    std::string scratch;
    VUQ_ASSIGN_OR_RETURN(std::optional<std::string_view> value, lend(tree, key, scratch));
    return visit_found(value, std::forward<Fn>(fn));
  }
  // Pairs are lent until the next call of the scan's next(); the scan reads the snapshot in
  // place and must be dropped before the transaction.
  TableScan scan(std::string_view tree, const Bound& lower, const Bound& upper) const;
  // scan walking backwards: the same pairs, last key first, lent the same way.
  TableScan scan_reverse(std::string_view tree, const Bound& lower, const Bound& upper) const;
  Result<std::vector<KeyValue>> range(std::string_view tree, const Bound& lower,
                                      const Bound& upper) const;
  std::optional<TreeVersion> tree_version(std::string_view tree) const {
    return snapshot_->tree_version(tree);
  }
  std::optional<std::vector<std::string>> changed_keys(std::string_view tree,
                                                       uint64_t since) const {
    return snapshot_->changed_keys(tree, since);
  }
  StoreCaches* store_caches() const { return snapshot_ ? snapshot_->caches.get() : nullptr; }

 private:
  // lookup_lent for `key` of `tree`; a tree name no store key can hold reads as empty.
  Result<std::optional<std::string_view>> lend(std::string_view tree, std::string_view key,
                                               std::string& scratch) const;

  std::shared_ptr<const ReadSnapshot> snapshot_;
};

class LsmPending {
 public:
  // A later write of the same key replaces the earlier one.
  void put(std::string_view tree, std::string_view key, std::string value);
  void del(std::string_view tree, std::string_view key);
  // put of each pair, whose keys ascend strictly, as one sorted run.
  void put_run(std::string_view tree, std::span<const KeyValueView> pairs);
  // The first refusal (Encoding) of a write whose tree name is too long; the commit fails with it.
  const std::optional<VuqError>& refused() const { return refused_; }
  const PendingWrites& map() const { return map_; }
  // Whether any write is pending for `tree`.
  bool writes(std::string_view tree) const;

 private:
  bool admit(std::string_view tree);

  PendingWrites map_;
  std::optional<VuqError> refused_;
};

static_assert(StorageReadTx<LsmReadTx>);
static_assert(StorageTreeVersions<LsmReadTx>);
static_assert(StorageChangedKeys<LsmReadTx>);
static_assert(StorageKeepsCaches<LsmReadTx>);
static_assert(StoragePointVisit<LsmReadTx>);
static_assert(StorageReverseScan<LsmReadTx>);

}  // namespace vuqra
