#include "ffi/runtime/buffer_storage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/huge_pages.h"

namespace vuqra::ffi {
namespace {

bool is_mapped(size_t capacity) { return capacity >= kMappedBufferFrom; }

// A fresh mapping of `len` (a multiple of kHugePage) bytes on huge pages.
uint8_t* map_aligned(size_t len) { return static_cast<uint8_t*>(map_on_huge_pages(len)); }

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
  if (is_mapped(capacity)) return map_aligned(round_to_huge_pages(capacity));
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
    const size_t have = round_to_huge_pages(capacity);
    const size_t need = round_to_huge_pages(wanted);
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
    unmap_huge_pages(data, capacity);
  } else {
    std::free(data);
  }
}

}  // namespace vuqra::ffi
