// Where a ByteBuffer's bytes live. Small buffers come from malloc. Large ones (a bulk write's
// rows, its returned keys, a big result) are mappings of their own on transparent huge pages:
// such a buffer is written once, front to back, into memory the process has not touched before,
// and taking that memory 4 KiB page by page costs a fault per page (measured on a virtual machine:
// about 7 ms per MiB, more than encoding the rows into it), against one per 2 MiB here.
// The kind of storage, and a mapping's length (the capacity rounded up to whole huge pages),
// follow from the capacity alone, so a buffer handed to the host and back needs no other mark;
// the capacity stays the one asked for, as the host is told it is.
// Thread-safety: stateless.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuqra::ffi {

// Capacities from this size on are mapped (their mappings rounded up to whole huge pages).
inline constexpr size_t kMappedBufferFrom = size_t{1} << 20;

// Storage for `capacity` (> 0) bytes. Throws std::bad_alloc when none is left.
uint8_t* allocate_buffer(size_t capacity);
// Moves storage of `capacity` bytes, `len` of them in use, to storage for `wanted` (> 0) bytes,
// keeping those `len`; sets `capacity` to `wanted`. On failure throws std::bad_alloc and the old
// storage stays as it was.
uint8_t* resize_buffer(uint8_t* data, size_t len, size_t& capacity, size_t wanted);
// Gives back storage of `capacity` bytes (nothing for a null `data`).
void free_buffer(uint8_t* data, size_t capacity) noexcept;

}  // namespace vuqra::ffi
