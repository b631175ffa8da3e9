// The SQL parsers of INSERT / INSERT OR REPLACE / UPSERT, CREATE TABLE and one column definition.
// CREATE TABLE is validated while parsed: its schema goes through the schema builder, so a schema
// error is a parse error. Thread-safety: work only on the caller's cursor.
#pragma once

#include "core/lang/cursor.h"
#include "core/lang/sql/statement.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"

namespace vuqra::lang::sql {

struct ColumnDef {
  ColumnSchema column;
  bool primary_key = false;     // column-level PRIMARY KEY
  bool auto_increment = false;  // AUTOINCREMENT or AUTO_INCREMENT
  friend bool operator==(const ColumnDef&, const ColumnDef&) = default;
};

// With the cursor on INSERT or UPSERT; stops after the last row's ')'.
Result<Statement> parse_insert(Cursor& cur);
// After CREATE TABLE; stops after the ')' closing the element list.
Result<Statement> parse_create_table(Cursor& cur);
// On the column name; stops on the first token that is not part of the definition.
Result<ColumnDef> parse_column_def(Cursor& cur);

}  // namespace vuqra::lang::sql
