// The in-memory storage engine: MemoryStorageBackend with its MemReadTx and MemWriteTx.
// Thread-safety: the backend may be shared by any number of threads; each transaction (and its
// cursors) belongs to one thread at a time. One write transaction exists at a time; readers never
// wait for it, only (briefly) for a commit that is swapping in its new root.
//
// State is a root snapshot: the sorted list of trees, each a CowBTree (see cow_btree.h). A
// published snapshot never changes, so beginning a transaction copies one reference. A write
// transaction keeps, per tree it writes, a private version of the tree and a WriteBuffer of the
// writes not yet applied to it (appending a write costs no search). Before a scan of the tree
// and at commit the buffer is sorted and applied to the private version as one ordered batch
// (each touched node rebuilt once) under the transaction's edit epoch, so a bulk load builds
// packed nodes; point reads look in the buffer first. Commit copies the snapshot's tree list,
// puts the private versions in, and swaps the new root in under the root lock; trees the commit
// does not touch stay shared. A commit of a few writes per tree instead applies them under the
// root lock after letting the published state go, so that the nodes no reader or cursor holds
// are changed in place rather than copied (and their old versions need no freeing); memory
// running out halfway through that stops the engine (see MemoryStorageBackend::begin_read).
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commit_history.h"
#include "core/own_writes_log.h"
#include "core/result.h"
#include "core/storage.h"
#include "storage-mem/cow_btree.h"
#include "storage-mem/write_buffer.h"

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
  // The engine's record of what its last commits wrote, shared by every state it publishes.
  std::shared_ptr<CommitHistory> history;
  // What readers derived from the engine's contents, shared by every state it publishes.
  std::shared_ptr<StoreCaches> caches;

  const MemTree* find(std::string_view tree) const;
  std::optional<TreeVersion> tree_version(std::string_view tree) const;
};

class MemoryStorageBackend;

// A scan of one tree version between two bounds. Pairs are lent as views into the version's
// leaves, valid until the next step. The cursor shares ownership of the version it walks, so it
// stays sound when it outlives its transaction; writes made while it is open are not seen by it.
class MemCursor : public CursorRange<MemCursor> {
 public:
  MemCursor() = default;  // yields nothing
  // `base` already stops at the upper bound.
  explicit MemCursor(CowBTree::Cursor base) : base_(std::move(base)) {}
  // Inline, so that a caller's loop sees an item that is never an error.
  std::optional<ScanItem> next() {
    std::string_view key;
    std::string_view value;
    if (!step(key, value)) return std::nullopt;
    // Built in place: a temporary item would be moved and destroyed on every step.
    return std::optional<ScanItem>(std::in_place, KeyValueView{key, value});
  }
  // The next pairs, as many as `out` holds, lent until the next call; 0 at the end.
  size_t next_pairs(std::span<KeyValueView> out) {
    if (base_taken_) {
      base_.next();
      base_taken_ = false;
    }
    return base_.valid() ? base_.take(out) : 0;
  }
  // The remaining pairs, collected (what `range` gives).
  std::vector<KeyValue> collect() &&;

 private:
  // The next pair as views into the version's leaf, valid until the next step; false at the end.
  bool step(std::string_view& key, std::string_view& value) {
    if (base_taken_) {
      base_.next();
      base_taken_ = false;
    }
    if (!base_.valid()) return false;
    key = base_.key();
    value = base_.value();
    base_taken_ = true;
    return true;
  }

  CowBTree::Cursor base_;
  bool base_taken_ = false;  // the pair under the cursor was handed out: move on first
};

// A backward scan of one tree version between two bounds: MemCursor's pairs, last first, lent
// and owned the same way.
class MemReverseCursor : public CursorRange<MemReverseCursor> {
 public:
  MemReverseCursor() = default;  // yields nothing
  // `base` already stops at the lower bound.
  explicit MemReverseCursor(CowBTree::ReverseCursor base) : base_(std::move(base)) {}
  std::optional<ScanItem> next() {
    if (taken_) base_.next();
    if (!base_.valid()) return std::nullopt;
    taken_ = true;
    return std::optional<ScanItem>(std::in_place, KeyValueView{base_.key(), base_.value()});
  }

