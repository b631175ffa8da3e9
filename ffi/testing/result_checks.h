// Test helper: checks on the results of the database's and the transaction's methods, which name
// the failure's display text when they fail.
// Thread-safety: the functions hold no state.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/codec.h"
#include "ffi/runtime/encoded.h"

namespace vuqra::ffi {

// The call failed with exactly `expected`.
template <typename T>
void expect_error(const FfiResult<T>& result, const FfiVuqError& expected) {
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), expected) << display(result.error());
}

// The call's value; a failure fails the test and gives a default value.
template <typename T>
T ok(FfiResult<T> result) {
  if (!result.ok()) {
    ADD_FAILURE() << display(result.error());
    return T{};
  }
  return std::move(result).value();
}

// A value the call wrote in the boundary encoding, decoded; bytes that do not decode as exactly
// one value fail the test.
template <typename T>
CppOf<T> ok(FfiResult<Encoded<T>> result) {
  if (!result.ok()) {
    ADD_FAILURE() << display(result.error());
    return CppOf<T>{};
  }
  BoundaryReader reader(result->bytes());
  auto value = Codec<T>::read(reader);
  if (!value.ok()) {
    ADD_FAILURE() << value.error().message;
    return CppOf<T>{};
  }
  if (auto done = reader.finish(); !done.ok()) ADD_FAILURE() << done.error().message;
  return std::move(value).value();
}

inline void ok(const FfiResult<void>& result) {
  if (!result.ok()) ADD_FAILURE() << display(result.error());
}

}  // namespace vuqra::ffi
