// Key successors: the smallest byte string above every key that starts with a prefix, used by
// every data model to turn a key prefix into a scan range.
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vuqra {

// The smallest byte string above every string that starts with `prefix`; nullopt when there is
// none (empty or all 0xFF).
std::optional<std::string> prefix_upper_bound(std::string_view prefix);

}  // namespace vuqra
