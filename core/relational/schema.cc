/*
 * Turns a table definition into a schema that holds it as shared const data, with the index tree
 * names worked out once up front. Column lookups scan that definition, and changes start from a
 * builder filled with copies of it.
 */
#include "core/relational/schema.h"

#include <algorithm>
#include <stdexcept>

#include "core/intern.h"
#include "core/relational/keys.h"
#include "core/relational/schema_builder.h"

namespace vuqra {

TableSchema TableSchema::from_def(TableDef def) {
  // Must run before the move below, which leaves def.name unspecified; later steps read
  // schema.def() for the same reason.
  std::string_view tree_name = intern(def.name);
  TableSchema schema(std::make_shared<const TableDef>(std::move(def)), tree_name);
  auto trees = std::make_shared<Trees>();
  for (const std::string& column : schema.def().indexed_columns) {
    trees->indexed.push_back({column, index_tree_name(schema.name(), column)});
  }
  for (const ColumnSchema& column : schema.def().columns) {
    if (column.unique) {
      // A column both indexed and unique gets the same tree name in both lists.
      trees->unique.push_back({column.name, index_tree_name(schema.name(), column.name)});
    }
  }
  schema.trees_ = std::move(trees);
  return schema;
}

bool TableSchema::is_indexed(std::string_view column) const {
  const std::vector<std::string>& indexed = def_->indexed_columns;
  return std::find(indexed.begin(), indexed.end(), column) != indexed.end();
}

const ColumnSchema* TableSchema::column(std::string_view name) const {
  for (const ColumnSchema& c : def_->columns) {
    if (c.name == name) return &c;
  }
  // Null means no such column, so callers must test before dereferencing.
  return nullptr;
}

const ColumnSchema& TableSchema::primary_key_column() const {
  const ColumnSchema* key = column(def_->primary_key);
  if (key == nullptr)
    throw std::logic_error("TableSchema.primary_key must name one of its columns");
  return *key;
}

TableSchemaBuilder TableSchema::to_builder() const {
  TableSchemaBuilder builder(def_->name, def_->primary_key);
  builder.columns_ = def_->columns;
  builder.indexes_ = def_->indexed_columns;
  builder.auto_increment_ = def_->auto_increment_pk;
  return builder;
}

}  // namespace vuqra
