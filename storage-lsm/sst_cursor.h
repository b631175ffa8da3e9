// SstCursor: a forward cursor over the entries of one sorted table between two bounds, tombstones
// included. It decodes one block at a time (the whole block is checked before any of its entries
// is handed out) and keeps the table, and so its mapping, alive. Blocks outside the bounds are not
// read: a cursor whose bounds miss the table's key range, and every block that starts beyond the
// upper bound, cost no read (damage there shows in reads that reach it and in verify).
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

class SstCursor {
 public:
  // An exhausted cursor.
  SstCursor() = default;
  SstCursor(std::shared_ptr<const SstableHandle> table, Bound lower, Bound upper);

  // The next entry, nullopt at the end, or an error after which the cursor is finished. The
  // views are valid until the next call or until the cursor is destroyed.
  std::optional<Result<LsmEntryView>> next();

 private:
  std::shared_ptr<const SstableHandle> table_;
  Bound lower_ = Unbounded{};
  Bound upper_ = Unbounded{};
  BlockBytes block_;                  // the block the buffered views point into
  std::vector<LsmEntryView> buffer_;  // its remaining entries at or above the lower bound
  size_t buffered_next_ = 0;
  size_t next_block_ = 0;
  bool done_ = true;
};

}  // namespace vuqra
