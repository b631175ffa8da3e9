#include "storage-lsm/sst_reverse_cursor.h"

#include <algorithm>
#include <string_view>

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
}

std::optional<Result<LsmEntryView>> SstReverseCursor::next() {
  while (true) {
    if (buffered_left_ > 0) return Result<LsmEntryView>(buffer_[--buffered_left_]);
    if (blocks_left_ == 0) break;
    const size_t i = --blocks_left_;
    // Blocks before one that starts below the lower bound hold nothing to yield.
    if (!admits_as_lower(lower_, table_->blocks[i].first_key)) blocks_left_ = 0;
    buffer_.clear();
    Result<BlockBytes> block = table_->block_bytes(i);
    if (!block.ok()) {
      blocks_left_ = 0;
      return Result<LsmEntryView>(std::move(block).error());
    }
    block_ = std::move(block).value();
    std::string_view rest = block_.bytes();
    while (!rest.empty()) {
      Result<DecodedEntry> e = decode_entry(rest);
      if (!e.ok()) {
        blocks_left_ = 0;
        buffer_.clear();
        return Result<LsmEntryView>(std::move(e).error());
      }
      if (admits_as_lower(lower_, e->entry.key) && admits_as_upper(upper_, e->entry.key)) {
        buffer_.push_back(e->entry);
      }
      rest.remove_prefix(e->length);
    }
    buffered_left_ = buffer_.size();
  }
  buffer_.clear();
  return std::nullopt;
}

}  // namespace vuqra
