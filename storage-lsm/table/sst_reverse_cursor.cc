#include "storage-lsm/table/sst_reverse_cursor.h"

#include <algorithm>
#include <string_view>

#include "storage-lsm/table/sst_cursor.h"

namespace vuqra {

SstReverseCursor::SstReverseCursor(std::shared_ptr<const SstableHandle> table, Bound lower,
                                   Bound upper)
    : table_(std::move(table)), lower_(std::move(lower)), upper_(std::move(upper)) {
  const SstableHandle& t = *table_;
  // A cursor whose bounds miss the table's key range reads no block.
  if (t.blocks.empty() || bounds_empty(lower_, upper_) || !admits_as_upper(upper_, t.min_key) ||
      !admits_as_lower(lower_, t.max_key)) {
    return;
  }
  // The blocks that start at a key the upper bound admits; the last of them is read first.
  const auto first_refused =
      std::partition_point(t.blocks.begin(), t.blocks.end(),
                           [&](const Block& b) { return admits_as_upper(upper_, b.first_key); });
  blocks_left_ = static_cast<size_t>(first_refused - t.blocks.begin());
  const std::string* lo = bound_key(lower_);
  size_t first = 0;
  if (lo != nullptr) {
    const size_t holding = t.block_for(*lo);
    first = holding == t.blocks.size() ? 0 : holding;
  }
  keep_all_ = t.range_fits_cache(first, blocks_left_);
}

std::optional<Result<LsmEntryView>> SstReverseCursor::next() {
  while (true) {
    while (views_left_ > 0 || entries_left_ > 0) {
      if (views_left_ == 0) {  // the next batch, read in stored order and handed out backwards
        const size_t from = entries_left_ - std::min(entries_left_, kCursorBatchEntries);
        block_->entries.read_range(from, entries_left_, views_);
        entries_left_ = from;
        views_left_ = views_.size();
      }
      const LsmEntryView& e = views_[--views_left_];
      if (admits_as_lower(lower_, e.key) && admits_as_upper(upper_, e.key)) {
        return Result<LsmEntryView>(e);
      }
    }
    if (blocks_left_ == 0) break;
    const size_t i = --blocks_left_;
    // Blocks before one that starts below the lower bound hold nothing to yield.
    if (!admits_as_lower(lower_, table_->blocks[i].first_key)) blocks_left_ = 0;
    block_.reset();
    Result<std::shared_ptr<const DecodedBlock>> block =
        table_->decoded_block(i, cursor_fill(blocks_read_++, keep_all_), &spare_);
    if (!block.ok()) {
      blocks_left_ = 0;
      return Result<LsmEntryView>(std::move(block).error());
    }
    block_ = std::move(block).value();
    entries_left_ = block_->entries.size();
    // In ascending keys, the entries the upper bound refuses are the last ones: they are
    // skipped without being read out.
    if (block_->ascending) {
      const BlockEntries& entries = block_->entries;
      size_t lo = 0;
      size_t n = entries.size();
      while (n > 0) {  // the first entry the upper bound refuses
        const size_t half = n / 2;
        if (admits_as_upper(upper_, entries.key(lo + half))) {
          lo += half + 1;
          n -= half + 1;
        } else {
          n = half;
        }
      }
      entries_left_ = lo;
    }
  }
  block_.reset();
  return std::nullopt;
}

}  // namespace vuqra
