// SstCursor: a forward cursor over the entries of one sorted table between two bounds, tombstones
// included. It takes one decoded block at a time (the whole block is checked before any of its
// entries is handed out), from the table's block cache when it holds it, and keeps the table,
// and so its mapping, alive. A cursor whose blocks fit the share of the cache one scan may fill
// may keep every block it reads; another only its first kCursorKeptBlocks, and decodes later ones
// afresh without asking the cache, so that one long scan does not push out what short reads
// share. Blocks outside the bounds are not read: a cursor whose bounds miss the table's key range,
// and every block that starts beyond the upper bound, cost no read (damage there shows in reads
// that reach it and in verify).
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
#include "storage-lsm/table/decoded_block.h"
#include "storage-lsm/table/lsm_value.h"
#include "storage-lsm/table/sstable_handle.h"

namespace vuqra {

inline constexpr size_t kCursorKeptBlocks = 64;
// Entries a cursor reads out of its block at a time.
inline constexpr size_t kCursorBatchEntries = 16;

// BlockFill for a cursor's `read`-th block read (counted from 0); `whole`: the cursor's blocks
// fit the cache (SstableHandle::range_fits_cache).
inline BlockFill cursor_fill(size_t read, bool whole) {
  return whole || read < kCursorKeptBlocks ? BlockFill::kKeep : BlockFill::kSkip;
}

class SstCursor {
 public:
  // An exhausted cursor.
  SstCursor() = default;
  SstCursor(std::shared_ptr<const SstableHandle> table, Bound lower, Bound upper);

  // The next entry, nullopt at the end, or an error after which the cursor is finished. The
  // views are valid until the next call or until the cursor is destroyed.
  std::optional<Result<LsmEntryView>> next();

  // The live entries (tombstones passed over) that follow in the block at hand, up to
  // out.size() and, when `below` is set, only keys below it, written to the front of `out`;
  // how many. 0 once the block at hand has nothing more to give (next() then goes on, and gives
  // the end or an error). Entries next() lent stay valid; the views of both are valid until the
  // next call of either. With `read_on` (for a caller that holds none of the cursor's earlier
  // views), a call that meets the block at hand exhausted before giving anything reads the next
  // block first, and gives its entries: a long scan then takes a whole block per call. The
  // next block's error is left for next() to give, where it would have given it anyway.
  size_t next_run(std::span<KeyValueView> out, std::optional<std::string_view> below,
                  bool read_on = false);

 private:
  // Moves to the next block the bounds admit: false at the end, or on an error, which is then
  // kept in error_ for next() to give.
  bool read_next_block();
  // Whether the block at hand has no entry left to hand out (or there is none).
  bool block_exhausted() const {
    return view_ == views_.size() && (block_ == nullptr || entry_ == block_->entries.size());
  }

  std::shared_ptr<const SstableHandle> table_;
  Bound lower_ = Unbounded{};
  Bound upper_ = Unbounded{};
  std::shared_ptr<const DecodedBlock> block_;  // the block whose entries are handed out
  std::shared_ptr<DecodedBlock> spare_;        // reused for blocks the cache does not keep
  size_t entry_ = 0;                           // the next entry of block_ not yet in views_
  std::vector<LsmEntryView> views_;            // entries of block_ read out, handed out from view_
  size_t view_ = 0;
  bool check_lower_ = true;  // whether block_'s entries from entry_ need it
  bool check_upper_ = true;
  size_t next_block_ = 0;
  size_t blocks_read_ = 0;
  bool keep_all_ = false;  // every block read may be kept
  bool done_ = true;
  std::optional<VuqError> error_;  // met by next_run's read of a block, given by next()
};

}  // namespace vuqra
