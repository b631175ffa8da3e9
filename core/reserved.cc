#include "core/reserved.h"

#include <algorithm>

namespace vuqra {

bool is_reserved_name(std::string_view name) {
  return std::find(kReservedTreeNames.begin(), kReservedTreeNames.end(), name) !=
         kReservedTreeNames.end();
}

}  // namespace vuqra
