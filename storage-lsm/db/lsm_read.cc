/*
 * Answers point reads by asking one layer after another, newest to oldest, until one knows the
 * key, and range reads by lining up a source per layer in that same order for MergeIter. Each
 * public form deals with its own kind of pending writes first, then hands over to lookup_committed
 * or sources_under, which hold the order of the committed layers. An answer has two levels: an
 * outer empty optional means "not known here, look further down", an inner one means "deleted,
 * stop". TableScan works on store keys inside and cuts the tree prefix off as pairs leave.
 */
#include "storage-lsm/db/lsm_read.h"

#include "storage-lsm/db/store_key.h"
#include "storage-lsm/table/sst_cursor.h"
#include "storage-lsm/table/sst_reverse_cursor.h"

namespace vuqra {
namespace {

using Known = std::optional<std::optional<std::string_view>>;

// False when no key of [min_key, max_key] lies between the bounds.
bool overlaps(const SstableHandle& t, const Bound& lower, const Bound& upper) {
  // Comparing the two end keys needs no block read, so true is just a maybe: a table holding b and
  // f passes for bounds c to d, though its source will yield nothing. A table without blocks is
  // ruled out before its end keys are looked at.
  return !t.blocks.empty() && admits_as_upper(upper, t.min_key) &&
         admits_as_lower(lower, t.max_key);
}

// lookup_lent below the pending writes: the snapshot alone.
Result<std::optional<std::string_view>> lookup_committed(const ReadSnapshot& snapshot,
                                                         std::string_view store_key,
                                                         std::string& scratch);

// `scratch` must be the string that was given to the lookup_lent call behind `value`, since the
// address comparison below is how a table value is told from one lent by memory.
Result<std::optional<std::string>> owned(Result<std::optional<std::string_view>> value,
                                         std::string& scratch) {
  VUQ_TRY(value);
  if (!*value) return std::optional<std::string>();
  // A value read from a sorted table already sits in `scratch`: hand it over without a copy.
  if (!scratch.empty() && (*value)->data() == scratch.data()) {
    // The move leaves the view in `value` unusable, so nothing may read it after this.
    return std::optional<std::string>(std::move(scratch));
  }
  // Values lent by pending writes or a memtable are copied, as those layers keep theirs. A
  // zero-length table value also ends here, because `scratch` is then empty, and comes out as a
  // present empty string, not as absent.
  return std::optional<std::string>(std::string(**value));
}

// scan_sources with the pending writes' source first (none when null).
std::vector<std::unique_ptr<MergeSource>> sources_under(const ReadSnapshot& snapshot,
                                                        std::unique_ptr<MergeSource> pending,
                                                        const Bound& lower, const Bound& upper,
                                                        MergeIter::Order order);

}  // namespace

Result<std::optional<std::string_view>> lookup_lent(const ReadSnapshot& snapshot,
                                                    const PendingMap* pending,
                                                    std::string_view store_key,
                                                    std::string& scratch) {
  if (pending != nullptr) {
    if (const auto it = pending->find(store_key); it != pending->end()) {
      // A pending deletion must end the search here; going on to the snapshot would bring the
      // older committed value back.
      if (!it->second) return std::optional<std::string_view>();
      return std::optional<std::string_view>(*it->second);
    }
  }
  return lookup_committed(snapshot, store_key, scratch);
}

Result<std::optional<std::string_view>> lookup_lent(const ReadSnapshot& snapshot,
                                                    const PendingWrites& pending,
                                                    std::string_view store_key,
                                                    std::string& scratch) {
  // The condition tests the outer optional alone, so a pending deletion enters the branch too and
  // returns its empty inner optional.
  if (const Known v = pending.find(store_key)) return *v;
  return lookup_committed(snapshot, store_key, scratch);
}

namespace {
Result<std::optional<std::string_view>> lookup_committed(const ReadSnapshot& snapshot,
                                                         std::string_view store_key,
                                                         std::string& scratch) {
  if (const Known v = snapshot.active->find(store_key)) return *v;
  // Frozen memtables and sorted tables are stored oldest first, hence the reverse walks. With
  // "old" for a key in a table and a tombstone for it in the active memtable, the search ends
  // above and the key reads absent.
  for (auto it = snapshot.frozen.rbegin(); it != snapshot.frozen.rend(); ++it) {
    if (const Known v = (*it)->find(store_key)) return *v;
  }
  for (auto it = snapshot.sstables.rbegin(); it != snapshot.sstables.rend(); ++it) {
    // A failed read ends the lookup instead of trying older tables: this table might hold a newer
    // value or a deletion, and an older answer would then be stale.
    VUQ_ASSIGN_OR_RETURN(std::optional<LsmValue> v, (*it)->get(store_key));
    if (!v) continue;
    if (v->is_tombstone()) return std::optional<std::string_view>();
    // `v` dies with this loop step, so the bytes move to the caller's string before a view is
    // taken. Reusing the same `scratch` for another lookup can therefore invalidate the view lent
    // earlier.
    scratch = std::move(*v).take();
    return std::optional<std::string_view>(scratch);
  }
  return std::optional<std::string_view>();
}
}  // namespace

Result<std::optional<std::string>> lookup(const ReadSnapshot& snapshot, const PendingMap* pending,
                                          std::string_view store_key) {
  // The lent view may point into this local string, so the result has to own its bytes before the
  // function returns.
  std::string scratch;
  return owned(lookup_lent(snapshot, pending, store_key, scratch), scratch);
}

Result<std::optional<std::string>> lookup(const ReadSnapshot& snapshot, const PendingWrites& pending,
                                          std::string_view store_key) {
  std::string scratch;
  return owned(lookup_lent(snapshot, pending, store_key, scratch), scratch);
}

std::vector<std::unique_ptr<MergeSource>> scan_sources(const ReadSnapshot& snapshot,
                                                       const PendingMap* pending,
                                                       const Bound& lower, const Bound& upper,
                                                       MergeIter::Order order) {
  // Returning before any source is built keeps an empty range from touching a table, even a
  // damaged one.
  if (bounds_empty(lower, upper)) return {};
  std::unique_ptr<MergeSource> first;
  if (pending != nullptr) {
    if (order == MergeIter::Order::kDescending) {
      first = std::make_unique<MapReverseSource>(*pending, lower, upper);
    } else {
      first = std::make_unique<MapSource>(*pending, lower, upper);
    }
  }
  return sources_under(snapshot, std::move(first), lower, upper, order);
}

std::vector<std::unique_ptr<MergeSource>> scan_sources(const ReadSnapshot& snapshot,
                                                       const PendingWrites& pending,
                                                       const Bound& lower, const Bound& upper,
                                                       MergeIter::Order order) {
  if (bounds_empty(lower, upper)) return {};
  return sources_under(snapshot,
                       order == MergeIter::Order::kDescending
                           ? pending.run().reverse_source(lower, upper)
                           : pending.run().source(lower, upper),
                       lower, upper, order);
}

namespace {
std::vector<std::unique_ptr<MergeSource>> sources_under(const ReadSnapshot& snapshot,
                                                        std::unique_ptr<MergeSource> pending,
                                                        const Bound& lower, const Bound& upper,
                                                        MergeIter::Order order) {
  std::vector<std::unique_ptr<MergeSource>> sources;
  const bool descending = order == MergeIter::Order::kDescending;
  auto memtable_source = [&](const Memtable& m) {
    return descending ? m.reverse_source(lower, upper) : m.source(lower, upper);
  };
  // Position in the list stands for age: where several layers hold the same key, the earlier
  // source must win, so pending writes go in ahead of the active memtable.
  if (pending != nullptr) sources.push_back(std::move(pending));
  sources.push_back(memtable_source(*snapshot.active));
  for (auto it = snapshot.frozen.rbegin(); it != snapshot.frozen.rend(); ++it) {
    sources.push_back(memtable_source(**it));
  }
  for (auto it = snapshot.sstables.rbegin(); it != snapshot.sstables.rend(); ++it) {
    if (!overlaps(**it, lower, upper)) continue;
    if (descending) {
      sources.push_back(
          std::make_unique<CursorSource<SstReverseCursor>>(SstReverseCursor(*it, lower, upper)));
    } else {
      sources.push_back(
          std::make_unique<CursorSource<SstCursor>>(SstableHandle::cursor(*it, lower, upper)));
    }
  }
  return sources;
}
}  // namespace

std::optional<ScanItem> TableScan::next() {
  std::optional<Result<MergedEntry>> item = merge_.next();
  if (!item) return std::nullopt;
  // Items are built in place: a temporary would be moved and destroyed on every step.
  if (!item->ok()) return std::optional<ScanItem>(std::in_place, std::move(*item).error());
  // The prefix is cut blindly, which holds because the scan's bounds keep the merge inside one
  // tree.
  return std::optional<ScanItem>(std::in_place,
                                 KeyValueView{(*item)->key.substr(prefix_len_), (*item)->value});
}

size_t TableScan::next_pairs(std::span<KeyValueView> out) {
  const size_t n = merge_.next_pairs(out);
  for (size_t i = 0; i < n; ++i) out[i].key.remove_prefix(prefix_len_);
  return n;
}

TableScan scan_table(const ReadSnapshot& snapshot, const PendingMap* pending, std::string_view tree,
                     const Bound& lower, const Bound& upper) {
  // No tree can carry a name the length byte cannot hold: it reads as empty.
  if (!check_tree_name(tree).ok()) return TableScan(MergeIter({}), 0);
  // User-key bounds become store-key bounds here, so even an unbounded scan of tree "a" stays out
  // of tree "ab".
  const auto [lo, hi] = tree_bounds(tree, lower, upper);
  // The prefix is the length byte plus the name: for tree "ab" it is 3, and user key "c" is what
  // remains of a 4-byte store key.
  return TableScan(MergeIter(scan_sources(snapshot, pending, lo, hi)), 1 + tree.size());
}

TableScan scan_table_reverse(const ReadSnapshot& snapshot, const PendingMap* pending,
                             std::string_view tree, const Bound& lower, const Bound& upper) {
  // A name of 255 bytes passes and gives a prefix of 256; one of 256 bytes gets a scan with no
  // sources, where the prefix length 0 is never applied.
  if (!check_tree_name(tree).ok()) return TableScan(MergeIter({}), 0);
  const auto [lo, hi] = tree_bounds(tree, lower, upper);
  // The order is given twice and must agree: the sources have to yield descending keys for a
  // descending merge to interleave them correctly.
  return TableScan(MergeIter(scan_sources(snapshot, pending, lo, hi, MergeIter::Order::kDescending),
                             MergeIter::Order::kDescending),
                   1 + tree.size());
}

TableScan scan_table(const ReadSnapshot& snapshot, const PendingWrites& pending, std::string_view tree,
                     const Bound& lower, const Bound& upper) {
  if (!check_tree_name(tree).ok()) return TableScan(MergeIter({}), 0);
  const auto [lo, hi] = tree_bounds(tree, lower, upper);
  return TableScan(MergeIter(scan_sources(snapshot, pending, lo, hi)), 1 + tree.size());
}

TableScan scan_table_reverse(const ReadSnapshot& snapshot, const PendingWrites& pending,
                             std::string_view tree, const Bound& lower, const Bound& upper) {
  if (!check_tree_name(tree).ok()) return TableScan(MergeIter({}), 0);
  const auto [lo, hi] = tree_bounds(tree, lower, upper);
  return TableScan(MergeIter(scan_sources(snapshot, pending, lo, hi, MergeIter::Order::kDescending),
                             MergeIter::Order::kDescending),
                   1 + tree.size());
}

}  // namespace vuqra
