/*
 * Looks a table name up in the reserved list by exact comparison and turns a hit into an error
 * naming it.
 */
#include "core/reserved.h"

#include <algorithm>

namespace vuqra {

bool is_reserved(std::string_view name) {
  return std::find(kReservedTableNames.begin(), kReservedTableNames.end(), name) !=
         kReservedTableNames.end();
}

Status check_table_name(std::string_view name) {
  if (is_reserved(name)) return VuqError::reserved_table_name(std::string(name));
  return ok_status();
}

}  // namespace vuqra
