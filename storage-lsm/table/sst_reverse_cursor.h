// SstReverseCursor: a backward cursor over the entries of one sorted table between two bounds,
// tombstones included, last key first. Like SstCursor it takes one decoded block at a time
// (checking the whole block before lending any of its entries), through the table's block cache
// the same way, and keeps the table alive; it starts at the
// last block that can hold a key the upper bound admits and reads no block that ends below the
// lower bound.
// Thread-safety: one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/result.h"
#include "core/storage.h"
#include "storage-lsm/table/decoded_block.h"
#include "storage-lsm/table/lsm_value.h"
#include "storage-lsm/table/sstable_handle.h"

namespace vuqra {

class SstReverseCursor {
 public:
  // An exhausted cursor.
  SstReverseCursor() = default;
  SstReverseCursor(std::shared_ptr<const SstableHandle> table, Bound lower, Bound upper);

  // The previous entry, nullopt at the end, or an error after which the cursor is finished. The
  // views are valid until the next call or until the cursor is destroyed.
  std::optional<Result<LsmEntryView>> next();

 private:
  std::shared_ptr<const SstableHandle> table_;
  Bound lower_ = Unbounded{};
  Bound upper_ = Unbounded{};
  std::shared_ptr<const DecodedBlock> block_;  // the block whose entries are handed out
  std::shared_ptr<DecodedBlock> spare_;        // reused for blocks the cache does not keep
  size_t entries_left_ = 0;  // entries [0, entries_left_) of block_ are still to read out
  std::vector<LsmEntryView> views_;  // entries of block_ read out
  size_t views_left_ = 0;            // views_[0, views_left_) are still to consider
  size_t blocks_left_ = 0;   // blocks [0, blocks_left_) may still be read
  size_t blocks_read_ = 0;
  bool keep_all_ = false;  // every block read may be kept
};

}  // namespace vuqra
