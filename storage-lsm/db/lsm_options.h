// LsmOptions: the tuning of the on-disk storage engine, with the values `open` uses, and how an
// open treats a log it would refuse.
// Thread-safety: a value type.
#pragma once

#include <cstdint>

namespace vuqra {

inline constexpr uint64_t kDefaultMemtableFlushBytes = 16 * 1024 * 1024;
inline constexpr uint64_t kDefaultCompactionTriggerFiles = 16;
inline constexpr uint64_t kDefaultBlockSizeBytes = 4096;
// A scan keeps a whole table that fits three quarters of the budget. A larger default would
// hold bigger tables decoded, but as memory the process keeps, so a host raises it when it wants.
inline constexpr uint64_t kDefaultBlockCacheBytes = 32 * 1024 * 1024;

struct LsmOptions {
  // Flush the active memtable into a sorted table once its size reaches this.
  uint64_t memtable_flush_bytes = kDefaultMemtableFlushBytes;
  // Compact once this many sorted tables exist.
  uint64_t compaction_trigger_files = kDefaultCompactionTriggerFiles;
  // Target size of one sorted-table block.
  uint64_t block_size_bytes = kDefaultBlockSizeBytes;
  // LZ4-compress blocks.
  bool compression = true;
  // Budget of the decoded sorted-table blocks kept for reuse by the store's readers; 0 keeps
  // none.
  uint64_t block_cache_bytes = kDefaultBlockCacheBytes;
  // Read by open alone: a log it would refuse (damage that valid frames follow, in the log or
  // behind a header slot passed over) is cut at the damage as a torn tail is, its bytes from
  // there first kept in a new file beside the store (copy_cut_bytes), and the store opens.
  bool recover = false;

  friend bool operator==(const LsmOptions&, const LsmOptions&) = default;
};

}  // namespace vuqra
