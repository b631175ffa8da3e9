/*
 * Builds the names under which a table's full-text data is stored, from shared prefixes and
 * infixes.
 */
#include "core/relational/fulltext/fulltext_registry.h"

#include <fmt/format.h>

#include "core/intern.h"
#include "core/keyspace.h"

namespace vuqra::fulltext {

std::string registry_key(std::string_view table) {
  return fmt::format("{}{}", kFulltextRegistryPrefix, table);
}

std::string stats_key(std::string_view table, std::string_view column) {
  return fmt::format("{}{}{}{}", kFulltextStatsPrefix, table, kMetaKeyColumnSeparator, column);
}

// Returning a view is possible because the name is interned; a view of the formatted temporary
// would dangle once the call returns.
std::string_view postings_table(std::string_view table, std::string_view column) {
  return intern(fmt::format("{}{}{}", table, kFulltextPostingsTreeInfix, column));
}

std::string_view docs_table(std::string_view table, std::string_view column) {
  return intern(fmt::format("{}{}{}", table, kFulltextDocsTreeInfix, column));
}

}  // namespace vuqra::fulltext
