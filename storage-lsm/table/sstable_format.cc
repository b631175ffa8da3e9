/*
 * Converts a sorted table's index records and footer between structs and bytes, and splits raw
 * block bytes into entries. The index records go through RecordWriter and RecordReader, where
 * field order alone gives the bytes their meaning, so encode and decode must change together. The
 * footer and the entry lengths are big-endian and handled by the small helpers here. Index entries
 * of the legacy layout are turned into the same Block values that an open version 2 table uses, so
 * block reads need no second path.
 */
#include "storage-lsm/table/sstable_format.h"

#include <fmt/format.h>

#include "core/record.h"

namespace vuqra {
namespace {

// first_key length, offset, stored_len, raw_len, compressed, crc.
constexpr size_t kMinBlockMetaBytes = 8 + 8 + 4 + 4 + 1 + 4;
// Three 8-byte fields and the 4-byte checksum come first: 3 * 8 + 4 = 28.
constexpr size_t kReservedAt = 28;
constexpr size_t kLengthBytes = 4;  // key and value lengths in an entry
// first_key length, offset.
constexpr size_t kMinLegacyEntryBytes = 8 + 8;

// Needs at least four bytes, which callers check first. The result is 64 bits wide so that adding
// header sizes to a length near 2^32 cannot wrap.
uint64_t get_be32(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < kLengthBytes; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[i]);
  return v;
}

VuqError entry_truncated() { return VuqError::corruption("sstable entry truncated"); }

// Writes the low `width` bytes of `v`, highest first: 258 with width 4 becomes 0, 0, 1, 2.
void put_be(std::string& out, uint64_t v, size_t width) {
  for (size_t i = width; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

Result<std::string> IndexV2::encode() const {
  return encode_record([&](RecordWriter& w) {
    w.put_bytes(min_key);
    w.put_bytes(max_key);
    w.put_u64(entry_count);
    w.put_count(blocks.size());
    for (const BlockMeta& b : blocks) {
      w.put_bytes(b.first_key);
      w.put_u64(b.offset);
      w.put_u32(b.stored_len);
      w.put_u32(b.raw_len);
      w.put_bool(b.compressed);
      w.put_u32(b.crc);
    }
  });
}

Result<IndexV2> IndexV2::decode(std::string_view bytes) {
  RecordReader r(bytes);
  IndexV2 index;
  VUQ_ASSIGN_OR_RETURN(index.min_key, r.read_bytes());
  VUQ_ASSIGN_OR_RETURN(index.max_key, r.read_bytes());
  VUQ_ASSIGN_OR_RETURN(index.entry_count, r.read_u64());
  VUQ_ASSIGN_OR_RETURN(index.blocks, r.read_sequence<BlockMeta>(
                                         [](RecordReader& in) -> Result<BlockMeta> {
                                           BlockMeta b;
                                           VUQ_ASSIGN_OR_RETURN(b.first_key, in.read_bytes());
                                           VUQ_ASSIGN_OR_RETURN(b.offset, in.read_u64());
                                           VUQ_ASSIGN_OR_RETURN(b.stored_len, in.read_u32());
                                           VUQ_ASSIGN_OR_RETURN(b.raw_len, in.read_u32());
                                           VUQ_ASSIGN_OR_RETURN(b.compressed, in.read_bool());
                                           VUQ_ASSIGN_OR_RETURN(b.crc, in.read_u32());
                                           return b;
                                         },
                                         kMinBlockMetaBytes));
  return index;
}

// This layout records no entry count, so a table opened from it has none for verify to compare.
Result<LegacyIndex> LegacyIndex::decode(std::string_view bytes) {
  RecordReader r(bytes);
  LegacyIndex index;
  VUQ_ASSIGN_OR_RETURN(index.min_key, r.read_bytes());
  VUQ_ASSIGN_OR_RETURN(index.max_key, r.read_bytes());
  VUQ_ASSIGN_OR_RETURN(index.entries, r.read_sequence<Entry>(
                                          [](RecordReader& in) -> Result<Entry> {
                                            Entry e;
                                            VUQ_ASSIGN_OR_RETURN(e.first_key, in.read_bytes());
                                            VUQ_ASSIGN_OR_RETURN(e.offset, in.read_u64());
                                            return e;
                                          },
                                          kMinLegacyEntryBytes));
  return index;
}

std::vector<Block> legacy_blocks(std::vector<LegacyIndex::Entry> entries, uint64_t bloom_offset) {
  std::vector<Block> blocks;
  blocks.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // Offsets 0, 100 and 250 with bloom_offset 400 give lengths 100, 150 and 150. Reading the next
    // entry is fine here, as only the first_key of earlier entries has been moved out.
    const uint64_t end = i + 1 < entries.size() ? entries[i + 1].offset : bloom_offset;
    const uint64_t len = end - entries[i].offset;  // wraps when offsets are out of order
    // Without a crc, read_block skips the checksum comparison; the raw length equals the stored
    // one because nothing is compressed.
    blocks.push_back(Block{.first_key = std::move(entries[i].first_key),
                           .crc = std::nullopt,
                           .offset = entries[i].offset,
                           .stored_len = len,
                           .raw_len = len,
                           .compressed = false});
  }
  return blocks;
}

// Each length is checked against the bytes left before anything behind it is touched. Empty input
// counts as truncated, so a caller walking a block must stop at its end.
Result<DecodedEntry> decode_entry(std::string_view rest) {
  const uint64_t r = rest.size();
  if (r < kLengthBytes) return entry_truncated();
  const uint64_t key_len = get_be32(rest);
  // Equality fails too, since the tag byte must follow the key: a 2-byte key needs at least 7
  // bytes.
  if (r <= key_len + kLengthBytes) return entry_truncated();
  const std::string_view key = rest.substr(kLengthBytes, key_len);
  const uint8_t tag = static_cast<uint8_t>(rest[kLengthBytes + key_len]);
  const uint64_t head = key_len + kLengthBytes + 1;
  if (tag == kEntryTombstone) {
    // A tombstone ends right after its tag, so the head is its whole length.
    return DecodedEntry{.entry = {.key = key, .value = std::nullopt}, .length = head};
  }
  if (tag != kEntryValue) {
    return VuqError::corruption(fmt::format("unknown sstable entry tag {}", tag));
  }
  if (r < head + kLengthBytes) return entry_truncated();
  const uint64_t value_len = get_be32(rest.substr(head));
  if (r < head + kLengthBytes + value_len) return entry_truncated();
  // An empty value is a present view of length 0, distinct from a tombstone's nullopt. Key "ab"
  // with a 3-byte value takes 7 + 4 + 3 = 14 bytes.
  return DecodedEntry{.entry = {.key = key, .value = rest.substr(head + kLengthBytes, value_len)},
                      .length = head + kLengthBytes + value_len};
}

LsmValue to_lsm_value(const LsmEntryView& entry) {
  return entry.value ? LsmValue::of(std::string(*entry.value)) : LsmValue::tombstone();
}

std::string SstFooter::encode() const {
  std::string out;
  out.reserve(kSstFooterBytes);
  put_be(out, bloom_offset, 8);
  put_be(out, index_offset, 8);
  put_be(out, index_len, 8);
  put_be(out, meta_crc, 4);
  // Fills the reserved bytes 28 to 31 with zeros, which puts the magic at 32 and ends the footer
  // at 40, where open looks for it in the table's last 8 bytes.
  out.resize(kReservedAt + 4, '\0');
  out += kSstMagic;
  return out;
}

}  // namespace vuqra
