/*
 * Runs a query's filter against a row and checks the names the query uses against a schema,
 * stopping at the first failure.
 */
#include "core/relational/query/query.h"

#include <fmt/format.h>

#include <algorithm>

namespace vuqra {

VuqError unknown_column(const TableSchema& schema, std::string_view name) {
  return VuqError::schema_mismatch(schema.name(), fmt::format("unknown column '{}'", name));
}

bool Query::matches(const TableSchema& schema, const Row& row) const {
  // all_of stops at the first conjunct that is false, so later ones are not evaluated for that
  // row.
  return std::all_of(filter.begin(), filter.end(),
                     [&](const Expr& e) { return e.eval(schema, row); });
}

Status Query::check_columns(const TableSchema& schema,
                            std::span<const std::string_view> extra) const {
  // Before anything walks the filter: the walks below, planning and evaluation recurse.
  for (const Expr& e : filter) VUQ_TRY(check_expr_depth(e));
  std::vector<std::string_view> paths;
  for (const Expr& e : filter) e.columns(paths);
  for (const OrderBy& o : order_by) paths.push_back(o.column);
  for (std::string_view name : paths) {
    if (!root_column(schema, name)) return unknown_column(schema, name);
  }
  // The projection and extra names must match a declared column whole: with a declared map meta,
  // the path meta.x passes in a filter through root_column but is refused here.
  if (columns) {
    for (const std::string& name : *columns) {
      if (schema.column(name) == nullptr) return unknown_column(schema, name);
    }
  }
  for (std::string_view name : extra) {
    if (schema.column(name) == nullptr) return unknown_column(schema, name);
  }
  return ok_status();
}

}  // namespace vuqra
