/*
 * Keeps decoded blocks in memory within a byte budget, dropping the least recently used first.
 * Under one mutex, slots_ maps table and offset to a block, and recency_ orders the same keys with
 * the newest in front; each slot holds its place in that list. Apart from this, seen_before keeps
 * a lock-free record of keys asked about, which neither find nor insert consults.
 */
#include "storage-lsm/table/block_cache.h"

#include <algorithm>
#include <atomic>

#include "storage-lsm/table/decoded_block.h"

namespace vuqra {

namespace {
// Record slots: twice as many as blocks of the usual size fit the budget, so that a block read
// again soon is still recorded; in buckets of a few ways (a full one is overwritten in turn), so
// that two blocks that share a bucket do not keep pushing each other out.
constexpr uint64_t kUsualBlockBytes = 4096;
constexpr uint64_t kSeenWays = 4;
constexpr uint64_t kMinSeenBuckets = 1024;
}  // namespace

// A 64 MiB budget gives 8192 buckets of 4 ways, or 32768 slots for 16384 usual blocks. Budgets
// under 8 MiB get the minimum of 1024 buckets.
BlockCache::BlockCache(uint64_t budget_bytes)
    : budget_(budget_bytes),
      seen_slots_(static_cast<size_t>(
          kSeenWays * std::max(kMinSeenBuckets, 2 * budget_bytes / kUsualBlockBytes / kSeenWays))),
      seen_(std::make_unique<std::atomic<uint64_t>[]>(seen_slots_)) {}

bool BlockCache::seen_before(uint64_t table, uint64_t offset) {
  const uint64_t h = mix(Key{table, offset});
  // Setting the low bit keeps a fingerprint from being 0, which marks a free way.
  const uint64_t fingerprint = h | 1;
  std::atomic<uint64_t>* const bucket = &seen_[(h >> 20) % (seen_slots_ / kSeenWays) * kSeenWays];
  std::atomic<uint64_t>* free_way = nullptr;
  for (uint64_t way = 0; way < kSeenWays; ++way) {
    const uint64_t held = bucket[way].load(std::memory_order_relaxed);
    if (held == fingerprint) return true;
    if (held == 0 && free_way == nullptr) free_way = &bucket[way];
  }
  thread_local uint64_t turn = 0;
  (free_way != nullptr ? *free_way : bucket[turn++ % kSeenWays])
      .store(fingerprint, std::memory_order_relaxed);
  return false;
}

uint64_t BlockCache::new_table_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::shared_ptr<const DecodedBlock> BlockCache::find(uint64_t table, uint64_t offset) {
  std::lock_guard lock(mu_);
  const auto it = slots_.find(Key{table, offset});
  if (it == slots_.end()) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  // splice moves the node without invalidating the iterators stored in the slots.
  recency_.splice(recency_.begin(), recency_, it->second.recency);
  return it->second.block;
}

void BlockCache::insert(uint64_t table, uint64_t offset,
                        std::shared_ptr<const DecodedBlock> block) {
  const size_t charge = block->charge();
  // A block larger than the whole budget would push out every other entry and then itself.
  if (charge > budget_) return;
  std::lock_guard lock(mu_);
  const auto [it, added] = slots_.try_emplace(Key{table, offset});
  if (added) {
    recency_.push_front(it->first);
    it->second.recency = recency_.begin();
  } else {
    bytes_ -= it->second.charge;
    recency_.splice(recency_.begin(), recency_, it->second.recency);
  }
  it->second.block = std::move(block);
  it->second.charge = charge;
  // The new block sits in front and fits the budget alone, so eviction stops before reaching it.
  // With a budget of 100, holding 50 (oldest) and 40, adding 30 makes 120; dropping the 50 leaves
  // 70.
  bytes_ += charge;
  while (bytes_ > budget_) erase(slots_.find(recency_.back()));
}

void BlockCache::drop_table(uint64_t table) {
  std::lock_guard lock(mu_);
  for (auto it = slots_.begin(); it != slots_.end();) {
    // Steps past the slot first, because erase invalidates its iterator.
    const auto at = it++;
    if (at->first.table == table) erase(at);
  }
}

// The caller must hold mu_. The slot goes last, since the charge and list position are read from
// it.
void BlockCache::erase(Slots::iterator it) {
  bytes_ -= it->second.charge;
  recency_.erase(it->second.recency);
  slots_.erase(it);
}

BlockCacheCounts BlockCache::counts() const {
  std::lock_guard lock(mu_);
  return BlockCacheCounts{
      .blocks = slots_.size(), .bytes = bytes_, .hits = hits_, .misses = misses_};
}

}  // namespace vuqra
