// Test helper: the failures the database's and the transaction's methods report most often, as
// the tests expect them.
// Thread-safety: immutable values and functions without state.
#pragma once

#include <string>
#include <string_view>

#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/worker.h"

namespace vuqra::ffi {

inline const FfiVuqError kNotFound{FfiVuqError::NotFound{}};
inline const FfiVuqError kInProgress{FfiVuqError::TransactionInProgress{}};
inline const FfiVuqError kDatabaseClosed{FfiVuqError::DatabaseClosed{}};
inline const FfiVuqError kWorkerGoneError{FfiVuqError::Backend{std::string(kWorkerGone)}};

inline FfiVuqError invalid_query(std::string_view message) {
  return FfiVuqError{FfiVuqError::InvalidQuery{std::string(message)}};
}

}  // namespace vuqra::ffi
