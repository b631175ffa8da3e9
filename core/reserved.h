// The names of the system's own trees, which no table may take.
#pragma once

#include <array>
#include <string_view>

namespace vuqra {

inline constexpr std::array<std::string_view, 7> kReservedTreeNames = {
    "nodes", "edges", "adj_out", "adj_in", "meta", "node_labels", "node_props"};

bool is_reserved_name(std::string_view name);

}  // namespace vuqra