 private:
  CowBTree::ReverseCursor base_;
  bool taken_ = false;  // the pair under the cursor was handed out: move on first
};

// The body of both transactions' visit_many: `lend_many(group, found)` lends a group's values,
// then fn sees each found one. Groups keep the views on the stack.
template <typename Fn, typename LendMany>
Status mem_visit_many(std::span<const std::string_view> keys, Fn& fn, LendMany&& lend_many) {
  constexpr size_t kGroup = 16;
  std::array<std::optional<std::string_view>, kGroup> found;
  for (size_t first = 0; first < keys.size(); first += kGroup) {
    const size_t n = std::min(kGroup, keys.size() - first);
    lend_many(keys.subspan(first, n), std::span(found).first(n));
    for (size_t j = 0; j < n; ++j) {
      if (found[j]) fn(first + j, *found[j]);
    }
  }
  return ok_status();
}

class MemReadTx {
 public:
  explicit MemReadTx(std::shared_ptr<const MemRootSnapshot> snapshot)
      : snapshot_(std::move(snapshot)) {}

  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) const;
  // Lends the value straight from the snapshot's leaf, which the snapshot keeps alive.
  template <typename Fn>
  Result<bool> visit(std::string_view tree, std::string_view key, Fn&& fn) const {
    return visit_found(lend(tree, key), std::forward<Fn>(fn));
  }
  // The keys descend the tree together (CowBTree::find_many).
  template <typename Fn>
  Status visit_many(std::string_view tree, std::span<const std::string_view> keys, Fn&& fn) const {
    return mem_visit_many(keys, fn, [&](auto group, auto found) { lend_many(tree, group, found); });
  }
  MemCursor scan(std::string_view tree, Bound lower, Bound upper) const;
  MemReverseCursor scan_reverse(std::string_view tree, Bound lower, const Bound& upper) const;
  Result<std::vector<KeyValue>> range(std::string_view tree, Bound lower, Bound upper) const;
  std::optional<TreeVersion> tree_version(std::string_view tree) const {
    return snapshot_->tree_version(tree);
  }
  std::optional<std::vector<std::string>> changed_keys(std::string_view tree,
                                                       uint64_t since) const;
  StoreCaches* store_caches() const { return snapshot_ ? snapshot_->caches.get() : nullptr; }

 private:
  // The value under `key` as a view into the snapshot, valid while the snapshot lives.
  std::optional<std::string_view> lend(std::string_view tree, std::string_view key) const;
  // lend for each of `keys`, into `found`.
  void lend_many(std::string_view tree, std::span<const std::string_view> keys,
                 std::span<std::optional<std::string_view>> found) const;

  std::shared_ptr<const MemRootSnapshot> snapshot_;
};

