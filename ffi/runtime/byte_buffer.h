// The four buffer entry points' bodies (the exported names are generated per namespace): alloc,
// from_bytes, free and reserve. Each runs in the call frame and reports misuse with code 2.
// Thread-safety: reentrant.
#pragma once

#include <cstdint>

#include "ffi/generated/vuqra_ffi.h"

namespace vuqra::ffi {

// capacity = len = size, every byte 0; a size above the i64 maximum is "capacity overflow".
ByteBuffer buffer_alloc(uint64_t size, CallStatus* status) noexcept;
// A copy of the host's bytes; a negative len is "bytes length negative or overflowed".
ByteBuffer buffer_from_bytes(ByteView bytes, CallStatus* status) noexcept;
void buffer_free(ByteBuffer buf, CallStatus* status) noexcept;
// The same bytes with capacity - len >= additional; the buffer passed in is consumed.
ByteBuffer buffer_reserve(ByteBuffer buf, uint64_t additional, CallStatus* status) noexcept;

}  // namespace vuqra::ffi
