#include "storage-lsm/table/block_read_ahead.h"

#include <system_error>
#include <utility>

#include "storage-lsm/table/decoded_block.h"
#include "storage-lsm/table/sstable_handle.h"

namespace vuqra {
namespace {

// Checks for a block the reader is reading before the scan reads it too: a few microseconds,
// about the time a block takes.
constexpr int kSpins = 256;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

BlockReadAhead::BlockReadAhead(std::shared_ptr<const SstableHandle> table, size_t first,
                               size_t end)
    : table_(std::move(table)), first_(first), end_(end) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: started() says so and the scan reads its blocks itself.
  }
}

BlockReadAhead::~BlockReadAhead() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  wake();
  thread_.join();
}

template <typename Ready>
void BlockReadAhead::sleep_until(Ready&& ready) {
  std::unique_lock<std::mutex> lock(mu_);
  // Set before the last look, under the mutex the waker takes before it wakes.
  reader_sleeps_.store(true);
  cv_.wait(lock, [&] { return ready() || stop_.load(); });
  reader_sleeps_.store(false);
}

void BlockReadAhead::wake() {
  { const std::lock_guard<std::mutex> lock(mu_); }
  cv_.notify_all();
}

void BlockReadAhead::run() {
  std::shared_ptr<DecodedBlock> spare;
  while (!stop_.load()) {
    const uint64_t n = claimed_.load();
    if (n >= end_ - first_) return;
    if (taken_.load() + kReadAheadBlocks <= n) {  // the ring is full
      const uint64_t wants = n - kReadAheadBlocks / 2;
      reader_wants_.store(wants);
      sleep_until([&] { return taken_.load() >= wants; });
      continue;
    }
    uint64_t expected = n;
    if (!claimed_.compare_exchange_strong(expected, n + 1)) continue;  // the scan took it
    Slot& slot = slots_[n % kReadAheadBlocks];
    if (spare == nullptr) spare = std::move(slot.spare);
    slot.spare.reset();
    bool failed = false;
    try {
      slot.block = table_->decoded_block(first_ + n, BlockFill::kSkip, &spare);
      failed = !slot.block->ok();
      // decoded_block leaves a block it decoded in `spare`; one it found in the cache is shared.
      slot.owned = !failed && spare != nullptr && spare.get() == slot.block->value().get();
      if (slot.owned) spare.reset();
    } catch (...) {
      slot.block.reset();
      slot.failure = std::current_exception();
      failed = true;
    }
    slot.filled.store(n + 1);
    if (failed) return;
  }
}

Result<std::shared_ptr<const DecodedBlock>> BlockReadAhead::next(
    std::shared_ptr<const DecodedBlock> done) {
  const uint64_t n = taken_.load(std::memory_order_relaxed);  // only this thread moves it
  Slot& slot = slots_[n % kReadAheadBlocks];
  // The block before is no longer read: when the reader decoded it, it goes back to the reader
  // below; when the scan did, its spare is again its only holder.
  std::shared_ptr<const DecodedBlock> give_back;
  if (done != nullptr && done == lent_) give_back = std::move(lent_);
  lent_.reset();
  done.reset();
  std::optional<Result<std::shared_ptr<const DecodedBlock>>> out;
  uint64_t expected = n;
  if (ahead_ && ahead_index_ == n) {  // read here while the reader read the block before
    out = std::move(*ahead_);
    ahead_.reset();
    // The reader never began this block: its slot is the scan's until taken_ passes n.
    if (give_back != nullptr) {
      slot.spare = std::const_pointer_cast<DecodedBlock>(std::move(give_back));
    }
    taken_.store(n + 1);
    if (reader_sleeps_.load() && n + 1 >= reader_wants_.load()) wake();
    return std::move(*out);
  }
  bool from_reader = slot.filled.load() == n + 1;
  if (!from_reader && !claimed_.compare_exchange_strong(expected, n + 1)) {
    // The reader is at it. Rather than wait, read the block after it here, when the reader has
    // not begun that one either; the scan takes it on its next call.
    uint64_t after = n + 1;
    if (after < end_ - first_ && claimed_.compare_exchange_strong(after, n + 2)) {
      ahead_ = table_->decoded_block(first_ + n + 1, BlockFill::kSkip, &ahead_spare_);
      ahead_index_ = n + 1;
    }
    // It ends within a block's time unless its thread is not running.
    for (int spin = 0; spin < kSpins && !from_reader; ++spin) {
      from_reader = slot.filled.load() == n + 1;
      if (!from_reader) relax();
    }
  }
  if (from_reader) {
    if (slot.failure) std::rethrow_exception(slot.failure);
    out = std::move(*slot.block);
    slot.block.reset();
    // The slot is the scan's until taken_ passes n; the reader took its spare when it began.
    if (give_back != nullptr) {
      slot.spare = std::const_pointer_cast<DecodedBlock>(std::move(give_back));
    }
    if (slot.owned && out->ok()) lent_ = out->value();
  } else {
    // Not begun, or begun by a reader that is not running: read here rather than wait. A slot
    // the reader still fills is left to it (and what it holds is dropped when the slot is next
    // filled); the block given back is then dropped.
    out = table_->decoded_block(first_ + n, BlockFill::kSkip, &scan_spare_);
  }
  taken_.store(n + 1);
  if (reader_sleeps_.load() && n + 1 >= reader_wants_.load()) wake();
  return std::move(*out);
}

}  // namespace vuqra
