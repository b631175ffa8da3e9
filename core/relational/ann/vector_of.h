// vector_of: a column value read as a vector of 32-bit floats, as vector indexes store it and
// vector search scores it. Thread-safety: a pure function.
#pragma once

#include <optional>
#include <vector>

#include "core/value.h"

namespace vuqra::ann {

// Bytes of a length divisible by 4: one little-endian f32 per 4 bytes. A List of Int and Float
// elements: each rounded to the nearest f32. Anything else (Null, a list holding another kind,
// Bytes of another length) is no vector. Empty Bytes and the empty list are the empty vector.
std::optional<std::vector<float>> vector_of(const PropValue& value);

// vector_of into a buffer that scans reuse from row to row: false when the value is no vector
// (`out` is then unspecified).
bool vector_into(const PropValue& value, std::vector<float>& out);

}  // namespace vuqra::ann
