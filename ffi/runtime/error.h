// The exported error at work: FfiResult<T> (a value or an FfiVuqError), and the one-to-one
// mapping of core errors onto it. The display texts are generated with the type
// (display() in ffi/generated/ffi_types.h).
// Thread-safety: pure functions.
#pragma once

#include <new>
#include <type_traits>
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

// InvalidQuery "not enough memory for the query's result; narrow it, add LIMIT or select fewer
// columns": what a query reports when an allocation for it fails.
VuqError query_out_of_memory();

// Backend "the statement was committed, but there was not enough memory for its result": what a
// write whose commit stands reports when its result cannot be formed, so that it never reads as
// a query that failed (which a host might run again).
VuqError committed_result_out_of_memory();

template <typename T>
Result<T> out_of_memory_as(Result<T>*) {
  return query_out_of_memory();
}
template <typename T>
FfiResult<T> out_of_memory_as(FfiResult<T>*) {
  return to_ffi_error(query_out_of_memory());
}

// Runs a query, `fn() -> Result<T>` or `fn() -> FfiResult<T>`; a failed allocation inside it ends
// it with query_out_of_memory() in the same form, so that the host learns why rather than meeting
// an unexpected failure. The unwinding has released what the query held and discards a write
// transaction it ran in, as after any failed statement; on a transaction's worker the thread
// goes on and the failure aborts the transaction.
template <typename Fn>
std::invoke_result_t<Fn&> out_of_memory_as_error(Fn&& fn) {
  using R = std::invoke_result_t<Fn&>;
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return out_of_memory_as(static_cast<R*>(nullptr));
  }
}

}  // namespace vuqra::ffi
