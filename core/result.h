// Result<T>: a value or a VuqError. Errors are values; nothing here throws for an expected failure.
// Thread-safety: a value type.
#pragma once

#include <utility>

#include "core/error.h"
#include "core/expected.h"

namespace vuqra {

template <typename T>
using Result = Expected<T, VuqError>;
using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace vuqra

#define VUQ_CONCAT_INNER_(a, b) a##b
#define VUQ_CONCAT_(a, b) VUQ_CONCAT_INNER_(a, b)

// Returns the error of a Status or Result expression from the enclosing function.
#define VUQ_TRY(expr)                            \
  do {                                           \
    auto&& vuq_try_result_ = (expr);             \
    if (!vuq_try_result_.ok()) {                 \
      return std::move(vuq_try_result_).error(); \
    }                                            \
  } while (false)

// Unwraps a Result into `lhs` (a declaration or an assignable expression), or returns its error.
#define VUQ_ASSIGN_OR_RETURN(lhs, expr) \
  VUQ_ASSIGN_OR_RETURN_IMPL_(VUQ_CONCAT_(vuq_result_, __LINE__), lhs, expr)
#define VUQ_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) {                                 \
    return std::move(tmp).error();                 \
  }                                                \
  lhs = std::move(tmp).value()
