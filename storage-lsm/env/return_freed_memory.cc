/*
 * Asks glibc to release free heap pages, with no padding kept at the top.
 */
#include "storage-lsm/env/return_freed_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vuqra {

void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vuqra
