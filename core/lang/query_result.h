// QueryResult: the tabular result of a SQL statement or graph query.
// Thread-safety: a value type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.h"

namespace vuqra {

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<PropValue>> rows;  // each row holds one value per column, in order
  uint64_t affected = 0;                     // rows inserted, updated or deleted; 0 for queries
};

}  // namespace vuqra
