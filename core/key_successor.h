// The key successor of a prefix: the smallest byte string above every key that starts with it,
// the exclusive upper bound of a prefix scan. Shared by the relational and graph trees.
// Thread-safety: pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vuqra {

// Drops the trailing 0xFF bytes and adds one to the last remaining byte; nullopt when nothing
// remains (an empty prefix or one made only of 0xFF), where a scan has no upper bound.
std::optional<std::string> prefix_end(std::string_view prefix);

}  // namespace vuqra
