#include "ffi/runtime/buffer_storage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vuqra::ffi {
namespace {

// The huge page size of x86-64 and of arm64 with 4 KiB pages; elsewhere the mapping only gets
// aligned more than it needs.
constexpr size_t kHugePage = size_t{2} << 20;

bool is_mapped(size_t capacity) { return capacity >= kMappedBufferFrom; }

size_t round_to_huge(size_t n) {
  if (n > SIZE_MAX - (kHugePage - 1)) throw std::bad_alloc();
  return (n + kHugePage - 1) & ~(kHugePage - 1);
}

// A fresh anonymous mapping of `len` (a multiple of kHugePage) bytes aligned to kHugePage, so that
// every huge page of it can be one.
uint8_t* map_aligned(size_t len) {
  if (len > SIZE_MAX - kHugePage) throw std::bad_alloc();
  const size_t padded = len + kHugePage;
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<uint8_t*>(raw);
  const auto at = reinterpret_cast<uintptr_t>(base);
  auto* aligned = reinterpret_cast<uint8_t*>((at + kHugePage - 1) & ~uintptr_t{kHugePage - 1});
  const size_t head = static_cast<size_t>(aligned - base);
  if (head > 0) munmap(base, head);
  munmap(aligned + len, padded - head - len);
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages (switched off, or none free) the pages are ordinary ones.
  madvise(aligned, len, MADV_HUGEPAGE);
#endif
  return aligned;
}

// Moves a mapping's pages onto the start of a larger fresh one, rather than copying them into
// pages that would each be touched anew.
uint8_t* grow_mapping(uint8_t* data, size_t len, size_t capacity, size_t grown) {
  uint8_t* fresh = map_aligned(grown);
#ifdef MREMAP_FIXED
  void* moved = mremap(data, capacity, capacity, MREMAP_MAYMOVE | MREMAP_FIXED, fresh);
  if (moved != MAP_FAILED) return fresh;
#endif
  std::memcpy(fresh, data, len);
  munmap(data, capacity);
  return fresh;
}

}  // namespace

uint8_t* allocate_buffer(size_t capacity) {
  if (is_mapped(capacity)) return map_aligned(round_to_huge(capacity));
  void* p = std::malloc(capacity);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

uint8_t* resize_buffer(uint8_t* data, size_t len, size_t& capacity, size_t wanted) {
  if (data == nullptr) {
    uint8_t* fresh = allocate_buffer(wanted);
    capacity = wanted;
    return fresh;
  }
  if (!is_mapped(capacity) && !is_mapped(wanted)) {
    // realloc moves a large block by remapping its pages, not by copying them into fresh ones.
    void* moved = std::realloc(data, wanted);
    if (moved == nullptr) throw std::bad_alloc();
    capacity = wanted;
    return static_cast<uint8_t*>(moved);
  }
  if (is_mapped(capacity) && is_mapped(wanted)) {
    const size_t have = round_to_huge(capacity);
    const size_t need = round_to_huge(wanted);
    if (need < have) munmap(data + need, have - need);
    if (need > have) data = grow_mapping(data, len, have, need);
    capacity = wanted;
    return data;
  }
  // Between the two kinds: the bytes in use are copied once.
  uint8_t* moved = allocate_buffer(wanted);
  std::memcpy(moved, data, std::min(len, wanted));
  free_buffer(data, capacity);
  capacity = wanted;
  return moved;
}

void free_buffer(uint8_t* data, size_t capacity) noexcept {
  if (data == nullptr) return;
  if (is_mapped(capacity)) {
    // Not round_to_huge, which may throw: a capacity the library accepts is far from overflow.
    munmap(data, (capacity + kHugePage - 1) & ~(kHugePage - 1));
  } else {
    std::free(data);
  }
}

}  // namespace vuqra::ffi
