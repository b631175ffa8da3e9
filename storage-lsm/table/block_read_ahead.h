// BlockReadAhead: reads and decodes, on a thread of its own, the blocks a long forward scan of
// one sorted table reads next, so that the scan's thread checks the rows of one block while the
// next ones are checksummed, decompressed and split. Blocks come out in order, each exactly as
// SstableHandle::decoded_block(i, BlockFill::kSkip) gives it (from the cache when it holds it,
// else read and decoded and never kept), errors included; no block at or past `end` is read.
// A block the reader has not finished soon after the scan asks for it is read by the scan
// itself: a scan never sleeps on the reader, and at worst reads every block itself. Up to
// kReadAheadBlocks blocks wait decoded; the scan hands each block it is done with back for reuse.
// Thread-safety: owned and called by one thread (the cursor's); that thread and the reading
// thread share only the ring below, ordered by its atomic counters and flags, and the mutex that
// the reader sleeps on and the scan takes only to wake it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/result.h"

namespace vuqra {

struct SstableHandle;
struct DecodedBlock;

// Decoded blocks that may wait ahead of the scan (4 KiB blocks: a few tens of KiB).
inline constexpr size_t kReadAheadBlocks = 16;

class BlockReadAhead {
 public:
  // Starts reading blocks [first, end) of `table` (first < end).
  BlockReadAhead(std::shared_ptr<const SstableHandle> table, size_t first, size_t end);
  BlockReadAhead(const BlockReadAhead&) = delete;
  BlockReadAhead& operator=(const BlockReadAhead&) = delete;
  // Stops the reading thread after the block at hand and waits for it.
  ~BlockReadAhead();

  // Whether the reading thread runs (false when none could be started: read the blocks alike).
  bool started() const { return thread_.joinable(); }

  // The next block, waiting for it while it is read. `done`: the block the previous call gave,
  // which the caller no longer reads (null when there was none); it is reused when it was
  // decoded here. Not called past `end` nor after an error.
  Result<std::shared_ptr<const DecodedBlock>> next(std::shared_ptr<const DecodedBlock> done);

 private:
  struct Slot {
    std::optional<Result<std::shared_ptr<const DecodedBlock>>> block;
    bool owned = false;                   // decoded by the reader (not the cache's): reusable
    std::shared_ptr<DecodedBlock> spare;  // a block the scan is done with, for the next read
    std::exception_ptr failure;           // what the read threw, thrown again to the scan
    std::atomic<uint64_t> filled{0};      // 1 + the index of the block it holds, once it does
  };

  void run();
  // The reader's wait until `ready()` holds or it is stopped, with reader_sleeps_ set.
  template <typename Ready>
  void sleep_until(Ready&& ready);
  void wake();

  const std::shared_ptr<const SstableHandle> table_;
  const size_t first_;
  const size_t end_;
  Slot slots_[kReadAheadBlocks];
  // Indexes count blocks from `first`. claimed_: blocks begun, by the reader or (when it asks
  // for a block not yet begun) the scan; taken_: blocks the scan has. Slot i % kReadAheadBlocks
  // belongs to the reader from its claim of i (which waits for taken_ + kReadAheadBlocks > i)
  // until it sets the slot's `filled`, then to the scan until taken_ passes i. Every access to
  // these atomics is sequentially consistent: a side that moves a counter and then finds the
  // other asleep wakes it; otherwise the other sees the move.
  std::atomic<uint64_t> claimed_{0};
  std::atomic<uint64_t> taken_{0};
  std::atomic<bool> stop_{false};
  // A reader that found the ring full sleeps until half of it is free again (reader_wants_
  // blocks taken), so that a scan slower than its reader wakes it once per half a ring.
  std::atomic<bool> reader_sleeps_{false};
  std::atomic<uint64_t> reader_wants_{0};
  std::shared_ptr<DecodedBlock> scan_spare_;  // for blocks the scan reads itself
  // The block after one the reader was reading when the scan asked for it, read by the scan
  // meanwhile, and its index; ahead_spare_ is its buffer.
  std::optional<Result<std::shared_ptr<const DecodedBlock>>> ahead_;
  uint64_t ahead_index_ = 0;
  std::shared_ptr<DecodedBlock> ahead_spare_;
  std::shared_ptr<const DecodedBlock> lent_;  // the block the last next() gave, when owned here
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;  // last: started once everything it reads is built
};

}  // namespace vuqra
