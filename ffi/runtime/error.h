// The exported error at work: FfiResult<T> (a value or an FfiVuqError), and the one-to-one
// mapping of core errors onto it. The display texts are generated with the type
// (display() in ffi/generated/ffi_types.h).
// Thread-safety: pure functions.
#pragma once

#include <utility>

#include "core/error.h"
#include "core/result.h"
#include "core/expected.h"
#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi {

template <typename T>
using FfiResult = Expected<T, FfiVuqError>;

// The variant of the same name with the same fields.
FfiVuqError to_ffi_error(VuqError error);

// A core result with its error mapped.
template <typename T>
FfiResult<T> to_ffi_result(Result<T> result) {
  if (!result.ok()) return to_ffi_error(std::move(result).error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace vuqra::ffi
