#include "storage-mem/node_memory.h"

#include <pthread.h>

#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "core/huge_pages.h"

#if defined(__SANITIZE_ADDRESS__)
#define VUQRA_NODE_MEMORY_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VUQRA_NODE_MEMORY_FROM_HEAP 1
#endif
#endif

namespace vuqra {
namespace {

// Classes: 16-byte steps up to 256 bytes, then eight steps per doubling up to kLargestNodeBlock,
// so that a block is at most an eighth larger than asked (or 15 bytes): a freed block serves only
// its own class, so coarse classes would hold more memory apart.
constexpr size_t kSmallStep = 16;
constexpr size_t kSmallClasses = 256 / kSmallStep;
constexpr size_t kStepsPerDoubling = 8;
// Bit width of the largest small class's size (256): the doublings start above it.
constexpr auto kSmallWidth = static_cast<size_t>(std::bit_width(256U));

size_t class_of(size_t bytes) {
  if (bytes <= 256) return (bytes + kSmallStep - 1) / kSmallStep - (bytes == 0 ? 0 : 1);
  // 2^(width-1) < bytes <= 2^width
  const auto width = static_cast<size_t>(std::bit_width(bytes - 1));
  const size_t half = size_t{1} << (width - 1);
  const size_t step = half / kStepsPerDoubling;
  const size_t k = (bytes - half + step - 1) / step;  // 1..kStepsPerDoubling
  return kSmallClasses + (width - kSmallWidth) * kStepsPerDoubling + (k - 1);
}

size_t size_of_class(size_t c) {
  if (c < kSmallClasses) return (c + 1) * kSmallStep;
  const size_t width = kSmallWidth + (c - kSmallClasses) / kStepsPerDoubling;
  const size_t k = (c - kSmallClasses) % kStepsPerDoubling + 1;
  const size_t half = size_t{1} << (width - 1);
  return half + k * (half / kStepsPerDoubling);
}
}  // namespace

size_t node_block_size(size_t bytes) {
  if (bytes > kLargestNodeBlock) return bytes;
  return size_of_class(class_of(bytes));
}

#ifdef VUQRA_NODE_MEMORY_FROM_HEAP

void* allocate_node_block(size_t bytes) { return ::operator new(bytes); }
void free_node_block(void* block, size_t /*bytes*/) noexcept { ::operator delete(block); }

#else

namespace {

constexpr size_t kClasses =
    kSmallClasses + kStepsPerDoubling * (std::bit_width(kLargestNodeBlock) - kSmallWidth);

struct FreeBlock {
  FreeBlock* next;
};

// The head of a chunk: the chunk mapped before it. Blocks are carved after it.
struct alignas(16) ChunkHead {
  ChunkHead* older;
};

// Trivially destructible, so that blocks freed by other static objects' destructors at exit
// still find it whole.
struct Pool {
  std::mutex mutex;
  std::array<FreeBlock*, kClasses> free{};
  char* next = nullptr;  // the unused rest of the newest chunk
  char* end = nullptr;
  ChunkHead* newest = nullptr;
  size_t live = 0;  // blocks handed out and not yet freed
  bool forks_guarded = false;
};
static_assert(std::is_trivially_destructible_v<Pool>);

constinit Pool pool;

// A fork while another thread holds the mutex would leave the child's copy locked for good, as
// the heap's own locks are guarded: the fork waits for the mutex and both sides let it go.
void guard_forks() {
  static_cast<void>(pthread_atfork([] { pool.mutex.lock(); }, [] { pool.mutex.unlock(); },
                                   [] { pool.mutex.unlock(); }));
}

// With no block in use (every database's trees let go), gives back every chunk but the newest,
// which is carved again from its start: the memory a closed database held serves the rest of the
// process, while a database that empties and fills again keeps one chunk without remapping it.
void release_unused() {
  pool.free.fill(nullptr);
  for (ChunkHead* chunk = pool.newest->older; chunk != nullptr;) {
    ChunkHead* const older = chunk->older;
    unmap_huge_pages(chunk, kHugePage);
    chunk = older;
  }
  pool.newest->older = nullptr;
  pool.next = reinterpret_cast<char*>(pool.newest + 1);
}

}  // namespace

void* allocate_node_block(size_t bytes) {
  if (bytes > kLargestNodeBlock) return ::operator new(bytes);
  const size_t c = class_of(bytes);
  const size_t size = size_of_class(c);
  const std::lock_guard lock(pool.mutex);
  if (FreeBlock* block = pool.free[c]) {
    pool.free[c] = block->next;
    ++pool.live;
    return block;
  }
  if (static_cast<size_t>(pool.end - pool.next) < size) {
    if (!pool.forks_guarded) {
      guard_forks();
      pool.forks_guarded = true;
    }
    // The old chunk's rest (under one largest block) is left unused.
    auto* chunk = ::new (map_on_huge_pages(kHugePage)) ChunkHead{pool.newest};
    pool.newest = chunk;
    pool.next = reinterpret_cast<char*>(chunk + 1);
    pool.end = reinterpret_cast<char*>(chunk) + kHugePage;
  }
  void* block = pool.next;
  pool.next += size;
  ++pool.live;
  return block;
}

void free_node_block(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes > kLargestNodeBlock) {
    ::operator delete(block);
    return;
  }
  const size_t c = class_of(bytes);
  const std::lock_guard lock(pool.mutex);
  pool.free[c] = ::new (block) FreeBlock{pool.free[c]};
  if (--pool.live == 0) release_unused();
}

#endif

}  // namespace vuqra
