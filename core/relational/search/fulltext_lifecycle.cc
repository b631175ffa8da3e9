/*
 * Builds the error create_fulltext_index_in returns for a primary-key column or one that is not
 * Str.
 */
#include "core/relational/search/fulltext_lifecycle.h"

#include <fmt/format.h>

namespace vuqra::fulltext {

VuqError not_a_text_column(const TableSchema& schema, std::string_view column) {
  return VuqError::schema_mismatch(
      schema.name(),
      fmt::format("full-text indexes need a non-key Str column; '{}' isn't one", column));
}

}  // namespace vuqra::fulltext