class MemWriteTx {
 public:
  MemWriteTx(MemWriteTx&& other) noexcept;
  MemWriteTx& operator=(MemWriteTx&& other) noexcept;
  MemWriteTx(const MemWriteTx&) = delete;
  MemWriteTx& operator=(const MemWriteTx&) = delete;
  ~MemWriteTx();  // without commit: discards the writes, frees the writer slot

  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) const;
  // Lends a pending write's value from the buffer, else the value from the private version's
  // leaf; nothing changes them during the call.
  template <typename Fn>
  Result<bool> visit(std::string_view tree, std::string_view key, Fn&& fn) const {
    return visit_found(lend(tree, key), std::forward<Fn>(fn));
  }
  // As visit for each key; the keys of a tree without pending writes descend it together.
  template <typename Fn>
  Status visit_many(std::string_view tree, std::span<const std::string_view> keys, Fn&& fn) const {
    return mem_visit_many(keys, fn, [&](auto group, auto found) { lend_many(tree, group, found); });
  }
  MemCursor scan(std::string_view tree, Bound lower, Bound upper) const;
  // Applies the tree's buffered writes first, as scan does.
  MemReverseCursor scan_reverse(std::string_view tree, Bound lower, const Bound& upper) const;
  Result<std::vector<KeyValue>> range(std::string_view tree, Bound lower, Bound upper) const;
  // None for a tree this transaction has written to: its reads see its own writes.
  std::optional<TreeVersion> tree_version(std::string_view tree) const;
  // None for a tree this transaction has written to, as tree_version.
  std::optional<std::vector<std::string>> changed_keys(std::string_view tree,
                                                       uint64_t since) const;
  // The snapshot's version of `tree` (0 for a tree it does not hold: an empty one), whatever
  // this transaction wrote; and the keys it wrote (see StorageOwnWrites).
  std::optional<TreeVersion> base_tree_version(std::string_view tree) const;
  OwnWrites own_writes_since(std::string_view tree, OwnWritesMark since) const;
  StoreCaches* store_caches() const { return snapshot_ ? snapshot_->caches.get() : nullptr; }
  // The snapshot the transaction began from, without its writes.
  MemReadTx base_reader() const { return MemReadTx(snapshot_); }

  // `tree` must live as long as the process (a literal or a name from `intern`). The bytes are
  // copied into the tree's write buffer; the strings go when the call ends.
  void put(std::string_view tree, std::string key, std::string value);
  // put of bytes the caller keeps: they are copied into the buffer as put's are.
  void put_view(std::string_view tree, std::string_view key, std::string_view value) {
    add_write(tree, key, value);
  }
  void del(std::string_view tree, std::string key);
  // The same as put of each pair in turn, for pairs whose keys ascend strictly: the run is
  // placed in the tree leaf by leaf, its bytes copied once. Deliberately not named put_run:
  // row writes stay appends to the write buffer here (cheaper than gathering them first), and
  // only index builds, whose keys already sit in one buffer, call this.
  void apply_run(std::string_view tree, std::span<const KeyValueView> pairs);
  Status commit() &&;

 private:
  friend class MemoryStorageBackend;
  MemWriteTx(MemoryStorageBackend* backend, std::shared_ptr<const MemRootSnapshot> snapshot);
  void release();

  // A tree this transaction has written: its private version and the writes not applied yet.
  struct TxTree {
    std::string_view name;
    CowBTree btree;
    // The epoch under which nodes of `btree` made by this transaction are changed in place;
    // 0 until the first apply.
    uint64_t epoch = 0;
    WriteBuffer buffer;
    CommitHistory::KeyCollector keys;  // what the commit records of it
  };

  // The value `key` reads as, viewed where it lies; valid until the next write or scan.
  std::optional<std::string_view> lend(std::string_view tree, std::string_view key) const;
  void lend_many(std::string_view tree, std::span<const std::string_view> keys,
                 std::span<std::optional<std::string_view>> found) const;
  // The tree named `tree` among those written, or nullptr.
  TxTree* written(std::string_view tree) const;
  // The written tree `tree`, starting from the snapshot's version on first use.
  TxTree& tree_for_write(std::string_view tree);
  // Applies the buffered writes of `t` to its private version.
  void apply_buffer(TxTree& t) const;
  // Commits a few writes per tree by changing the published trees' nodes in place wherever
  // neither a reader nor a cursor holds them, so that a small commit neither copies the paths it
  // changes nor frees the old ones. Readers wait for the root lock meanwhile, as for any swap.
  // False when the engine stopped instead (see publish_in_place).
  [[nodiscard]] bool commit_in_place();
  // The part of commit_in_place under the root lock, from letting the published state go to
  // publishing `next`. It cannot be undone halfway, so an allocation failure in it (a node
  // split) publishes nothing and stops the engine instead of leaving a half-changed tree
  // published: false then.
  [[nodiscard]] bool publish_in_place(std::shared_ptr<MemRootSnapshot> next,
                                      std::span<const std::vector<BTreeWrite>> writes) noexcept;
  void add_write(std::string_view tree, std::string_view key,
                 std::optional<std::string_view> value);
  // What this transaction wrote to each tree, for the engine's history: the versions before, the
  // keys; empty when memory ran out (the history then lacks this commit, which readers notice).
  std::vector<CommitHistory::TreeWrite> history_writes() noexcept;
  // Records `writes` with the versions `published` gives their trees.
  void record_history(std::vector<CommitHistory::TreeWrite> writes,
                      const MemRootSnapshot& published) noexcept;

  // A buffer this long is applied: its memory is reused by the writes that follow while it is
  // still in cache, and a large transaction holds its writes once, in the tree. A buffer whose
  // keys are scattered waits until it is also as long as the tree: each apply then rebuilds
  // nearly every leaf, and rebuilding at doubling sizes copies each pair a bounded number of
  // times instead of once per apply; up to a bound, past which the buffer's memory would count
  // beside the tree's.
  static constexpr size_t kBufferedWritesMax = size_t{1} << 14;
  static constexpr size_t kScatteredWritesMax = size_t{1} << 20;
  static constexpr size_t kTreesReserved = 4;

  MemoryStorageBackend* backend_;  // non-null while the writer slot is held
  std::shared_ptr<const MemRootSnapshot> snapshot_;
  // Reads apply buffers (a scan) and index them (a point read), hence mutable. Few trees per
  // transaction: a list searched from the last one used.
  mutable std::vector<TxTree> trees_;
  mutable size_t last_ = 0;
  mutable OwnWritesLog own_log_;  // asked from a const reader
};

