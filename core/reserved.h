// The names of the system's own trees, which no table may take.
// Thread-safety: constant data and pure functions.
#pragma once

#include <array>
#include <string_view>

#include "core/keyspace.h"
#include "core/result.h"

namespace vuqra {

// Every fixed-name system tree, in the order the error message lists them.
inline constexpr std::array<std::string_view, kSystemTrees.size()> kReservedTableNames =
    kSystemTrees;

// Byte-exact and case-sensitive: "Nodes" is not reserved.
bool is_reserved(std::string_view name);

// ReservedTableName for a reserved name, else success. Every relational operation that takes a
// table name calls it before touching storage.
Status check_table_name(std::string_view name);

}  // namespace vuqra
