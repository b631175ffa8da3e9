#include "storage-lsm/table/sst_cursor.h"

#include <algorithm>

namespace vuqra {
namespace {
// Blocks a cursor reads before it fetches each next block ahead.
constexpr size_t kStreamingBlocks = 2;
}  // namespace

SstCursor::SstCursor(std::shared_ptr<const SstableHandle> table, Bound lower, Bound upper)
    : table_(std::move(table)), lower_(std::move(lower)), upper_(std::move(upper)) {
  const SstableHandle& t = *table_;
  const std::string* lo = bound_key(lower_);
  // A cursor whose bounds miss the table's key range reads no block.
  if (t.blocks.empty() || !admits_as_upper(upper_, t.min_key) ||
      !admits_as_lower(lower_, t.max_key)) {
    next_block_ = t.blocks.size();
    return;
  }
  done_ = false;
  if (lo != nullptr) {
    const size_t holding = t.block_for(*lo);
    next_block_ = holding == t.blocks.size() ? 0 : holding;
  }
  const std::string* hi = bound_key(upper_);
  size_t end = t.blocks.size();
  if (hi != nullptr) {
    const size_t holding = t.block_for(*hi);
    end = holding == t.blocks.size() ? 0 : holding + 1;
  }
  keep_all_ = t.range_fits_cache(next_block_, end);
}

std::optional<Result<LsmEntryView>> SstCursor::next() {
  while (!done_ && !error_) {
    if (view_ < views_.size()) {
      const LsmEntryView& e = views_[view_++];
      if (check_lower_ && !admits_as_lower(lower_, e.key)) continue;
      if (check_upper_ && !admits_as_upper(upper_, e.key)) break;
      return Result<LsmEntryView>(e);
    }
    if (block_ != nullptr && entry_ < block_->entries.size()) {
      const size_t end = std::min(entry_ + kCursorBatchEntries, block_->entries.size());
      block_->entries.read_range(entry_, end, views_);
      entry_ = end;
      view_ = 0;
      continue;
    }
    if (!read_next_block()) break;
  }
  done_ = true;
  block_.reset();
  views_.clear();
  if (error_) {
    Result<LsmEntryView> failed(std::move(*error_));
    error_.reset();
    return failed;
  }
  return std::nullopt;
}

bool SstCursor::read_next_block() {
  // A block that starts beyond the upper bound holds nothing to yield: it is not read.
  if (next_block_ == table_->blocks.size() ||
      !admits_as_upper(upper_, table_->blocks[next_block_].first_key)) {
    return false;
  }
  block_.reset();
  views_.clear();
  view_ = 0;
  Result<std::shared_ptr<const DecodedBlock>> block =
      table_->decoded_block(next_block_, cursor_fill(blocks_read_++, keep_all_), &spare_);
  if (!block.ok()) {
    error_ = std::move(block).error();
    return false;
  }
  ++next_block_;
  // A cursor that has gone on past its first block is likely to read the next one as well:
  // its bytes are fetched while this block's entries are handed out.
  if (blocks_read_ >= kStreamingBlocks) table_->prefetch_block(next_block_);
  block_ = std::move(block).value();
  entry_ = 0;
  check_lower_ = true;
  check_upper_ = true;
  // In ascending keys, everything from the first key the lower bound admits is admitted.
  if (block_->ascending) {
    const BlockEntries& entries = block_->entries;
    size_t lo = 0;
    // A whole scan's lower bound admits every block's first key: no search then.
    size_t n = entries.empty() || admits_as_lower(lower_, entries.key(0)) ? 0 : entries.size();
    while (n > 0) {  // the first entry the lower bound admits
      const size_t half = n / 2;
      if (!admits_as_lower(lower_, entries.key(lo + half))) {
        lo += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
    entry_ = lo;
    check_lower_ = false;
    // Likewise everything up to a last key the upper bound admits.
    check_upper_ = entries.empty() || !admits_as_upper(upper_, entries.key(entries.size() - 1));
  }
  return true;
}

size_t SstCursor::next_run(std::span<KeyValueView> out, std::optional<std::string_view> below,
                           bool read_on) {
  if (done_ || error_) return 0;
  // Nothing of the block at hand is lent any more: the next one may take its place.
  if (read_on && block_exhausted() && !read_next_block()) return 0;
  if (block_ == nullptr) return 0;
  size_t n = 0;
  // One entry: false where the run stops before it (left for next()), else written when live.
  const auto take = [&](const LsmEntryView& e) {
    if (check_lower_ && !admits_as_lower(lower_, e.key)) return true;
    if ((check_upper_ && !admits_as_upper(upper_, e.key)) || (below && e.key >= *below)) {
      return false;
    }
    if (e.value) out[n++] = KeyValueView{e.key, *e.value};
    return true;
  };
  while (n < out.size() && view_ < views_.size()) {
    if (!take(views_[view_])) return n;
    ++view_;
  }
  const BlockEntries& entries = block_->entries;
  LsmEntryView e;
  if (!check_lower_ && !check_upper_ && !below) {
    // The bounds admit every entry left in the block: only tombstones are passed over.
    while (n < out.size() && entry_ < entries.size()) {
      entries.read(entry_++, e);
      if (e.value) out[n++] = KeyValueView{e.key, *e.value};
    }
    return n;
  }
  while (n < out.size() && entry_ < entries.size()) {
    entries.read(entry_, e);
    if (!take(e)) return n;
    ++entry_;
  }
  return n;
}

}  // namespace vuqra
