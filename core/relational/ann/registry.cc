#include "core/relational/ann/registry.h"

#include <fmt/format.h>

#include "core/intern.h"

namespace vuqra::ann {

std::string registry_key(std::string_view table) { return fmt::format("relann:{}", table); }

std::string meta_key(std::string_view table, std::string_view column) {
  return fmt::format("relannmeta:{}:{}", table, column);
}

std::string_view nodes_table(std::string_view table, std::string_view column) {
  return intern(fmt::format("{}__ann_{}", table, column));
}

std::string_view links_table(std::string_view table, std::string_view column) {
  return intern(fmt::format("{}__annlnk_{}", table, column));
}

std::string_view pks_table(std::string_view table, std::string_view column) {
  return intern(fmt::format("{}__annpk_{}", table, column));
}

bool is_vector_column(const TableSchema& schema, std::string_view column) {
  const ColumnSchema* col = schema.column(column);
  return col != nullptr && column != schema.def().primary_key &&
         (col->kind == ColumnKind::Bytes || col->kind == ColumnKind::List);
}

}  // namespace vuqra::ann
