// SstableHandle: one sorted table of the store file, open and immutable, with its Bloom filter,
// block list and key range in memory and its blocks read through a read-only mapping of the file.
// Shared by reference count between the engine state and every snapshot that holds it.
// Thread-safety: immutable after it is built; any number of threads may read it. open() reads
// through the shared file and runs before the store is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/storage.h"
#include "storage-lsm/env/file.h"
#include "storage-lsm/table/block_cache.h"
#include "storage-lsm/table/block_key_index.h"
#include "storage-lsm/table/bloom_filter.h"
#include "storage-lsm/table/lsm_value.h"
#include "storage-lsm/table/sstable_format.h"
#include "storage-lsm/table/store_mapping.h"

namespace vuqra {

class SstCursor;
struct DecodedBlock;

// What a legacy table, which records no entry count, is assumed to hold per block.
inline constexpr uint64_t kLegacyEntriesPerBlock = 16;

// The raw entry bytes of one block: borrowed from the mapping (uncompressed blocks) or owned.
class BlockBytes {
 public:
  static BlockBytes borrowed(std::string_view bytes) { return BlockBytes(bytes, nullptr); }
  static BlockBytes owned(std::string bytes) {
    return BlockBytes({}, std::make_unique<std::string>(std::move(bytes)));
  }
  BlockBytes() = default;
  BlockBytes(BlockBytes&&) noexcept = default;
  BlockBytes& operator=(BlockBytes&&) noexcept = default;

  // Valid while the table's mapping lives and, when owned, until this object (or the one it is
  // moved into) is destroyed or assigned.
  std::string_view bytes() const { return owned_ ? std::string_view(*owned_) : borrowed_; }
  // The bytes this object holds itself (none when borrowed).
  size_t owned_size() const { return owned_ ? owned_->capacity() : 0; }

 private:
  BlockBytes(std::string_view borrowed, std::unique_ptr<std::string> owned)
      : borrowed_(borrowed), owned_(std::move(owned)) {}
  std::string_view borrowed_;
  std::unique_ptr<std::string> owned_;  // on the heap, so that views survive a move
};

// A growable buffer for decompressed blocks, reused across blocks; its bytes are not zeroed.
class BlockBuffer {
 public:
  // At least `n` writable bytes; earlier contents are lost when it grows.
  char* reserve(size_t n) {
    if (capacity_ < n) {
      data_ = std::make_unique_for_overwrite<char[]>(n);
      capacity_ = n;
    }
    return data_.get();
  }
  size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

// What an integrity pass over one table counted.
struct SstVerifyCounts {
  uint64_t blocks_verified = 0;          // blocks whose CRC was checked
  uint64_t legacy_blocks_unchecked = 0;  // legacy blocks, which carry no CRC
  uint64_t entries = 0;

  friend bool operator==(const SstVerifyCounts&, const SstVerifyCounts&) = default;
};

// Whether a block read on a cache miss is kept in the cache: a long scan keeps only its first
// blocks, so that it does not push out what short reads keep using. A block read with kSkip is
// decoded afresh even when the cache holds it (see SstableHandle::decoded_block).
enum class BlockFill { kKeep, kSkip };

struct SstableHandle {
  std::optional<uint64_t> entry_count;  // absent for tables of the legacy layout
  BloomFilter bloom;
  std::vector<Block> blocks;
  BlockKeyIndex block_keys;  // the blocks' first keys, for the search of lookups and seeks
  // raw_before[i]: the decompressed bytes of blocks [0, i), one more than there are blocks.
  std::vector<uint64_t> raw_before;
  std::string min_key;
  std::string max_key;
  std::shared_ptr<File> file;
  std::shared_ptr<const Mapping> mmap;
  uint64_t offset = 0;  // absolute file offset of the table's first byte
  uint64_t length = 0;
  uint64_t generation = 0;
  BlockCacheTable cache;  // no cache unless the store mapping it was opened through has one

  // Opens the table of `length` bytes at `offset` of the store file (version 2 or legacy),
  // reading its footer, Bloom filter and index through positioned reads; Corruption or Backend.
  static Result<std::shared_ptr<SstableHandle>> open(StoreMapping& store, uint64_t generation,
                                                     uint64_t offset, uint64_t length);

  // The raw entry bytes of block `i` (below blocks.size()), bounds and CRC checked; always read
  // from the mapping, never from the cache.
  Result<BlockBytes> block_bytes(size_t i) const;
  // Derives block_keys and raw_before from blocks, once they are all in.
  void index_blocks();
  // Whether blocks [first, end), decoded, fit the share of the cache budget one scan may fill:
  // a cursor over such a range keeps every block it reads, so that a scan run again is served
  // whole from the cache, while a longer one keeps only its first blocks.
  bool range_fits_cache(size_t first, size_t end) const;
  // The last block whose first key is at or below `key` (the one that would hold it), or
  // blocks.size() when there is none.
  size_t block_for(std::string_view key) const;
  // block_bytes, decompressing into `buffer` (the view then points into it) instead of into
  // bytes of its own.
  Result<std::string_view> read_block(size_t i, BlockBuffer& buffer) const;
  // Asks for the stored bytes of block `i` to be brought into the processor's cache, for a
  // reader that will read it next; nothing for a block past the last or outside the mapping.
  void prefetch_block(size_t i) const;
  // Block `i` decoded whole: with kKeep from the cache, or read and decoded (block_bytes' and
  // decode_block's errors) and then cached when the cache has seen the block asked for before
  // (BlockCache::seen_before); with kSkip always read and decoded. A block that is not cached is
  // decoded into `*spare` when the caller is its only holder, and is left there for the next call.
  Result<std::shared_ptr<const DecodedBlock>> decoded_block(
      size_t i, BlockFill fill, std::shared_ptr<DecodedBlock>* spare = nullptr) const;
  // The key's value or tombstone, nullopt when the table does not hold the key.
  Result<std::optional<LsmValue>> get(std::string_view key) const;
  // A forward cursor over the entries between the bounds; it keeps `table` alive.
  static SstCursor cursor(std::shared_ptr<const SstableHandle> table, Bound lower, Bound upper);
  // Reads and decodes every block (never from the cache); checks the entry count against the
  // index when it has one.
  Result<SstVerifyCounts> verify() const;

 private:
  // Reads and decodes block `i`, then caches it when `keep`.
  Result<std::shared_ptr<const DecodedBlock>> load_block(
      size_t i, bool keep, std::shared_ptr<DecodedBlock>* spare) const;
  // get's walk of block `i` straight from the mapping, stopping at the key or past it.
  Result<std::optional<LsmValue>> get_walking(size_t i, std::string_view key) const;
};

}  // namespace vuqra
