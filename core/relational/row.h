// Row: one relational row as reads return it, the primary key apart from the other columns.
// Thread-safety: a plain value type.
#pragma once

#include "core/value.h"

namespace vuqra {

// Column name to value, ordered by the names' bytes; the stored form of a row's columns.
using ColumnMap = PropValue::Map;

struct Row {
  PropValue pk;
  ColumnMap values;  // every column but the primary key, which is never held here

  friend bool operator==(const Row&, const Row&) = default;
};

}  // namespace vuqra
