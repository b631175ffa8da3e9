// SstReverseCursor: a backward cursor over the entries of one sorted table between two bounds,
// tombstones included, last key first. Like SstCursor it decodes one block at a time (checking
// the whole block before lending any of its entries) and keeps the table alive; it starts at the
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
#include "storage-lsm/lsm_value.h"
#include "storage-lsm/sstable_handle.h"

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
  BlockBytes block_;                  // the block the buffered views point into
  std::vector<LsmEntryView> buffer_;  // its entries between the bounds, ascending
  size_t buffered_left_ = 0;          // entries of buffer_ not yet handed out (from the back)
  size_t blocks_left_ = 0;            // blocks [0, blocks_left_) may still be read
};

}  // namespace vuqra
