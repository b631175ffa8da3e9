/*
 * Translates the core's errors into the error type that crosses the boundary, and builds the core
 * errors for two cases of running out of memory.
 */
#include "ffi/runtime/error.h"

namespace vuqra::ffi {

FfiVuqError to_ffi_error(VuqError error) {
  using E = FfiVuqError;
  using K = VuqError::Kind;
  // Both strings are fetched up front so that a case can move the ones its variant carries;
  // NotFound carries neither.
  std::string table = error.table();
  std::string text = error.message();
  switch (error.kind()) {
    case K::Backend:
      return E{E::Backend{std::move(text)}};
    case K::TableNotFound:
      return E{E::TableNotFound{std::move(table)}};
    case K::NotFound:
      return E{E::NotFound{}};
    case K::Encoding:
      return E{E::Encoding{std::move(text)}};
    case K::ReservedTableName:
      return E{E::ReservedTableName{std::move(table)}};
    case K::DatabaseLocked:
      return E{E::DatabaseLocked{std::move(text)}};
    case K::DuplicateKey:
      return E{E::DuplicateKey{std::move(table), std::move(text)}};
    case K::SchemaMismatch:
      return E{E::SchemaMismatch{std::move(table), std::move(text)}};
    case K::ConstraintViolation:
      return E{E::ConstraintViolation{std::move(table), std::move(text)}};
    case K::Corruption:
      return E{E::Corruption{std::move(text)}};
    case K::InvalidQuery:
      return E{E::InvalidQuery{std::move(text)}};
  }
  // Reached only by a kind that no case lists. Without a default label, compilers can warn when a
  // new kind is left unhandled.
  return E{E::Backend{"unknown core error"}};
}

// The text says the statement took effect, since running it again would apply it twice.
VuqError committed_result_out_of_memory() {
  return VuqError::backend(
      "the statement was committed, but there was not enough memory for its result");
}

VuqError query_out_of_memory() {
  return VuqError::invalid_query(
      "not enough memory for the query's result; narrow it, add LIMIT or select fewer columns");
}

}  // namespace vuqra::ffi
