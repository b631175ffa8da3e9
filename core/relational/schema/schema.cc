/*
 * Looks up parts of a shared table definition and names its trees once. Copies of a schema point
 * at one State, so the first copy to ask for a tree name runs name_trees and the rest read its
 * result. Column lookups are linear scans comparing names byte for byte. to_builder goes back to
 * the mutable form by copying, which leaves the schema as it was.
 */
#include "core/relational/schema/schema.h"

#include <algorithm>
#include <stdexcept>

#include "core/intern.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema_builder.h"

namespace vuqra {

TableSchema TableSchema::from_def(TableDef def) {
  return TableSchema(std::make_shared<State>(std::move(def)));
}

const TableSchema::Trees& TableSchema::name_trees() const {
  State& state = *state_;
  std::call_once(state.naming, [&state] {
    // Built aside, so that a throw from intern leaves `trees` empty for the next attempt.
    const TableDef& def = state.def;
    Trees trees;
    trees.rows = intern(def.name);
    for (const std::string& column : def.indexed_columns) {
      // The column view stays valid because it points into the const definition held by the same
      // State.
      trees.indexed.push_back({column, index_tree_name(def.name, column)});
    }
    for (const ColumnSchema& column : def.columns) {
      if (column.unique)
        trees.unique.push_back({column.name, index_tree_name(def.name, column.name)});
    }
    state.trees = std::move(trees);
    // Must follow the move: a reader that sees this pointer skips call_once and reads the trees at
    // once.
    state.named.store(&state.trees, std::memory_order_release);
  });
  return state.trees;
}

bool TableSchema::is_indexed(std::string_view column) const {
  const std::vector<std::string>& indexed = state_->def.indexed_columns;
  return std::find(indexed.begin(), indexed.end(), column) != indexed.end();
}

const ColumnSchema* TableSchema::column(std::string_view name) const {
  for (const ColumnSchema& c : state_->def.columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const ColumnSchema& TableSchema::primary_key_column() const {
  const ColumnSchema* key = column(state_->def.primary_key);
  if (key == nullptr)
    throw std::logic_error("TableSchema.primary_key must name one of its columns");
  return *key;
}

TableSchemaBuilder TableSchema::to_builder() const {
  TableSchemaBuilder builder(state_->def.name, state_->def.primary_key);
  // Set directly, since column() would silently drop duplicates that a stored definition may hold.
  builder.columns_ = state_->def.columns;
  builder.indexes_ = state_->def.indexed_columns;
  builder.auto_increment_ = state_->def.auto_increment_pk;
  return builder;
}

}  // namespace vuqra
