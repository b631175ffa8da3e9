/*
 * Supplies index reads with two checks: the column must be declared before entries are resolved,
 * and a row's current value decides whether its entry is live.
 */
#include "core/relational/db/read.h"

namespace vuqra {

const PropValue* indexable(const Row& row, const TableSchema& schema, std::string_view column) {
  const PropValue* value = nullptr;
  if (column == schema.def().primary_key) {
    value = &row.pk;
  } else if (auto it = row.values.find(column); it != row.values.end()) {
    value = &it->second;
  }
  // A stored Null and a missing column look alike here, so append_live_rows skips either row as
  // stale.
  return value == nullptr || value->is_null() ? nullptr : value;
}

namespace read_detail {

Result<const ColumnSchema*> require_column(const TableSchema& schema, std::string_view column) {
  const ColumnSchema* col = schema.column(column);
  if (col == nullptr) return VuqError::encoding(fmt::format("no such column '{}'", column));
  return col;
}

}  // namespace read_detail

}  // namespace vuqra
