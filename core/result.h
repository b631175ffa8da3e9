// Result<T>: a value or a VuqError. Errors are values; nothing here throws for an expected failure.
// Thread-safety: a value type.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.h"

namespace vuqra {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(VuqError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const VuqError& error() const& { return std::get<1>(state_); }
  VuqError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, VuqError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(VuqError error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  const VuqError& error() const& { return error_; }
  VuqError&& error() && { return std::move(error_); }

 private:
  VuqError error_ = VuqError::not_found();
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace vuqra

#define VUQ_CONCAT_INNER_(a, b) a##b
#define VUQ_CONCAT_(a, b) VUQ_CONCAT_INNER_(a, b)

// Returns the error of a Status or Result expression from the enclosing function.
#define VUQ_TRY(expr)                                   \
  do {                                                  \
    auto&& vuq_try_result_ = (expr);                    \
    if (!vuq_try_result_.ok()) {                        \
      return std::move(vuq_try_result_).error();        \
    }                                                   \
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
