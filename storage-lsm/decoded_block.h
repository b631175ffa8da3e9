// DecodedBlock: one sorted-table block checked, decompressed and split into its entries, the
// form cursors and point lookups read and the block cache keeps.
// Thread-safety: immutable once decoded; any number of threads may read it.
#pragma once

#include <cstddef>
#include <vector>

#include "core/result.h"
#include "storage-lsm/lsm_value.h"
#include "storage-lsm/sstable_handle.h"

namespace vuqra {

struct DecodedBlock {
  BlockBytes bytes;                   // the raw entries the views point into
  std::vector<LsmEntryView> entries;  // in stored order
  bool ascending = true;              // keys strictly ascending (an intact block's are)

  // The memory the block holds, as the cache budgets it.
  size_t charge() const {
    return sizeof(DecodedBlock) + bytes.owned_size() + entries.capacity() * sizeof(LsmEntryView);
  }
};

// Splits `bytes` into `into`, reusing its buffers; the first entry that does not decode is the
// error (decode_entry's), and `into` is then unusable.
Status decode_block(BlockBytes bytes, DecodedBlock& into);

}  // namespace vuqra
