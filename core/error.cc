/*
 * Turns a VuqError into its one-line text, choosing the wording by kind and filling in the table
 * and text fields that kind uses.
 */
#include "core/error.h"

#include <fmt/format.h>

#include "core/reserved.h"

namespace vuqra {

// The joined list is built once, on the first call, and kept in a static, so the returned view
// stays valid after the call.
std::string_view reserved_names_text() {
  static const std::string text = fmt::format("{}", fmt::join(kReservedTableNames, ", "));
  return text;
}

std::string VuqError::to_string() const {
  switch (kind_) {
    case Kind::Backend:
      return fmt::format("storage backend error: {}", text_);
    case Kind::TableNotFound:
      return fmt::format("table not found: {}", table_);
    case Kind::NotFound:
      return "key not found";
    case Kind::Encoding:
      return fmt::format("encoding error: {}", text_);
    case Kind::ReservedTableName:
      return fmt::format("table name '{}' is reserved for vuqra-core's internal use (one of: {})",
                         table_, reserved_names_text());
    case Kind::DatabaseLocked:
      return fmt::format("database '{}' is already open by another handle or process", text_);
    case Kind::DuplicateKey:
      // The key text comes before the table here, the reverse of the field order in duplicate_key.
      return fmt::format("duplicate primary key {} in table '{}'", text_, table_);
    case Kind::SchemaMismatch:
      return fmt::format("schema mismatch in table '{}': {}", table_, text_);
    case Kind::ConstraintViolation:
      return fmt::format("constraint violation in table '{}': {}", table_, text_);
    case Kind::Corruption:
      return fmt::format("data corruption detected: {}", text_);
    case Kind::InvalidQuery:
      return fmt::format("invalid query: {}", text_);
  }
  // Reached only if kind_ holds none of the enumerators, since every one of them returns above.
  return "unknown error";
}

}  // namespace vuqra
