#include "storage-lsm/table/sstable_handle.h"

#include <fmt/format.h>
#include <lz4.h>

#include <algorithm>
#include <limits>

#include "storage-lsm/env/crc32.h"
#include "storage-lsm/table/decoded_block.h"
#include "storage-lsm/table/sst_cursor.h"

namespace vuqra {
namespace {

constexpr uint64_t kMagicBytes = 8;
constexpr size_t kMetaCrcAt = 24;
constexpr uint64_t kBitsPerByte = 8;
// LZ4 expands no input by more than this factor, so a block whose recorded raw length is larger
// than its stored length allows is decoded into the smaller buffer (the result is short anyway).
constexpr uint64_t kMaxLz4Ratio = 255;
constexpr uint64_t kLz4Slack = 64;

uint64_t be64(std::string_view bytes, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

uint32_t be32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

bool overflows(uint64_t a, uint64_t b) { return a > std::numeric_limits<uint64_t>::max() - b; }

// Positioned reads of one table during open. The file's size is known, so no read allocates more
// than the file holds.
class TableReader {
 public:
  TableReader(File& file, uint64_t generation, uint64_t offset, uint64_t file_size)
      : file_(file), generation_(generation), offset_(offset), file_size_(file_size) {}

  // Exactly `n` bytes at table-relative position `p`.
  Result<std::string> read(uint64_t p, uint64_t n) {
    if (overflows(offset_, p) || overflows(offset_ + p, n) || offset_ + p + n > file_size_) {
      return truncated(unexpected_eof());
    }
    Result<std::string> bytes = read_exact_at(file_, offset_ + p, static_cast<size_t>(n));
    if (!bytes.ok()) return truncated(std::move(bytes).error());
    return bytes;
  }

 private:
  VuqError truncated(const VuqError& cause) const {
    return VuqError::corruption(
        fmt::format("sstable generation {} truncated: {}", generation_, cause.message()));
  }

  File& file_;
  uint64_t generation_;
  uint64_t offset_;
  uint64_t file_size_;
};

// A damaged filter cannot be probed: its bits must hold m bits, and m = 0 admits no probe.
Status check_bloom(const BloomFilter& bloom, uint64_t generation) {
  const uint64_t needed = (uint64_t{bloom.m()} + kBitsPerByte - 1) / kBitsPerByte;
  if (bloom.bits().size() < needed) {
    return VuqError::corruption(
        fmt::format("sstable generation {}: bloom filter of {} bits holds only {} bytes",
                    generation, bloom.m(), bloom.bits().size()));
  }
  if (bloom.m() == 0 && bloom.k() > 0) {
    return VuqError::corruption(fmt::format(
        "sstable generation {}: bloom filter has no bits but {} probes", generation, bloom.k()));
  }
  return ok_status();
}

}  // namespace

Result<std::shared_ptr<SstableHandle>> SstableHandle::open(StoreMapping& store, uint64_t generation,
                                                           uint64_t offset, uint64_t length) {
  const auto corrupt = [generation](std::string_view what) {
    return VuqError::corruption(fmt::format("sstable generation {}{}", generation, what));
  };
  if (length < kSstLegacyFooterBytes) return corrupt(" is too small to contain a footer");
  File& file = *store.file();
  VUQ_ASSIGN_OR_RETURN(const uint64_t file_size, file.size());
  TableReader reader(file, generation, offset, file_size);

  uint64_t footer_size = kSstLegacyFooterBytes;
  if (length >= kSstFooterBytes) {
    VUQ_ASSIGN_OR_RETURN(const std::string magic, reader.read(length - kMagicBytes, kMagicBytes));
    if (magic == kSstMagic) footer_size = kSstFooterBytes;
  }
  const bool v2 = footer_size == kSstFooterBytes;
  VUQ_ASSIGN_OR_RETURN(const std::string footer, reader.read(length - footer_size, footer_size));
  const uint64_t bloom_offset = be64(footer, 0);
  const uint64_t index_offset = be64(footer, 8);
  const uint64_t index_len = be64(footer, 16);
  if (index_offset < bloom_offset || overflows(index_offset, index_len) ||
      index_offset + index_len > length - footer_size) {
    return corrupt(" has an inconsistent footer");
  }

  VUQ_ASSIGN_OR_RETURN(const std::string meta,
                       reader.read(bloom_offset, index_offset + index_len - bloom_offset));
  if (v2 && crc32_ieee(meta) != be32(footer, kMetaCrcAt)) {
    return corrupt(": bloom/index checksum mismatch");
  }
  const std::string_view bloom_bytes =
      std::string_view(meta).substr(0, index_offset - bloom_offset);
  const std::string_view index_bytes = std::string_view(meta).substr(index_offset - bloom_offset);
  const auto decode_failed = [&](const VuqError& e) {
    return corrupt(fmt::format(": {}", e.message()));
  };

  Result<BloomFilter> bloom = BloomFilter::decode(bloom_bytes);
  if (!bloom.ok()) return decode_failed(bloom.error());
  VUQ_TRY(check_bloom(*bloom, generation));

  auto handle = std::make_shared<SstableHandle>(SstableHandle{
      .entry_count = std::nullopt,
      .bloom = std::move(bloom).value(),
      .blocks = {},
      .block_keys = {},
      .raw_before = {},
      .min_key = {},
      .max_key = {},
      .file = store.file(),
      .mmap = nullptr,
      .offset = offset,
      .length = length,
      .generation = generation,
      .cache = BlockCacheTable(store.block_cache()),
  });
  if (v2) {
    Result<IndexV2> index = IndexV2::decode(index_bytes);
    if (!index.ok()) return decode_failed(index.error());
    handle->entry_count = index->entry_count;
    handle->min_key = std::move(index->min_key);
    handle->max_key = std::move(index->max_key);
    handle->blocks.reserve(index->blocks.size());
    for (BlockMeta& meta_of_block : index->blocks) {
      handle->blocks.push_back(Block{.first_key = std::move(meta_of_block.first_key),
                                     .crc = meta_of_block.crc,
                                     .offset = meta_of_block.offset,
                                     .stored_len = meta_of_block.stored_len,
                                     .raw_len = meta_of_block.raw_len,
                                     .compressed = meta_of_block.compressed});
    }
  } else {
    Result<LegacyIndex> index = LegacyIndex::decode(index_bytes);
    if (!index.ok()) return decode_failed(index.error());
    handle->min_key = std::move(index->min_key);
    handle->max_key = std::move(index->max_key);
    handle->blocks = legacy_blocks(std::move(index->entries), bloom_offset);
  }
  if (!handle->blocks.empty()) {
    const Block& last = handle->blocks.back();
    if (overflows(last.offset, last.stored_len) || last.offset + last.stored_len > bloom_offset) {
      return corrupt(": block index points past the data section");
    }
  }
  handle->index_blocks();
  VUQ_ASSIGN_OR_RETURN(handle->mmap, store.covering(offset + length));
  return handle;
}

void SstableHandle::index_blocks() {
  block_keys = BlockKeyIndex(blocks);
  raw_before.assign(1, 0);
  raw_before.reserve(blocks.size() + 1);
  for (const Block& b : blocks) raw_before.push_back(raw_before.back() + b.raw_len);
}

bool SstableHandle::range_fits_cache(size_t first, size_t end) const {
  const BlockCache* const shared = cache.cache();
  // A handle put together without its sums is read as if its ranges were long.
  if (shared == nullptr || raw_before.size() != blocks.size() + 1 || first >= end ||
      end > blocks.size()) {
    return false;
  }
  return raw_before[end] - raw_before[first] <= shared->budget() / 4 * kWholeScanQuarters;
}

size_t SstableHandle::block_for(std::string_view key) const {
  size_t at_or_below = 0;
  if (block_keys.size() == blocks.size()) {
    at_or_below = block_keys.count_at_or_below(key);
  } else {  // a handle put together without its search index
    at_or_below = static_cast<size_t>(
        std::upper_bound(blocks.begin(), blocks.end(), key,
                         [](std::string_view k, const Block& b) { return k < b.first_key; }) -
        blocks.begin());
  }
  return at_or_below == 0 ? blocks.size() : at_or_below - 1;
}

Result<BlockBytes> SstableHandle::block_bytes(size_t i) const {
  BlockBuffer raw;
  VUQ_ASSIGN_OR_RETURN(const std::string_view bytes, read_block(i, raw));
  if (!blocks[i].compressed) return BlockBytes::borrowed(bytes);
  return BlockBytes::owned(std::string(bytes));
}

Result<std::string_view> SstableHandle::read_block(size_t i, BlockBuffer& buffer) const {
  const Block& b = blocks[i];
  const std::string_view file_bytes = mmap->bytes();
  const uint64_t start = offset + b.offset;
  if (overflows(offset, b.offset) || overflows(start, b.stored_len) ||
      start + b.stored_len > file_bytes.size()) {
    return VuqError::corruption(
        fmt::format("sstable generation {} block {} lies past the end of the file", generation, i));
  }
  const std::string_view stored = file_bytes.substr(start, b.stored_len);
  if (b.crc && crc32_ieee(stored) != *b.crc) {
    return VuqError::corruption(
        fmt::format("sstable generation {} block {}: checksum mismatch", generation, i));
  }
  if (!b.compressed) return stored;

  const auto lz4_failed = [&](std::string_view why) {
    return VuqError::corruption(
        fmt::format("sstable generation {} block {}: {}", generation, i, why));
  };
  constexpr uint64_t kLz4Limit = static_cast<uint64_t>(std::numeric_limits<int>::max());
  if (stored.size() > kLz4Limit) return lz4_failed("compressed block too large to decode");
  const uint64_t capacity =
      std::min({b.raw_len, stored.size() * kMaxLz4Ratio + kLz4Slack, kLz4Limit});
  char* const raw = buffer.reserve(static_cast<size_t>(capacity));
  const int produced = LZ4_decompress_safe(stored.data(), raw,
                                           static_cast<int>(stored.size()),
                                           static_cast<int>(capacity));
  if (produced < 0) return lz4_failed("malformed LZ4 block");
  return std::string_view(raw, static_cast<size_t>(produced));
}

void SstableHandle::prefetch_block(size_t i) const {
  if (i >= blocks.size()) return;
  const Block& b = blocks[i];
  const std::string_view file_bytes = mmap->bytes();
  const uint64_t start = offset + b.offset;
  if (overflows(offset, b.offset) || overflows(start, b.stored_len) ||
      start + b.stored_len > file_bytes.size()) {
    return;
  }
  constexpr size_t kLine = 64;
  const char* const p = file_bytes.data() + start;
  for (uint64_t at = 0; at < b.stored_len; at += kLine) __builtin_prefetch(p + at);
}

Result<std::shared_ptr<const DecodedBlock>> SstableHandle::decoded_block(
    size_t i, BlockFill fill, std::shared_ptr<DecodedBlock>* spare) const {
  BlockCache* const shared = cache.cache();
  const uint64_t at = blocks[i].offset;
  // A long scan past the blocks it may keep decodes each block afresh, even one the cache holds:
  // decompressing into the scan's own hot buffer takes less time than reading a kept block back
  // from main memory, where it lies apart from the blocks before and after it.
  if (shared == nullptr || fill == BlockFill::kSkip) return load_block(i, false, spare);
  // A block read for the first time is not looked for: it is rarely there, and the record is far
  // cheaper to ask than the cache.
  if (!shared->seen_before(cache.id(), at)) return load_block(i, false, spare);
  if (std::shared_ptr<const DecodedBlock> hit = shared->find(cache.id(), at)) return hit;
  return load_block(i, true, spare);
}

Result<std::shared_ptr<const DecodedBlock>> SstableHandle::load_block(
    size_t i, bool keep, std::shared_ptr<DecodedBlock>* spare) const {
  std::shared_ptr<DecodedBlock> block;
  if (!keep && spare != nullptr && *spare != nullptr && spare->use_count() == 1) {
    block = *spare;
  } else {
    block = std::make_shared<DecodedBlock>();
  }
  block->bytes = BlockBytes();
  VUQ_ASSIGN_OR_RETURN(const std::string_view bytes, read_block(i, block->buffer));
  VUQ_TRY(decode_entries(bytes, *block));
  // Only a block checked and decoded whole reaches the cache. It is a fresh one, so its
  // buffers are at their exact sizes, as the cache charges them, once the starts are trimmed to
  // their count: the bytes are at the block's recorded length.
  if (keep) {
    block->entries.trim();
    cache.cache()->insert(cache.id(), blocks[i].offset, block);
  } else if (spare != nullptr) {
    *spare = block;
  }
  return std::shared_ptr<const DecodedBlock>(std::move(block));
}

Result<std::optional<LsmValue>> SstableHandle::get(std::string_view key) const {
  if (blocks.empty() || key < min_key || key > max_key) return std::optional<LsmValue>();
  const size_t i = block_for(key);
  if (i == blocks.size()) return std::optional<LsmValue>();
  // The Bloom filter is asked only before a block is read: a kept block answers at once, and
  // holds the key exactly when the filter's answer would have led to reading it.
  BlockCache* const shared = cache.cache();
  Result<std::shared_ptr<const DecodedBlock>> block = std::shared_ptr<const DecodedBlock>();
  // A block read for the first time is not looked for (see decoded_block); until it is kept it
  // is walked only as far as the key, as it is without a cache.
  const bool seen = shared != nullptr && shared->seen_before(cache.id(), blocks[i].offset);
  if (seen) block = shared->find(cache.id(), blocks[i].offset);
  if (*block == nullptr) {
    if (!bloom.might_contain(key)) return std::optional<LsmValue>();
    if (!seen) return get_walking(i, key);
    block = load_block(i, true, nullptr);
  }
  // A damaged block is walked entry by entry, so that the lookup meets (or stops before) the
  // damage exactly where it always has.
  if (!block.ok()) return get_walking(i, key);
  const BlockEntries& entries = (*block)->entries;
  if ((*block)->ascending) {
    size_t lo = 0;
    size_t n = entries.size();
    while (n > 0) {  // the first entry whose key is not below `key`
      const size_t half = n / 2;
      if (entries.key(lo + half) < key) {
        lo += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
    if (lo < entries.size() && entries.key(lo) == key) {
      return std::optional<LsmValue>(to_lsm_value(entries[lo]));
    }
    return std::optional<LsmValue>();
  }
  for (size_t at = 0; at < entries.size(); ++at) {
    const std::string_view k = entries.key(at);
    if (k == key) return std::optional<LsmValue>(to_lsm_value(entries[at]));
    if (k > key) break;
  }
  return std::optional<LsmValue>();
}

Result<std::optional<LsmValue>> SstableHandle::get_walking(size_t i, std::string_view key) const {
  // One buffer per thread: a lookup's block is read, walked and done with before it returns.
  thread_local BlockBuffer buffer;
  VUQ_ASSIGN_OR_RETURN(const std::string_view bytes, read_block(i, buffer));
  for (size_t at = 0; at < bytes.size();) {
    const size_t entry_length = intact_entry_length(bytes, at);
    if (entry_length == 0) return decode_entry(bytes.substr(at)).error();
    const std::string_view k = intact_entry_key(bytes, at);
    if (k == key) {
      VUQ_ASSIGN_OR_RETURN(const DecodedEntry e, decode_entry(bytes.substr(at)));
      return std::optional<LsmValue>(to_lsm_value(e.entry));
    }
    if (k > key) break;
    at += entry_length;
  }
  return std::optional<LsmValue>();
}

SstCursor SstableHandle::cursor(std::shared_ptr<const SstableHandle> table, Bound lower,
                                Bound upper) {
  return SstCursor(std::move(table), std::move(lower), std::move(upper));
}

Result<SstVerifyCounts> SstableHandle::verify() const {
  SstVerifyCounts counts;
  BlockBuffer buffer;
  for (size_t i = 0; i < blocks.size(); ++i) {
    VUQ_ASSIGN_OR_RETURN(std::string_view rest, read_block(i, buffer));
    while (!rest.empty()) {
      VUQ_ASSIGN_OR_RETURN(const DecodedEntry e, decode_entry(rest));
      rest.remove_prefix(e.length);
      ++counts.entries;
    }
    ++(blocks[i].crc ? counts.blocks_verified : counts.legacy_blocks_unchecked);
  }
  if (entry_count && *entry_count != counts.entries) {
    return VuqError::corruption(
        fmt::format("sstable generation {}: index records {} entries but the blocks hold {}",
                    generation, *entry_count, counts.entries));
  }
  return counts;
}

}  // namespace vuqra
