// Mappings placed on 2 MiB boundaries and advised for transparent huge pages. Memory that is
// written once front to back, or jumped about in across many megabytes, pays a fault per 4 KiB
// page on first touch (about 10-15 us each on a virtual machine) and a page walk per TLB miss;
// a huge page pays one fault per 2 MiB. The advice is only advice: where the system grants no
// huge pages the mapping works the same with ordinary ones.
// Thread-safety: stateless.
#pragma once

#include <cstddef>

namespace vuqra {

// The huge page size of x86-64 and of arm64 with 4 KiB pages; elsewhere mappings only get
// aligned more than they need.
inline constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` rounded up to whole huge pages; throws std::bad_alloc when that overflows.
size_t round_to_huge_pages(size_t bytes);

// A fresh anonymous read-write mapping of `len` bytes (a multiple of kHugePage) starting on a
// kHugePage boundary, advised for huge pages. Throws std::bad_alloc when none can be made. Give
// it back with munmap(p, len).
void* map_on_huge_pages(size_t len);

}  // namespace vuqra
