/*
 * Maps a column kind to its message text through a constant table.
 */
#include "core/relational/schema/column_kind.h"

#include <array>

namespace vuqra {

std::string_view kind_name(ColumnKind kind) {
  // Indexed by the kind's numeric value, so the order must follow PropValue's variants.
  static constexpr std::array<std::string_view, kColumnKindCount> kNames = {
      "Null", "Bool", "Int", "Float", "Str", "Bytes", "Timestamp", "Uuid", "List", "Map"};
  return kNames[static_cast<size_t>(kind)];
}

}  // namespace vuqra
