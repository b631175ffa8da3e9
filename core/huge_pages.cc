#include "core/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace vuqra {

size_t round_to_huge_pages(size_t bytes) {
  if (bytes > SIZE_MAX - (kHugePage - 1)) throw std::bad_alloc();
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

void* map_on_huge_pages(size_t len) {
  if (len > SIZE_MAX - kHugePage) throw std::bad_alloc();
  // A huge page more than needed, then the ends cut off, leaves the mapping on a boundary.
  const size_t padded = len + kHugePage;
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<char*>(raw);
  const auto at = reinterpret_cast<uintptr_t>(base);
  auto* aligned = reinterpret_cast<char*>((at + kHugePage - 1) & ~uintptr_t{kHugePage - 1});
  const auto head = static_cast<size_t>(aligned - base);
  if (head > 0) munmap(base, head);
  munmap(aligned + len, padded - head - len);
#ifdef MADV_HUGEPAGE
  static_cast<void>(madvise(aligned, len, MADV_HUGEPAGE));
#endif
  return aligned;
}

void unmap_huge_pages(void* p, size_t bytes) noexcept {
  // Not round_to_huge_pages, which may throw: the mapping was made, so the sum did not overflow.
  munmap(p, (bytes + kHugePage - 1) & ~(kHugePage - 1));
}

}  // namespace vuqra
