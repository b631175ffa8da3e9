// The stored records of a sorted table (format version 2) besides its blocks and Bloom filter:
// the block index (IndexV2 with one BlockMeta per block, record encoding, little-endian) and the
// 40-byte footer (big-endian).
//
//   Table (offsets relative to its first byte)   Footer
//   OFFSET          CONTENT                        OFFSET  SIZE  FIELD
//   0               data blocks                    0       8     bloom_offset
//   bloom_offset    Bloom filter record            8       8     index_offset
//   index_offset    IndexV2 record                 16      8     index_len
//   length - 40     footer                         24      4     meta_crc: CRC-32 of Bloom + index
//                                                  28      4     reserved, 0
//                                                  32      8     magic "VUQSST02"
//
//   Entry in a raw block: key length u32 BE, key, tag u8 (0 tombstone, 1 value),
//                         value only: value length u32 BE, value.
//
// Tables of the legacy layout (read, never written) end in a 24-byte footer (bloom_offset,
// index_offset, index_len, u64 BE; no checksum, no magic), hold a LegacyIndex (min_key, max_key,
// then per block its first key and table-relative offset) and uncompressed blocks without CRCs;
// block i runs to the next block's offset, the last one to bloom_offset.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage-lsm/table/lsm_value.h"

namespace vuqra {

inline constexpr std::string_view kSstMagic = "VUQSST02";
inline constexpr uint64_t kSstFooterBytes = 40;
inline constexpr uint64_t kSstLegacyFooterBytes = 24;
inline constexpr uint8_t kEntryTombstone = 0;
inline constexpr uint8_t kEntryValue = 1;

struct BlockMeta {
  std::string first_key;
  uint64_t offset = 0;  // table-relative offset of the stored block
  uint32_t stored_len = 0;
  uint32_t raw_len = 0;
  bool compressed = false;
  uint32_t crc = 0;  // CRC-32 of the stored bytes

  friend bool operator==(const BlockMeta&, const BlockMeta&) = default;
};

struct IndexV2 {
  std::string min_key;  // empty when the table has no entries
  std::string max_key;
  uint64_t entry_count = 0;
  std::vector<BlockMeta> blocks;

  Result<std::string> encode() const;
  static Result<IndexV2> decode(std::string_view bytes);

  friend bool operator==(const IndexV2&, const IndexV2&) = default;
};

// One block of an open table, from a BlockMeta or a LegacyIndex entry.
struct Block {
  std::string first_key;
  std::optional<uint32_t> crc;  // absent for tables of the legacy layout
  uint64_t offset = 0;          // table-relative
  uint64_t stored_len = 0;
  uint64_t raw_len = 0;
  bool compressed = false;

  friend bool operator==(const Block&, const Block&) = default;
};

struct LegacyIndex {
  struct Entry {
    std::string first_key;
    uint64_t offset = 0;  // table-relative
  };
  std::string min_key;
  std::string max_key;
  std::vector<Entry> entries;

  static Result<LegacyIndex> decode(std::string_view bytes);
};

// The blocks of a legacy table: each runs to the next one's offset, the last to bloom_offset.
// Lengths wrap around when offsets are out of order; reading such a block then fails its bounds
// check.
std::vector<Block> legacy_blocks(std::vector<LegacyIndex::Entry> entries, uint64_t bloom_offset);

// One entry decoded in place; the views point into the block.
struct DecodedEntry {
  LsmEntryView entry;
  size_t length = 0;  // bytes the entry takes in the block
};

// Decodes the entry at the start of `rest` (the bytes from the entry to the block's end).
// Corruption "sstable entry truncated" or "unknown sstable entry tag {}".
Result<DecodedEntry> decode_entry(std::string_view rest);

// The value or tombstone of a decoded entry, copied.
LsmValue to_lsm_value(const LsmEntryView& entry);

struct SstFooter {
  uint64_t bloom_offset = 0;
  uint64_t index_offset = 0;
  uint64_t index_len = 0;
  uint32_t meta_crc = 0;

  std::string encode() const;
};

}  // namespace vuqra
