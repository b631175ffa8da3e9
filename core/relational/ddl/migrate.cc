/*
 * Decides whether a new definition may replace a stored one, then converts rows to it in memory.
 * check_migration has to pass before migrate_row runs, since it rules out kept columns whose
 * values would have the wrong kind. The caller writes back the rows reported as changed.
 */
#include "core/relational/ddl/migrate.h"

#include <fmt/format.h>

#include "core/relational/schema/column_kind.h"

namespace vuqra {

Status check_migration(const TableSchema& from, const TableSchema& to) {
  const TableDef& old_def = from.def();
  const TableDef& new_def = to.def();
  if (old_def.primary_key != new_def.primary_key ||
      from.primary_key_column().kind != to.primary_key_column().kind ||
      old_def.auto_increment_pk != new_def.auto_increment_pk) {
    return mismatch(to, "the primary key and auto-increment setting cannot be changed");
  }
  for (const ColumnSchema& column : new_def.columns) {
    const ColumnSchema* old_column = from.column(column.name);
    // Added and dropped columns pass; a renamed column counts as one of each, so its old values
    // are dropped.
    if (old_column != nullptr && old_column->kind != column.kind) {
      return mismatch(to, fmt::format("column '{}' cannot change kind from {} to {}", column.name,
                                      kind_name(old_column->kind), kind_name(column.kind)));
    }
  }
  return ok_status();
}

Result<bool> migrate_row(const TableSchema& from, const TableSchema& to, Row& row) {
  const ColumnMap before = row.values;
  erase_if(row.values, [&](const auto& entry) { return to.column(entry.first) == nullptr; });
  for (const ColumnSchema& column : to.def().columns) {
    // Columns in both definitions are skipped, so a new default never fills old rows.
    if (from.column(column.name) != nullptr || !column.default_value) continue;
    row.values.try_emplace(column.name, *column.default_value);
  }
  VUQ_TRY(validate_row(to, row.pk, row.values));
  return row.values != before;
}

}  // namespace vuqra
