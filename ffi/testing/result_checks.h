// Test helper: checks on the results of the database's and the transaction's methods, which name
// the failure's display text when they fail.
// Thread-safety: the functions hold no state.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "ffi/generated/ffi_types.h"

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

inline void ok(const FfiResult<void>& result) {
  if (!result.ok()) ADD_FAILURE() << display(result.error());
}

}  // namespace vuqra::ffi
