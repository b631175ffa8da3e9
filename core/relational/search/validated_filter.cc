/*
 * Wraps a search's row filter in a column-checked query.
 */
#include "core/relational/search/validated_filter.h"

namespace vuqra {

Result<std::optional<Query>> validated_filter(const TableSchema& schema, const Expr* filter) {
  // Success, not an error: the exact vector scan then runs with an empty Query.
  if (filter == nullptr) return std::optional<Query>();
  Query query;
  query.where(*filter);
  VUQ_TRY(query.check_columns(schema));
  return std::optional<Query>(std::move(query));
}

}  // namespace vuqra
