/*
 * Derives the registry key, statistics key and tree names of an index from its table and column,
 * so that table t with column c keeps postings in t__fts_c. The tree names are interned because
 * the formatted strings are temporaries.
 */
#include "core/relational/search/fulltext_registry.h"

#include <fmt/format.h>

#include "core/intern.h"

namespace vuqra::fulltext {

std::string registry_key(std::string_view table) { return fmt::format("relfts:{}", table); }

std::string stats_key(std::string_view table, std::string_view column) {
  return fmt::format("relftsstat:{}:{}", table, column);
}

std::string_view postings_table(std::string_view table, std::string_view column) {
  return intern(fmt::format("{}__fts_{}", table, column));
}

std::string_view docs_table(std::string_view table, std::string_view column) {
  return intern(fmt::format("{}__ftsdoc_{}", table, column));
}

}  // namespace vuqra::fulltext
