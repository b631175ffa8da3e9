// The on-disk engine's reads over a snapshot and, for the write transaction, its pending writes:
// the newest-first point lookup, the sources of a range read (newest first) and the scan of one
// tree, which merges them and hands out user keys.
// Thread-safety: everything read is immutable or owned by the calling transaction; a scan belongs
// to one thread at a time and must not outlive the snapshot or pending map it reads.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/storage.h"
#include "storage-lsm/db/merge_iter.h"
#include "storage-lsm/db/pending_source.h"
#include "storage-lsm/db/pending_writes.h"
#include "storage-lsm/db/read_snapshot.h"

namespace vuqra {

// The value under a store key: the first of pending writes, active memtable, frozen memtables
// (newest first) and sorted tables (newest first) that knows the key decides; a tombstone or
// pending deletion answers absent. A sorted-table error is the result at once.
Result<std::optional<std::string>> lookup(const ReadSnapshot& snapshot, const PendingMap* pending,
                                          std::string_view store_key);

// lookup, lending the value: a view into the pending map or a memtable (valid while the snapshot
// and the pending map are unchanged), or into `scratch` for a value read from a sorted table.
Result<std::optional<std::string_view>> lookup_lent(const ReadSnapshot& snapshot,
                                                    const PendingMap* pending,
                                                    std::string_view store_key,
                                                    std::string& scratch);

// lookup and lookup_lent over the write transaction's pending writes.
Result<std::optional<std::string>> lookup(const ReadSnapshot& snapshot, const PendingWrites& pending,
                                          std::string_view store_key);
Result<std::optional<std::string_view>> lookup_lent(const ReadSnapshot& snapshot,
                                                    const PendingWrites& pending,
                                                    std::string_view store_key,
                                                    std::string& scratch);

// The sources of a merge over store keys between the bounds, newest first, each giving its
// entries in `order`; none when the bounds are empty. Sorted tables whose key range misses the
// bounds get no source, so a short scan reads no block of them.
std::vector<std::unique_ptr<MergeSource>> scan_sources(
    const ReadSnapshot& snapshot, const PendingMap* pending, const Bound& lower, const Bound& upper,
    MergeIter::Order order = MergeIter::Order::kAscending);

std::vector<std::unique_ptr<MergeSource>> scan_sources(
    const ReadSnapshot& snapshot, const PendingWrites& pending, const Bound& lower, const Bound& upper,
    MergeIter::Order order = MergeIter::Order::kAscending);

// A scan of one tree: the merge of its sources, keys without the table prefix; the storage
// cursor of the engine's transactions. Pairs are lent: valid until the next call. A source error
// is given once, at the merge's position for it, and the scan ends after it.
class TableScan : public CursorRange<TableScan> {
 public:
  TableScan(MergeIter merge, size_t prefix_len)
      : merge_(std::move(merge)), prefix_len_(prefix_len) {}
  std::optional<ScanItem> next();
  // The next pairs at once where the merge lends them in runs (StoragePairBatches); 0 where
  // next() must take the next step. Lent like next()'s.
  size_t next_pairs(std::span<KeyValueView> out);

 private:
  MergeIter merge_;
  size_t prefix_len_;
};

TableScan scan_table(const ReadSnapshot& snapshot, const PendingMap* pending, std::string_view tree,
                     const Bound& lower, const Bound& upper);
// scan_table walking backwards: the same pairs, last key first.
TableScan scan_table_reverse(const ReadSnapshot& snapshot, const PendingMap* pending,
                             std::string_view tree, const Bound& lower, const Bound& upper);

// The same scans over the write transaction's pending writes.
TableScan scan_table(const ReadSnapshot& snapshot, const PendingWrites& pending, std::string_view tree,
                     const Bound& lower, const Bound& upper);
TableScan scan_table_reverse(const ReadSnapshot& snapshot, const PendingWrites& pending,
                             std::string_view tree, const Bound& lower, const Bound& upper);

// lookup and scan_table given the pending writes by address, as the PendingMap forms take them
// (never null here). A template, so that a null literal still picks the PendingMap forms.
template <std::same_as<PendingWrites> P>
Result<std::optional<std::string>> lookup(const ReadSnapshot& snapshot, const P* pending,
                                          std::string_view store_key) {
  return lookup(snapshot, *pending, store_key);
}
template <std::same_as<PendingWrites> P>
TableScan scan_table(const ReadSnapshot& snapshot, const P* pending, std::string_view tree,
                     const Bound& lower, const Bound& upper) {
  return scan_table(snapshot, *pending, tree, lower, upper);
}

static_assert(StoragePairBatches<TableScan>);

}  // namespace vuqra
