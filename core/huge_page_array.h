// HugePageArray: a large flat array (the vector graph's vectors or neighbour lists by id, an index
// build's postings) placed on 2 MiB boundaries and marked for transparent huge pages where the
// system offers them. A search or build that jumps between ids at random across tens of
// megabytes with 4 KiB pages misses the TLB at nearly every step and waits for a page walk
// before its fetch can start; memory filled front to back pays a fault per 4 KiB page. Such an
// array is mapped on its own, so that freeing it gives its pages back to the system at once (a
// heap keeps freed blocks of this size resident, which a build that lets its arrays go as it
// writes them out would count twice). Arrays under 2 MiB are allocated plainly. The memory is
// uninitialised, as make_unique_for_overwrite gives it.
// Thread-safety: a value type (the allocation is owned by one unique_ptr).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "core/huge_pages.h"

namespace vuqra {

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
  if (count > (SIZE_MAX - 2 * kHugePage) / sizeof(T)) throw std::bad_alloc();
  const size_t bytes = count * sizeof(T);
  if (bytes < kHugePage) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return HugePageArray<T>(static_cast<T*>(p));
  }
  const size_t rounded = round_to_huge_pages(bytes);
  void* p = map_on_huge_pages(rounded);
  return HugePageArray<T>(static_cast<T*>(p), FreeHugePageArray{rounded});
}

}  // namespace vuqra
