// Encoded<T>: a method's result already written in the boundary encoding of interface type T.
// A method whose result is large and flat writes it straight from the core's data into the
// output buffer instead of building one record per item first; the entry point then hands the
// bytes to the host as they are (Lower<T> in ffi/runtime/lift.h accepts either form).
// Thread-safety: a value type; one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "ffi/runtime/owned_buffer.h"

namespace vuqra::ffi {

template <typename T>
class Encoded {
 public:
  // `bytes` must hold exactly one value of T in the boundary encoding.
  explicit Encoded(OwnedBuffer bytes) : bytes_(std::move(bytes)) {}

  std::span<const uint8_t> bytes() const { return bytes_.bytes(); }
  OwnedBuffer take() && { return std::move(bytes_); }

 private:
  OwnedBuffer bytes_;
};

}  // namespace vuqra::ffi
