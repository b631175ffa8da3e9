// The table schema model: a declared column, the stored table definition, and the validated
// schema that every row, index, query and catalog operation receives.
// Thread-safety: TableSchema is immutable and may be shared between threads; its copies share one
// definition and one set of tree names, named once by whichever thread asks first. ColumnSchema
// and TableDef are plain value types.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/schema/column_kind.h"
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
  // Wraps a definition as it is, without validation (catalog entries are trusted as stored).
  // Interns nothing: the tree names are interned on first use of tree_name, index_trees or
  // unique_trees, so a schema that is only parsed or checked leaves the process as it was.
  static TableSchema from_def(TableDef def);

  const TableDef& def() const { return state_->def; }
  const std::string& name() const { return state_->def.name; }
  // The process-lifetime tree name of the rows (the table name, interned on first use).
  std::string_view tree_name() const { return trees().rows; }

  // A secondary index's column and its process-lifetime tree (as index_table names it).
  struct IndexTree {
    std::string_view column;
    std::string_view tree;
  };
  // Named once per schema, for writes that touch every index of every row: each entry of
  // indexed_columns in order, and the UNIQUE columns in column order.
  std::span<const IndexTree> index_trees() const { return trees().indexed; }
  std::span<const IndexTree> unique_trees() const { return trees().unique; }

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
  friend bool operator==(const TableSchema& a, const TableSchema& b) {
    return a.state_->def == b.state_->def;
  }

 private:
  // Views into the definition and interned names.
  struct Trees {
    std::string_view rows;
    std::vector<IndexTree> indexed;
    std::vector<IndexTree> unique;
  };
  // One per definition, shared by every copy of the schema.
  struct State {
    explicit State(TableDef d) : def(std::move(d)) {}
    const TableDef def;
    std::once_flag naming;
    Trees trees;                               // written once, under `naming`
    std::atomic<const Trees*> named{nullptr};  // &trees once written, for a lock-free read
  };
  explicit TableSchema(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Rows and index writes ask for the names on every call: after the first, one acquire load.
  const Trees& trees() const {
    const Trees* named = state_->named.load(std::memory_order_acquire);
    return named != nullptr ? *named : name_trees();
  }
  const Trees& name_trees() const;

  std::shared_ptr<State> state_;
};

}  // namespace vuqra
