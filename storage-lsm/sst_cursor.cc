/*
 * Walks one sorted table forward between two bounds. The constructor picks the first block from
 * the key range and block list alone; next() then hands out entries from a buffer and refills it
 * one block at a time. Exhaustion and errors both set done_, after which next() returns nullopt.
 */
#include "storage-lsm/sst_cursor.h"

#include <algorithm>

namespace vuqra {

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
    // Finds the first block that starts above the bound and steps back one, since the bound may
    // fall inside the block before it. With first keys b, f, m and lower bound h, the search stops
    // at m (2) and reading starts at f (1).
    const auto after =
        std::upper_bound(t.blocks.begin(), t.blocks.end(), std::string_view(*lo),
                         [](std::string_view k, const Block& b) { return k < b.first_key; });
    next_block_ = after == t.blocks.begin() ? 0 : static_cast<size_t>(after - t.blocks.begin() - 1);
  }
}

std::optional<Result<LsmEntryView>> SstCursor::next() {
  while (!done_) {
    if (buffered_next_ < buffer_.size()) {
      const LsmEntryView& e = buffer_[buffered_next_++];
      if (!admits_as_upper(upper_, e.key)) break;
      return Result<LsmEntryView>(e);
    }
    // A block that starts beyond the upper bound holds nothing to yield: it is not read.
    if (next_block_ == table_->blocks.size() ||
        !admits_as_upper(upper_, table_->blocks[next_block_].first_key)) {
      break;
    }
    // The buffered views point into block_, so they are dropped before it is replaced.
    buffer_.clear();
    buffered_next_ = 0;
    Result<BlockBytes> block = table_->block_bytes(next_block_);
    if (!block.ok()) {
      done_ = true;
      return Result<LsmEntryView>(std::move(block).error());
    }
    ++next_block_;
    block_ = std::move(block).value();
    std::string_view rest = block_.bytes();
    while (!rest.empty()) {
      Result<DecodedEntry> e = decode_entry(rest);
      if (!e.ok()) {
        done_ = true;
        buffer_.clear();
        return Result<LsmEntryView>(std::move(e).error());
      }
      if (admits_as_lower(lower_, e->entry.key)) buffer_.push_back(e->entry);
      rest.remove_prefix(e->length);
    }
  }
  done_ = true;
  buffer_.clear();
  return std::nullopt;
}

}  // namespace vuqra