class MemoryStorageBackend {
 public:
  using ReadTx = MemReadTx;
  using WriteTx = MemWriteTx;

  // Throws std::invalid_argument for a shape that is not valid() (a programming error).
  explicit MemoryStorageBackend(BTreeShape shape = {});
  MemoryStorageBackend(const MemoryStorageBackend&) = delete;
  MemoryStorageBackend& operator=(const MemoryStorageBackend&) = delete;

  // Fail only once a commit ran out of memory while changing trees in place: the engine is then
  // stopped for good, and what it held is gone (transactions begun before keep their
  // snapshots). The backend must outlive its transactions.
  Result<MemReadTx> begin_read();
  // Waits while another write transaction lives.
  Result<MemWriteTx> begin_write();

  // The error of every call after such a commit.
  static VuqError stopped_error();

 private:
  friend class MemWriteTx;
  // The published state, or stopped_error().
  Result<std::shared_ptr<const MemRootSnapshot>> current_root() const;
  void release_writer();

  const BTreeShape shape_;

  // The writer slot: a flag rather than a held mutex, so that a write transaction may end on
  // another thread than the one that began it.
  std::mutex writer_mutex_;
  std::condition_variable writer_free_;
  bool writer_active_ = false;
  uint64_t epoch_ = 0;  // the last edit epoch; only the writer touches it

  mutable std::shared_mutex root_mutex_;
  std::shared_ptr<const MemRootSnapshot> root_;  // Guarded by root_mutex_; null once stopped.
};

static_assert(StorageCursor<MemCursor>);
static_assert(StoragePairBatches<MemCursor>);
static_assert(StorageReadTx<MemReadTx>);
static_assert(StorageWriteTx<MemWriteTx>);
static_assert(StorageTreeVersions<MemReadTx>);
static_assert(StorageTreeVersions<MemWriteTx>);
static_assert(StorageChangedKeys<MemReadTx>);
static_assert(StorageChangedKeys<MemWriteTx>);
static_assert(StorageOwnWrites<MemWriteTx>);
static_assert(StorageKeepsCaches<MemReadTx>);
static_assert(StorageKeepsCaches<MemWriteTx>);
static_assert(StorageBaseReader<MemWriteTx>);
static_assert(StoragePointVisit<MemReadTx>);
static_assert(StoragePointVisit<MemWriteTx>);
static_assert(StorageReverseScan<MemReadTx>);
static_assert(StorageReverseScan<MemWriteTx>);
static_assert(StorageViewPut<MemWriteTx>);
static_assert(StorageBackend<MemoryStorageBackend>);

}  // namespace vuqra
