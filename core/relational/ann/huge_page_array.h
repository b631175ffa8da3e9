// HugePageArray: a large flat array of the graph code (vectors or neighbour lists by id) placed on
// 2 MiB boundaries and marked for transparent huge pages where the system offers them. A search
// or build jumps between ids at random across tens of megabytes; with 4 KiB pages nearly every
// step misses the TLB and waits for a page walk before its fetch can start. Such an array is
// mapped on its own, so that freeing it gives its pages back to the system at once (a heap keeps
// freed blocks of this size resident, which a build that lets its arrays go as it writes them
// out would count twice). Arrays under 2 MiB are allocated plainly. The memory is uninitialised,
// as make_unique_for_overwrite gives it.
// Thread-safety: a value type (the allocation is owned by one unique_ptr).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace vuqra::ann {

struct FreeHugePageArray {
  size_t mapped = 0;  // the bytes mapped for the array; 0: it came from malloc
  void operator()(void* p) const {
    if (mapped != 0) {
      munmap(p, mapped);
    } else {
      std::free(p);
    }
  }
};

template <typename T>
using HugePageArray = std::unique_ptr<T[], FreeHugePageArray>;

// `count` items of T (trivially constructible), uninitialised; throws std::bad_alloc as new does.
template <typename T>
HugePageArray<T> make_huge_page_array(size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  constexpr size_t kHugePage = size_t{2} << 20;
  if (count > (SIZE_MAX - 2 * kHugePage) / sizeof(T)) throw std::bad_alloc();
  const size_t bytes = count * sizeof(T);
  if (bytes < kHugePage) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return HugePageArray<T>(static_cast<T*>(p));
  }
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  // A huge page more than needed, then the ends cut off, leaves the array on a 2 MiB boundary.
  void* raw = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto raw_at = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t at = (raw_at + kHugePage - 1) / kHugePage * kHugePage;
  if (at != raw_at) munmap(raw, at - raw_at);
  if (const size_t tail = raw_at + rounded + kHugePage - (at + rounded); tail != 0) {
    munmap(reinterpret_cast<void*>(at + rounded), tail);
  }
  void* p = reinterpret_cast<void*>(at);
  // Advice only: without huge pages the array works the same.
  static_cast<void>(madvise(p, rounded, MADV_HUGEPAGE));
  return HugePageArray<T>(static_cast<T*>(p), FreeHugePageArray{rounded});
}

}  // namespace vuqra::ann
