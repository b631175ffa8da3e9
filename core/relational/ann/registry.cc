/*
 * Builds the names a vector index's data is stored under, and decides which columns can hold
 * vectors. The two key functions return owned strings, while the three tree-name functions return
 * views of interned text.
 */
#include "core/relational/ann/registry.h"

#include <fmt/format.h>

#include "core/intern.h"
#include "core/keyspace.h"

namespace vuqra::ann {

std::string registry_key(std::string_view table) {
  return fmt::format("{}{}", kAnnRegistryPrefix, table);
}

std::string meta_key(std::string_view table, std::string_view column) {
  return fmt::format("{}{}{}{}", kAnnMetaPrefix, table, kMetaKeyColumnSeparator, column);
}

// The formatted string dies when the function returns, so the view has to come from intern; a view
// of the temporary would dangle.
std::string_view nodes_table(std::string_view table, std::string_view column) {
  return intern(fmt::format("{}{}{}", table, kAnnNodesTreeInfix, column));
}

std::string_view links_table(std::string_view table, std::string_view column) {
  return intern(fmt::format("{}{}{}", table, kAnnLinksTreeInfix, column));
}

std::string_view pks_table(std::string_view table, std::string_view column) {
  return intern(fmt::format("{}{}{}", table, kAnnPksTreeInfix, column));
}

bool is_vector_column(const TableSchema& schema, std::string_view column) {
  const ColumnSchema* col = schema.column(column);
  // The null test must stay first, as it guards col->kind.
  return col != nullptr && column != schema.def().primary_key &&
         (col->kind == ColumnKind::Bytes || col->kind == ColumnKind::List);
}

}  // namespace vuqra::ann
