// Test helper: arguments written byte by byte in the boundary encoding, and their lifting as an
// entry point lifts them.
// Thread-safety: the functions hold no state.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/lift.h"
#include "ffi/runtime/owned_buffer.h"

namespace vuqra::ffi {

// Decodes `bytes` as one whole T, as an entry point lifts an argument.
template <typename T>
LiftResult<CppOf<T>> lift(const std::vector<uint8_t>& bytes) {
  BoundaryWriter w;
  w.put_raw(std::span<const uint8_t>(bytes));
  OwnedBuffer buf = std::move(w).finish();
  return lift_buffer<T>(buf);
}

inline std::vector<uint8_t> be32(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace vuqra::ffi
