// Row: one relational row as reads return it, the primary key apart from the other columns.
// Thread-safety: a plain value type.
#pragma once

#include "core/relational/rows/column_map.h"
#include "core/value.h"

namespace vuqra {

struct Row {
  PropValue pk;
  ColumnMap values;  // every column but the primary key, which is never held here

  friend bool operator==(const Row&, const Row&) = default;
};

}  // namespace vuqra
