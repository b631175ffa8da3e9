// Manifest: the record the current header slot points to, naming the live sorted tables and where
// the write-ahead log starts. Stored in the record encoding (little-endian, no header):
//
//   OFFSET  SIZE  FIELD
//   0       8     next_sstable_id  u64
//   8       8     count of sstables u64
//   16      24*n  per table: generation u64, offset u64, length u64
//   16+24n  8     wal_region_start u64
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vuqra {

struct SstableRef {
  uint64_t generation = 0;
  uint64_t offset = 0;  // file offset of the table's first byte
  uint64_t length = 0;  // byte length of the whole table, footer included

  friend bool operator==(const SstableRef&, const SstableRef&) = default;
};

struct Manifest {
  uint64_t next_sstable_id = 1;
  std::vector<SstableRef> sstables;  // ascending generation
  uint64_t wal_region_start = 0;

  // A manifest with n tables is this long.
  static constexpr uint64_t encoded_len(uint64_t tables) { return 24 + 24 * tables; }

  Result<std::string> encode() const;
  // Bytes behind the last field are ignored. Fails with Encoding and the decoder's message.
  static Result<Manifest> decode(std::string_view bytes);

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace vuqra
