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
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vuqra {

inline constexpr std::string_view kSstMagic = "VUQSST02";
inline constexpr uint64_t kSstFooterBytes = 40;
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

struct SstFooter {
  uint64_t bloom_offset = 0;
  uint64_t index_offset = 0;
  uint64_t index_len = 0;
  uint32_t meta_crc = 0;

  std::string encode() const;
};

}  // namespace vuqra
