// The table schema model: a declared column, the stored table definition, and the validated
// schema that every row, index, query and catalog operation receives.
// Thread-safety: TableSchema is immutable and may be shared between threads; its copies share one
// definition. ColumnSchema and TableDef are plain value types.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/column_kind.h"
#include "core/value.h"

namespace vuqra {

class TableSchemaBuilder;

struct ColumnSchema {
  std::string name;  // unique within the table, byte-exact and case-sensitive
  ColumnKind kind = ColumnKind::Null;
  bool nullable = false;  // the column may be absent or hold Null
  bool unique = false;    // UNIQUE; a UNIQUE column is always indexed
  // Stored when a row omits the column; absent means no default, a present Null is a default of
  // Null. Compared with PropValue equality, so a NaN default is unequal to itself.
  std::optional<PropValue> default_value;

  friend bool operator==(const ColumnSchema&, const ColumnSchema&) = default;
};

// The stored definition of a table; the catalog keeps exactly this.
struct TableDef {
  std::string name;                   // also the name of the tree holding the rows
  std::vector<ColumnSchema> columns;  // declaration order, the primary-key column included
  std::string primary_key;
  bool auto_increment_pk = false;  // missing Int keys come from the table's counter
  // Secondary indexes: explicit ones in the order given, then UNIQUE columns in column order;
  // no duplicates, never the primary key.
  std::vector<std::string> indexed_columns;

  friend bool operator==(const TableDef&, const TableDef&) = default;
};

class TableSchema {
 public:
  // Wraps a definition as it is, without validation (catalog entries are trusted as stored);
  // interns the table name as the rows' tree name.
  static TableSchema from_def(TableDef def);

  const TableDef& def() const { return *def_; }
  const std::string& name() const { return def_->name; }
  // The process-lifetime tree name of the rows.
  std::string_view tree_name() const { return tree_name_; }

  // A secondary index's column and its process-lifetime tree (as index_table names it).
  struct IndexTree {
    std::string_view column;
    std::string_view tree;
  };
  // Named once per schema, for writes that touch every index of every row: each entry of
  // indexed_columns in order, and the UNIQUE columns in column order.
  std::span<const IndexTree> index_trees() const { return trees_->indexed; }
  std::span<const IndexTree> unique_trees() const { return trees_->unique; }

  // True for a name in indexed_columns (byte-exact); never for the primary key.
  bool is_indexed(std::string_view column) const;
  // The first declared column of that name, or nullptr; points into the shared definition.
  const ColumnSchema* column(std::string_view name) const;
  // The primary-key column. A definition whose key names no column breaks an invariant that
  // build never breaks; that throws std::logic_error.
  const ColumnSchema& primary_key_column() const;
  // A builder over copies of this definition; UNIQUE-only indexes become explicit index names.
  TableSchemaBuilder to_builder() const;

  // Definitions compared field by field; the tree name is not compared.
  friend bool operator==(const TableSchema& a, const TableSchema& b) { return *a.def_ == *b.def_; }

 private:
  struct Trees {
    std::vector<IndexTree> indexed;
    std::vector<IndexTree> unique;
  };
  TableSchema(std::shared_ptr<const TableDef> def, std::string_view tree_name)
      : def_(std::move(def)), tree_name_(tree_name) {}

  std::shared_ptr<const TableDef> def_;
  std::string_view tree_name_;
  std::shared_ptr<const Trees> trees_;  // views into *def_ and interned names
};

}  // namespace vuqra
