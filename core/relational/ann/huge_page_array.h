// HugePageArray: a large flat array of the graph code (vectors or neighbour lists by id) placed on
// 2 MiB boundaries and marked for transparent huge pages where the system offers them. A search
// or build jumps between ids at random across tens of megabytes; with 4 KiB pages nearly every
// step misses the TLB and waits for a page walk before its fetch can start. Arrays under 2 MiB
// are allocated plainly. The memory is uninitialised, as make_unique_for_overwrite gives it.
// Thread-safety: a value type (the allocation is owned by one unique_ptr).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace vuqra::ann {

struct FreeHugePageArray {
  void operator()(void* p) const { std::free(p); }
};

template <typename T>
using HugePageArray = std::unique_ptr<T[], FreeHugePageArray>;

// `count` items of T (trivially constructible), uninitialised; throws std::bad_alloc as new does.
template <typename T>
HugePageArray<T> make_huge_page_array(size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  constexpr size_t kHugePage = size_t{2} << 20;
  const size_t bytes = count * sizeof(T);
  void* p = nullptr;
  if (bytes >= kHugePage) {
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
    // Advice only: without huge pages the array works the same.
    if (p != nullptr) static_cast<void>(madvise(p, rounded, MADV_HUGEPAGE));
  } else {
    p = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return HugePageArray<T>(static_cast<T*>(p));
}

}  // namespace vuqra::ann
