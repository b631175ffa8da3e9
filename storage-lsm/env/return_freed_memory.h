// return_freed_memory: hands the free pages the allocator keeps back to the system. A large
// commit frees its pending writes, log frame and flushed memtable all at once; the allocator
// keeps those pages (they lie between live blocks, so freeing them does not shrink its heap), and
// the process would carry a bulk build's whole write set as resident memory for good.
// Thread-safety: safe from any thread; a no-op where the allocator offers no such call.
#pragma once

#include <cstdint>

namespace vuqra {

// A commit whose pending writes held at least this many key and value bytes is followed by
// return_freed_memory: such a commit also wrote a sorted table, which costs far more than
// handing back the pages (about 7 ms per 100 MiB).
inline constexpr uint64_t kReturnFreedMemoryAfterBytes = 16 * 1024 * 1024;

void return_freed_memory();

}  // namespace vuqra
