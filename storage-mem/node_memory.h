// Node memory: where the in-memory engine's tree nodes keep their pairs, and its write buffers
// the bytes of their writes. Blocks come from 2 MiB chunks mapped on transparent huge pages and
// go back to a free list of their size class, to be handed out again. A tree that grows by tens
// of megabytes (a bulk load, an index build) fills fresh memory front to back; from the ordinary
// heap that costs a page fault per 4 KiB (about 10-15 us on a virtual machine, more than building
// the leaves), from a huge page one per 2 MiB. A freed block serves the next block of its class,
// as freed heap memory serves the next allocation; once no block is in use (every database's
// trees let go) the chunks go back to the system, all but one. Blocks above kLargestNodeBlock,
// and every block in an address-sanitized build (whose checks want each block on its own), come
// from the heap.
// Thread-safety: any thread may allocate and free (a tree version is let go by whichever thread
// held it last); the free lists and the chunk being carved sit behind one mutex.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <utility>

namespace vuqra {

// The largest block carved from the chunks.
inline constexpr size_t kLargestNodeBlock = size_t{64} << 10;

// `bytes` (> 0) bytes aligned to 16; throws std::bad_alloc when no memory is left.
void* allocate_node_block(size_t bytes);
// Gives back a block from allocate_node_block of the same `bytes`.
void free_node_block(void* block, size_t bytes) noexcept;

// The size a block of `bytes` bytes is carved at (its class's size); `bytes` for the heap's.
size_t node_block_size(size_t bytes);

// One block of node memory, owned: freed with the size it was taken at.
class NodeBlock {
 public:
  NodeBlock() = default;
  explicit NodeBlock(size_t bytes)
      : data_(static_cast<char*>(allocate_node_block(bytes))), size_(bytes) {}
  NodeBlock(NodeBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  NodeBlock& operator=(NodeBlock&& other) noexcept {
    NodeBlock(std::move(other)).swap(*this);
    return *this;
  }
  ~NodeBlock() { free_node_block(data_, size_); }

  char* data() const { return data_; }
  size_t size() const { return size_; }
  void swap(NodeBlock& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// A standard allocator over node memory, for the containers a node holds its pairs in.
template <typename T>
struct NodeAllocator {
  using value_type = T;
  NodeAllocator() = default;
  template <typename U>
  NodeAllocator(const NodeAllocator<U>& /*other*/) noexcept {}  // NOLINT: rebinding converts

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_node_block(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { free_node_block(p, n * sizeof(T)); }

  template <typename U>
  friend bool operator==(const NodeAllocator& /*a*/, const NodeAllocator<U>& /*b*/) {
    return true;
  }
};

}  // namespace vuqra
