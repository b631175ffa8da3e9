// The bounds one graph query runs within: the relationship steps its expansions may take and the
// bytes its collected result may hold. Past either the query fails with InvalidQuery and the
// database stays usable; no query can take the host's memory or time without bound.
// Thread-safety: constants and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "core/value.h"

namespace vuqra::lang::graph {

// Edges one query may consider while expanding its relationships (every adjacency entry looked
// at counts, whichever engine or cache lists it). About a second or two of walking.
inline constexpr uint64_t kMaxRelationshipSteps = 100'000'000;

// Estimated bytes of the rows, groups and DISTINCT keys one query may hold before it answers.
inline constexpr size_t kMaxResultBytes = size_t{512} << 20;

VuqError too_many_steps();
VuqError result_too_large();

// The approximate heap and inline bytes `value` occupies, for the result bound.
size_t approx_value_bytes(const PropValue& value);

}  // namespace vuqra::lang::graph
