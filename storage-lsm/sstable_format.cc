/*
 * Turns a table's block index and footer into their stored bytes, and reads the index back. The
 * index goes through the record writer and reader, while the footer is laid out by hand with
 * put_be. IndexV2::encode and decode must handle the same fields in the same order and widths,
 * since decode tells them apart only by position.
 */
#include "storage-lsm/sstable_format.h"

#include "core/record.h"

namespace vuqra {
namespace {

// first_key length, offset, stored_len, raw_len, compressed, crc.
constexpr size_t kMinBlockMetaBytes = 8 + 8 + 4 + 4 + 1 + 4;
constexpr size_t kReservedAt = 28;

// Appends the low width bytes of v, highest first: 0x0102 with width 4 gives 00 00 01 02. Testing
// i-- > 0 lets the unsigned index reach 0 without wrapping inside the body.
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

std::string SstFooter::encode() const {
  std::string out;
  out.reserve(kSstFooterBytes);
  put_be(out, bloom_offset, 8);
  put_be(out, index_offset, 8);
  put_be(out, index_len, 8);
  put_be(out, meta_crc, 4);
  // The four fields above fill bytes 0 to 27. Growing to 32 zeroes the reserved word, so the magic
  // starts at 32 and the footer comes to exactly 40 bytes.
  out.resize(kReservedAt + 4, '\0');
  out += kSstMagic;
  return out;
}

}  // namespace vuqra
