// The in-memory storage engine: MemoryStorageBackend with its MemReadTx and MemWriteTx.
// Thread-safety: the backend may be shared by any number of threads; each transaction (and its
// cursors) belongs to one thread at a time. One write transaction exists at a time; readers never
// wait for it, only (briefly) for a commit that is swapping in its new root.
//
// State is a root snapshot: the sorted list of trees, each a CowBTree (see cow_btree.h). A
// published snapshot never changes, so beginning a transaction copies one reference. A write
// transaction collects its writes per tree in ordered maps; its reads merge the writes of the one
// tree and range asked for with a lazy cursor over its snapshot. Commit copies the snapshot's
// tree list, applies each tree's writes as one ordered batch (each touched node rebuilt once)
// with path copying under a fresh edit epoch, and then swaps the new root in under the root lock;
// trees the commit does not touch stay shared.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/storage.h"
#include "storage-mem/cow_btree.h"

namespace vuqra {

// One tree of a published state and the edit epoch of the last commit that wrote it.
struct MemTree {
  CowBTree btree;
  uint64_t version = 0;
};

// A published state: every tree that holds at least one pair, sorted by name, and the engine
// instance it belongs to.
struct MemRootSnapshot {
  std::vector<std::pair<std::string_view, MemTree>> trees;
  uint64_t store = 0;

  const MemTree* find(std::string_view tree) const;
  std::optional<TreeVersion> tree_version(std::string_view tree) const;
};

// One tree's pending writes: a value to store, or nullopt for a deletion.
using MemPendingTree = std::map<std::string, std::optional<std::string>, std::less<>>;

class MemoryStorageBackend;

// A scan of one tree: the snapshot's pairs between the bounds merged with a write
// transaction's pending writes for that tree (none for a read transaction); a pending value
// replaces or adds a key, a pending deletion hides it. Pairs are lent as views into the
// snapshot's leaves or the pending writes, valid until the next step.
// Puts made while the cursor is open may or may not be seen by it. The cursor shares ownership
// of the snapshot version and of the pending tree it walks, so it stays sound even when it
// outlives its transaction (a commit or a rollback only drops the transaction's own share).
class MemCursor : public CursorRange<MemCursor> {
 public:
  MemCursor() = default;  // yields nothing
  // `base` already stops at the upper bound; the bounds select the pending writes.
  MemCursor(CowBTree::Cursor base, std::shared_ptr<const MemPendingTree> pending,
            const Bound& lower, const Bound& upper);
  // Inline, so that a caller's loop sees an item that is never an error.
  std::optional<ScanItem> next() {
    std::string_view key;
    std::string_view value;
    if (!step(key, value)) return std::nullopt;
    return ScanItem(KeyValueView{key, value});
  }
  // The remaining pairs, collected (what `range` gives).
  std::vector<KeyValue> collect() &&;

 private:
  // The next pair as views, valid until the next step; false at the end.
  bool step(std::string_view& key, std::string_view& value);

  CowBTree::Cursor base_;
  bool base_taken_ = false;  // the base pair under the cursor was handed out: move on first
  std::shared_ptr<const MemPendingTree> pending_tree_;  // null: no pending writes
  MemPendingTree::const_iterator pending_;
  MemPendingTree::const_iterator pending_end_;
};

class MemReadTx {
 public:
  explicit MemReadTx(std::shared_ptr<const MemRootSnapshot> snapshot)
      : snapshot_(std::move(snapshot)) {}

  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) const;
  MemCursor scan(std::string_view tree, Bound lower, Bound upper) const;
  Result<std::vector<KeyValue>> range(std::string_view tree, Bound lower, Bound upper) const;
  std::optional<TreeVersion> tree_version(std::string_view tree) const {
    return snapshot_->tree_version(tree);
  }

 private:
  std::shared_ptr<const MemRootSnapshot> snapshot_;
};

class MemWriteTx {
 public:
  MemWriteTx(MemWriteTx&& other) noexcept;
  MemWriteTx& operator=(MemWriteTx&& other) noexcept;
  MemWriteTx(const MemWriteTx&) = delete;
  MemWriteTx& operator=(const MemWriteTx&) = delete;
  ~MemWriteTx();  // without commit: discards the pending writes, frees the writer slot

  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) const;
  MemCursor scan(std::string_view tree, Bound lower, Bound upper) const;
  Result<std::vector<KeyValue>> range(std::string_view tree, Bound lower, Bound upper) const;
  // None for a tree this transaction has written to: its reads see its own pending writes.
  std::optional<TreeVersion> tree_version(std::string_view tree) const;

  // `tree` must live as long as the process (a literal or a name from `intern`).
  void put(std::string_view tree, std::string key, std::string value);
  void del(std::string_view tree, std::string key);
  Status commit() &&;

 private:
  friend class MemoryStorageBackend;
  MemWriteTx(MemoryStorageBackend* backend, std::shared_ptr<const MemRootSnapshot> snapshot);
  void release();

  MemoryStorageBackend* backend_;  // non-null while the writer slot is held
  std::shared_ptr<const MemRootSnapshot> snapshot_;
  // Shared with the cursors over each tree (see MemCursor).
  std::map<std::string_view, std::shared_ptr<MemPendingTree>, std::less<>> pending_;
  // The pending tree of `tree`, made on first use.
  MemPendingTree& pending_tree(std::string_view tree);
};

class MemoryStorageBackend {
 public:
  using ReadTx = MemReadTx;
  using WriteTx = MemWriteTx;

  // Throws std::invalid_argument for a shape that is not valid() (a programming error).
  explicit MemoryStorageBackend(BTreeShape shape = {});
  MemoryStorageBackend(const MemoryStorageBackend&) = delete;
  MemoryStorageBackend& operator=(const MemoryStorageBackend&) = delete;

  // Never fail. The backend must outlive its transactions.
  Result<MemReadTx> begin_read();
  // Waits while another write transaction lives.
  Result<MemWriteTx> begin_write();

 private:
  friend class MemWriteTx;
  std::shared_ptr<const MemRootSnapshot> current_root() const;
  void release_writer();

  const BTreeShape shape_;

  // The writer slot: a flag rather than a held mutex, so that a write transaction may end on
  // another thread than the one that began it.
  std::mutex writer_mutex_;
  std::condition_variable writer_free_;
  bool writer_active_ = false;
  uint64_t epoch_ = 0;  // the last edit epoch; only the writer touches it

  mutable std::shared_mutex root_mutex_;
  std::shared_ptr<const MemRootSnapshot> root_;
};

static_assert(StorageCursor<MemCursor>);
static_assert(StorageReadTx<MemReadTx>);
static_assert(StorageWriteTx<MemWriteTx>);
static_assert(StorageTreeVersions<MemReadTx>);
static_assert(StorageTreeVersions<MemWriteTx>);
static_assert(StorageBackend<MemoryStorageBackend>);

}  // namespace vuqra
