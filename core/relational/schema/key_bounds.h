// Key ranges of the relational trees: value bounds turned into key bounds and the key range of a
// Str prefix search (over the key successor of the base layer). A key range is never narrower than
// the value range it stands for; callers test every row they read against their full filter.
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/key_successor.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra {

// One side of a value range, mirroring the key bound of the storage interface.
struct IncludedValue {
  PropValue value;
  friend bool operator==(const IncludedValue&, const IncludedValue&) = default;
};
struct ExcludedValue {
  PropValue value;
  friend bool operator==(const ExcludedValue&, const ExcludedValue&) = default;
};
using ValueBound = std::variant<IncludedValue, ExcludedValue, Unbounded>;

// The key bound of a value bound used as a lower bound. Excluded v skips v and every index entry
// under it by starting at the successor of v's key; without a successor it widens to Unbounded.
// Encoding when the value has no sortable key.
Result<Bound> lower_bound_bytes(const ValueBound& bound);

// The key bound of a value bound used as an upper bound. Included v keeps every index entry under
// v by ending before the successor of v's key; without a successor it widens to Unbounded.
Result<Bound> upper_bound_bytes(const ValueBound& bound);

// The index-key range (lower, upper) of the Str values that start with `prefix`: the prefix's
// bytes without terminator, up to their successor. Everything for an empty prefix. A 0x00 in the
// prefix is not refused.
std::pair<Bound, Bound> sortable_str_prefix_bounds(std::string_view prefix);

// The index-key range (lower, upper) of the entries of one value: the value's key up to the key's
// successor (to the end without one). Encoding when the value has no sortable key.
Result<std::pair<Bound, Bound>> value_entry_bounds(const PropValue& value);

}  // namespace vuqra
