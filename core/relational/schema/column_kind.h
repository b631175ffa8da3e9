// ColumnKind: the declared kind of a table column, and which kinds can form keys.
// Thread-safety: pure functions over a value type.
#pragma once

#include <string_view>

#include "core/value.h"

namespace vuqra {

// The ten kinds in PropValue's order, so that a value matches a kind exactly when its variant
// index equals the kind's index; the position is also the stored variant index. Null is never
// the kind of a declared column.
using ColumnKind = PropValue::Kind;

inline constexpr uint32_t kColumnKindCount = PropValue::kVariantCount;

// The variant name ("Int", "Str", ...), the text form of a kind in every message.
std::string_view kind_name(ColumnKind kind);

// The kinds that have a sortable key: Int, Str, Timestamp and Uuid. Only they may be the kind of
// a primary key, a UNIQUE column or an indexed column.
constexpr bool is_key_kind(ColumnKind kind) {
  return kind == ColumnKind::Int || kind == ColumnKind::Str || kind == ColumnKind::Timestamp ||
         kind == ColumnKind::Uuid;
}

}  // namespace vuqra
