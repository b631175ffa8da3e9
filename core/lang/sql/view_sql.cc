/*
 * Parses the whole text to learn its statement kind, so malformed input returns the parse error,
 * not false.
 */
#include "core/lang/sql/view_sql.h"

#include <variant>

namespace vuqra::lang::sql {

Result<bool> is_select(std::string_view text) {
  VUQ_ASSIGN_OR_RETURN(Statement statement, parse(text));
  return std::holds_alternative<stmt::Select>(statement);
}

}  // namespace vuqra::lang::sql
