// LsmStats and IntegrityReport: the figures the on-disk engine's `stats` and `verify_integrity`
// give about one store file.
// Thread-safety: plain value types.
#pragma once

#include <cstdint>

namespace vuqra {

struct LsmStats {
  uint64_t file_bytes = 0;
  uint64_t sstable_count = 0;
  uint64_t legacy_sstable_count = 0;  // tables with no recorded entry count and no block CRCs
  uint64_t sstable_bytes = 0;
  uint64_t sstable_entries = 0;   // a legacy table counts 16 per block
  uint64_t memtable_entries = 0;  // active and frozen memtables, tombstones included
  uint64_t memtable_bytes = 0;    // key plus value lengths; a tombstone counts its key
  uint64_t wal_bytes = 0;
  uint64_t reclaimable_bytes = 0;  // bytes no table, manifest, log frame or header uses

  friend bool operator==(const LsmStats&, const LsmStats&) = default;
};

struct IntegrityReport {
  uint64_t sstables_checked = 0;
  uint64_t blocks_verified = 0;
  uint64_t legacy_blocks_unchecked = 0;
  uint64_t entries = 0;
  uint64_t wal_records = 0;  // valid frames in the log region

  friend bool operator==(const IntegrityReport&, const IntegrityReport&) = default;
};

}  // namespace vuqra
