// Mappings placed on 2 MiB boundaries and advised for transparent huge pages. Memory that is
// written once front to back, or jumped about in across many megabytes, pays a fault per 4 KiB
// page on first touch (about 10-15 us each on a virtual machine) and a page walk per TLB miss;
// a huge page pays one fault per 2 MiB. The advice is only advice: where the system grants no
// huge pages the mapping works the same with ordinary ones.
// Thread-safety: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace vuqra {

// The huge page size of x86-64 and of arm64 with 4 KiB pages; elsewhere mappings only get
// aligned more than they need.
inline constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` rounded up to whole huge pages; throws std::bad_alloc when that overflows.
size_t round_to_huge_pages(size_t bytes);

// A fresh anonymous read-write mapping of `len` bytes (a multiple of kHugePage) starting on a
// kHugePage boundary, advised for huge pages. Throws std::bad_alloc when none can be made. Give
// it back with unmap_huge_pages(p, len).
void* map_on_huge_pages(size_t len);
// Gives back a mapping from map_on_huge_pages of round_to_huge_pages(bytes) bytes.
void unmap_huge_pages(void* p, size_t bytes) noexcept;

// Allocations from this size on are mappings of their own (see HugePageAllocator).
inline constexpr size_t kMappedAllocationFrom = size_t{1} << 20;

// A standard allocator for containers that grow large and live briefly, one per operation (a
// transaction's list of writes): from kMappedAllocationFrom bytes on, each allocation is a
// mapping of its own on huge pages, so that filling it costs a fault per 2 MiB instead of one
// per 4 KiB, and freeing it gives it back at once. Smaller ones come from the heap.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>& /*other*/) noexcept {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kMappedAllocationFrom) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(map_on_huge_pages(round_to_huge_pages(bytes)));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMappedAllocationFrom) {
      ::operator delete(p);
    } else {
      unmap_huge_pages(p, bytes);
    }
  }

  template <typename U>
  friend bool operator==(const HugePageAllocator& /*a*/, const HugePageAllocator<U>& /*b*/) {
    return true;
  }
};

}  // namespace vuqra
