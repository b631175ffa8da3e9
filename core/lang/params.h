// Params: the parameters of one SQL statement or graph query, positional ($1, ...) and named.
// Thread-safety: a value type.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/value.h"

namespace vuqra {

struct Params {
  std::vector<PropValue> positional;                    // in the host's order
  std::map<std::string, PropValue, std::less<>> named;  // by name, bytewise order
};

}  // namespace vuqra
