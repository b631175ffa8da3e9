#include "core/reserved.h"

#include <algorithm>

namespace vuqra {

bool is_reserved_name(std::string_view name) {
  return std::find(kReservedTreeNames.begin(), kReservedTreeNames.end(), name) !=
         kReservedTreeNames.end();
}

Status check_table_name(std::string_view name) {
  if (is_reserved_name(name)) return VuqError::reserved_table_name(std::string(name));
  return ok_status();
}

}  // namespace vuqra
