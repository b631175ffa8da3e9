/*
 * Holds the writer's slower steps: refusing lengths an i32 cannot carry and enlarging the buffer
 * when its room runs out.
 */
#include "ffi/runtime/boundary_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace vuqra::ffi {
namespace {

constexpr size_t kInitialCapacity = 64;

}  // namespace

void check_encoded_length(size_t n) {
  if (n > kMaxEncodedLength) {
    throw std::length_error(
        fmt::format("cannot encode a length of {}: the boundary encoding allows at most {}", n,
                    kMaxEncodedLength));
  }
}

void BoundaryWriter::grow(size_t n) {
  size_t need = buf_.len() + n;
  // From capacity 64, a need of 65 gives 128, while a need of 200 gives 200.
  buf_.grow_to(std::max({need, buf_.capacity() * 2, kInitialCapacity}));
}

}  // namespace vuqra::ffi
