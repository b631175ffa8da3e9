// Store keys: every named tree of the on-disk store lives in one flat key space. A store key is
// one byte holding the tree name's length, the name, then the user key; the first two parts are
// the tree's table prefix. The length byte keeps one tree's prefix from being a prefix of
// another's, so a tree's keys form one contiguous run in bytewise order.
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

// The longest tree name the length byte can hold.
inline constexpr size_t kMaxTreeNameBytes = 255;

// Encoding error for a tree name longer than kMaxTreeNameBytes; writes with it are refused.
Status check_tree_name(std::string_view tree);

// Both require tree.size() <= kMaxTreeNameBytes (see check_tree_name).
std::string table_prefix(std::string_view tree);
std::string encode_key(std::string_view tree, std::string_view key);

// The store-key bounds of a scan of `tree` between user-key bounds: an Unbounded lower bound
// becomes Included(prefix), an Unbounded upper bound Excluded(successor of the prefix).
std::pair<Bound, Bound> tree_bounds(std::string_view tree, const Bound& lower, const Bound& upper);

}  // namespace vuqra
