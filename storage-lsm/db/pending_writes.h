// PendingWrites: the write transaction's pending writes (store key to a value, or a tombstone for
// a deletion) held as a memtable of their own. A B+-tree private to the transaction takes each
// write in place, the reads merge it like any other memtable, and the commit applies it to the
// engine's memtable in key order, leaf by leaf.
// Thread-safety: owned by one transaction; sources must be dropped before the next write.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage-lsm/db/memtable.h"
#include "storage-lsm/db/pending_source.h"

namespace vuqra {

class PendingWrites {
 public:
  // A later write of the same key replaces the earlier one.
  void put(std::string_view store_key, std::string_view value);
  void del(std::string_view store_key);
  // put of each write (no value: a deletion) whose store keys ascend strictly, placed leaf by
  // leaf instead of one descent per key.
  void apply(std::span<const BTreeWrite> writes);

  uint64_t entries() const { return run_.entries(); }
  // As Memtable::find: nullopt when no write names the key.
  std::optional<std::optional<std::string_view>> find(std::string_view store_key) const {
    return run_.find(store_key);
  }
  const Memtable& run() const { return run_; }

  // Equal when both hold the same keys with the same values and deletions.
  friend bool operator==(const PendingWrites& writes, const PendingMap& map);

 private:
  Memtable run_;
};

}  // namespace vuqra
