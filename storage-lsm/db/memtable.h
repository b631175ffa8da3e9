// Memtable: the on-disk engine's in-memory run of recent writes, an ordered map from store key to
// a value or tombstone. It is persistent (a copy-on-write B+-tree): copying one shares every
// node, and a commit's writes copy only the paths they change, so a snapshot keeps its version
// for as long as it likes while commits never copy the whole table.
// Thread-safety: a version is immutable once published and may be read from any thread; writes
// need the engine's single writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/storage.h"
#include "storage-lsm/db/merge_iter.h"
#include "storage-lsm/table/lsm_value.h"
#include "storage-lsm/table/sstable_format.h"
#include "storage-mem/cow_btree.h"

namespace vuqra {

class Memtable {
 public:
  // A value or tombstone (no value) under `key`; nullopt when the memtable does not know the key.
  // The view is valid while this version lives.
  std::optional<std::optional<std::string_view>> find(std::string_view key) const;
  // Stores a value, or a tombstone when `value` is nullopt, replacing what `key` held. `edit`
  // carries the commit's epoch: nodes it stamped are changed in place.
  void put(const BTreeEdit& edit, std::string_view key, std::optional<std::string_view> value);
  // put of each write (no value: a tombstone) whose keys ascend strictly, leaf by leaf instead
  // of one descent from the root per key; the same entries and size as the puts in turn.
  void apply(const BTreeEdit& edit, std::span<const BTreeWrite> writes);
  // apply of every entry of `newer`, its tombstones included, taken as they are stored.
  void apply(const BTreeEdit& edit, const Memtable& newer);

  uint64_t entries() const { return tree_.size(); }
  // The sum of the key and value lengths of all entries (a tombstone counts its key).
  uint64_t size_bytes() const { return size_bytes_; }

  // Calls visit(key, value; nullopt for a tombstone) on every entry in key order, straight from
  // the tree (a merge source's per-entry checks and wrapping are for merges); gives the first
  // failure of `visit`.
  template <typename Visit>
  Status for_each_entry(Visit&& visit) const {
    for (CowBTree::Cursor at = tree_.seek(Unbounded{}); at.valid(); at.next()) {
      const std::string_view stored = at.value();
      VUQ_TRY(visit(at.key(), static_cast<uint8_t>(stored[0]) == kEntryTombstone
                                  ? std::nullopt
                                  : std::optional<std::string_view>(stored.substr(1))));
    }
    return ok_status();
  }

  // A merge source over the entries between the bounds; it holds this version alive.
  std::unique_ptr<MergeSource> source(const Bound& lower, Bound upper) const;
  // The same entries last first, for a descending merge.
  std::unique_ptr<MergeSource> reverse_source(Bound lower, const Bound& upper) const;

 private:
  // For a commit's writes: tree_.apply, or with an `in_place` edit of a tree that no other
  // version shares, the writes one by one (each changes its leaf in place). A transaction's own
  // pending runs (mostly ascending, clustered keys) are rebuilt leaf by leaf instead.
  BTreeDisplaced apply_to_tree(const BTreeEdit& edit, std::span<const BTreeWrite> writes);

  CowBTree tree_;  // values: one tag byte (kEntryTombstone or kEntryValue), then the value
  uint64_t size_bytes_ = 0;
};

}  // namespace vuqra
