// BlockCache: the decoded sorted-table blocks of one store kept for reuse, so that repeated
// queries and seeks skip the checksum, the decompression and the split into entries. Blocks are
// keyed by the table (an id unique in the process, so tables of other files and stores never
// collide) and the block's offset in it; least recently used blocks leave once their charges pass
// the byte budget, and a table's blocks leave when the table's handle is destroyed (after a
// compaction, once no snapshot holds the table). Only blocks that were checked and decoded whole
// are ever inserted. A block handed out stays valid while its holder keeps it, even if evicted.
// BlockCacheTable: a table's registration with a cache; dropping it drops the table's blocks.
// Thread-safety: BlockCache is shared by any number of threads (one internal mutex);
// BlockCacheTable is owned by one table handle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vuqra {

struct DecodedBlock;

// A scan whose blocks take at most kWholeScanQuarters quarters of the budget keeps all of them,
// so that a table that fits is read again from memory; a longer scan keeps only its first
// blocks, and leaves the rest of the cache to what other reads share.
inline constexpr uint64_t kWholeScanQuarters = 3;

// What the cache holds and how it served lookups.
struct BlockCacheCounts {
  uint64_t blocks = 0;
  uint64_t bytes = 0;  // charges of the blocks held
  uint64_t hits = 0;
  uint64_t misses = 0;

  friend bool operator==(const BlockCacheCounts&, const BlockCacheCounts&) = default;
};

class BlockCache {
 public:
  explicit BlockCache(uint64_t budget_bytes);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // A fresh table id, unique in the process.
  static uint64_t new_table_id();

  // The block at `offset` of `table`, or null (counted as a miss).
  std::shared_ptr<const DecodedBlock> find(uint64_t table, uint64_t offset);
  // Whether the block at `offset` of `table` was asked about before (recently: a later block
  // may take its place in the record); records it. Readers keep a block only from its second
  // read on, so that reads spread over far more blocks than the budget holds do not pay for
  // decoding whole, keeping and evicting blocks that are never read again.
  bool seen_before(uint64_t table, uint64_t offset);
  // Keeps the block (replacing one under the same key), then evicts the least recently used
  // blocks while the budget is exceeded. A block larger than the whole budget is not kept.
  void insert(uint64_t table, uint64_t offset, std::shared_ptr<const DecodedBlock> block);
  // Drops every block of `table`. Walks every block held: tables leave rarely (compactions).
  void drop_table(uint64_t table);

  BlockCacheCounts counts() const;
  uint64_t budget() const { return budget_; }

 private:
  struct Key {
    uint64_t table = 0;
    uint64_t offset = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept { return static_cast<size_t>(mix(k)); }
  };
  // Spreads both parts over every bit (a 64-bit finaliser), for the map and the record.
  static uint64_t mix(const Key& k) {
    uint64_t h = k.table * 0x9E3779B97F4A7C15ULL + k.offset;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
    return h ^ (h >> 31);
  }
  struct Slot {
    std::shared_ptr<const DecodedBlock> block;
    size_t charge = 0;
    std::list<Key>::iterator recency;
  };
  using Slots = std::unordered_map<Key, Slot, KeyHash>;

  void erase(Slots::iterator it);  // under mu_

  const uint64_t budget_;
  // Per record slot, a fingerprint of the block last asked about there (0: none).
  const size_t seen_slots_;
  const std::unique_ptr<std::atomic<uint64_t>[]> seen_;
  mutable std::mutex mu_;
  Slots slots_;             // Guarded by mu_.
  std::list<Key> recency_;  // most recently used first; Guarded by mu_.
  uint64_t bytes_ = 0;      // Guarded by mu_.
  uint64_t hits_ = 0;       // Guarded by mu_.
  uint64_t misses_ = 0;     // Guarded by mu_.
};

class BlockCacheTable {
 public:
  // No cache: the table's blocks are decoded afresh on every read.
  BlockCacheTable() = default;
  explicit BlockCacheTable(std::shared_ptr<BlockCache> cache)
      : cache_(std::move(cache)), id_(cache_ ? BlockCache::new_table_id() : 0) {}
  BlockCacheTable(BlockCacheTable&& other) noexcept
      : cache_(std::move(other.cache_)), id_(other.id_) {
    other.cache_ = nullptr;
  }
  BlockCacheTable& operator=(BlockCacheTable&& other) noexcept {
    if (this != &other) {
      release();
      cache_ = std::move(other.cache_);
      other.cache_ = nullptr;
      id_ = other.id_;
    }
    return *this;
  }
  BlockCacheTable(const BlockCacheTable&) = delete;
  BlockCacheTable& operator=(const BlockCacheTable&) = delete;
  ~BlockCacheTable() { release(); }

  BlockCache* cache() const { return cache_.get(); }
  uint64_t id() const { return id_; }

 private:
  void release() {
    if (cache_) cache_->drop_table(id_);
  }

  std::shared_ptr<BlockCache> cache_;
  uint64_t id_ = 0;
};

}  // namespace vuqra
