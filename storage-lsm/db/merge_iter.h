// MergeIter: the k-way merge of key-ordered sources (pending writes, memtables, sorted tables)
// behind every range read, compaction and backup, ascending or (for backward scans) descending.
// Sources are given newest first; of equal keys the newest wins and older versions are dropped;
// tombstones are dropped after they have hidden what they shadow. A source's error is reported by the call after the one that returned the
// entry being assembled when it was met, and ends the merge.
// Entries are lent: the views next() gives are valid until the next call (sources lend too, and a
// source is only advanced past an entry once that entry's views are no longer handed out).
// Thread-safety: one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/storage.h"
#include "storage-lsm/table/lsm_value.h"

namespace vuqra {

// One input of a merge: entries in strictly ascending key order, or strictly descending for a
// descending merge.
class MergeSource {
 public:
  virtual ~MergeSource() = default;
  // The next entry (views valid until the next call), nullopt at the end, or an error after
  // which the source is not asked again.
  virtual std::optional<Result<LsmEntryView>> next() = 0;
  // Optional: the live entries that follow next()'s last one, as SstCursor::next_run gives them
  // (keys below `below` when it is set; 0 where next() must take the next step). The entry
  // next() lent stays valid, unless `read_on`: the caller then holds no view of the source, which
  // may read on past what it holds. A source that lends no runs gives 0.
  virtual size_t next_run(std::span<KeyValueView> /*out*/,
                          std::optional<std::string_view> /*below*/, bool /*read_on*/) {
    return 0;
  }
};

// A merge source over any cursor type with the same next().
template <typename Cursor>
class CursorSource final : public MergeSource {
 public:
  explicit CursorSource(Cursor cursor) : cursor_(std::move(cursor)) {}
  std::optional<Result<LsmEntryView>> next() override { return cursor_.next(); }
  size_t next_run(std::span<KeyValueView> out, std::optional<std::string_view> below,
                  bool read_on) override {
    if constexpr (requires { cursor_.next_run(out, below, read_on); }) {
      return cursor_.next_run(out, below, read_on);
    } else {
      return 0;
    }
  }

 private:
  Cursor cursor_;
};

// A merged entry; tombstones never surface.
using MergedEntry = KeyValueView;

class MergeIter {
 public:
  enum class Order { kAscending, kDescending };

  // Reads the first entry of every source, in index order (index 0 is the newest).
  explicit MergeIter(std::vector<std::unique_ptr<MergeSource>> sources,
                     Order order = Order::kAscending);
  MergeIter(MergeIter&&) = default;
  MergeIter& operator=(MergeIter&&) = default;

  // The next entry (views valid until the next call), nullopt at the end, or the first error
  // seen by the merge, after which every call gives the end.
  std::optional<Result<MergedEntry>> next();
  // The entries next() would give next, several at once where one source alone holds a stretch
  // of keys (ascending merges only), written to the front of `out`; how many. 0 where next()
  // must take the next step (a key several sources hold, a source's next block, an error, the
  // end). The views are valid until the next call of either.
  size_t next_pairs(std::span<MergedEntry> out);

 private:
  struct HeapItem {
    std::string_view key;
    size_t source;
  };
  // Whether `a` comes out of the heap after `b`: past it in the merge's order, or an equal key
  // of an older source.
  bool later(const HeapItem& a, const HeapItem& b) const {
    if (a.key != b.key) return descending_ ? a.key < b.key : a.key > b.key;
    return a.source > b.source;
  }
  void advance(size_t i);
  void pop_heap_front();
  // next() once one source alone is left: its entries pass straight through.
  std::optional<Result<MergedEntry>> next_of_last();

  bool descending_ = false;

  std::optional<VuqError> error_;
  std::vector<std::unique_ptr<MergeSource>> sources_;
  std::vector<std::optional<std::string_view>> parked_;  // value of the entry on the heap
  std::vector<HeapItem> heap_;  // the next key in the merge's order, then the newest source, on top
  // Sources whose current entry left the heap: advanced at the start of the next call, in the
  // order they left, once the views of that entry are no longer lent out.
  std::vector<size_t> to_advance_;
  // The one source left once every other is exhausted (the heap is then empty); null before.
  MergeSource* last_ = nullptr;
};

}  // namespace vuqra
