// The bounds one graph query runs within: the work its matching, evaluation and projection may
// do and the bytes its collected result may hold. Past either the query fails with InvalidQuery
// and the database stays usable; no query can take the host's memory or time without bound.
// Thread-safety: constants and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/value.h"
#include "core/value_bytes.h"

namespace vuqra::lang::graph {

// Work is counted in units of about one relationship step's time (a few tens of nanoseconds),
// whatever the values hold: each adjacency entry an expansion looks at (and a unit per 32 edges
// of the match it is checked against) and each label test costs a unit, each match handed to the
// projection kMatchWork, each expression evaluated kEvalWork, and a value read, copied or
// searched one more per kWorkPerUnit bytes it touches. A query may do this many; on one core
// that is a few seconds.
inline constexpr uint64_t kMaxWorkUnits = 100'000'000;

// The work counter's grain: a unit is this many, and a byte of a value touched once is one.
inline constexpr uint64_t kWorkPerUnit = 256;
inline constexpr uint64_t kMaxWork = kMaxWorkUnits * kWorkPerUnit;

// One match handed to the projection: its DISTINCT key or group found, its aggregates updated.
inline constexpr uint64_t kMatchWork = 2 * kWorkPerUnit;

// One expression evaluated: the variable looked up, the value read and copied out, the check of
// its result.
inline constexpr uint64_t kEvalWork = 3 * kWorkPerUnit;

// Beyond its bytes, the work of one entry of a list (a value copied, then compared by IN) and of
// a map (a tree node allocated with its key).
inline constexpr uint64_t kListItemWork = kWorkPerUnit / 2;
inline constexpr uint64_t kMapEntryWork = 2 * kWorkPerUnit;

// Estimated bytes of the rows, groups and DISTINCT keys one query may hold before it answers.
inline constexpr size_t kMaxResultBytes = size_t{512} << 20;

// The error of a query past kMaxWork.
VuqError too_many_steps();
VuqError result_too_large();

// The approximate heap and inline bytes `value` occupies, for the result bound.
using vuqra::approx_value_bytes;

// The work of reading or copying `value` once, beyond the kEvalWork of the expression yielding it:
// nothing for a scalar, its bytes for a Str or Bytes, and each entry of a List or Map.
uint64_t value_work_of_container(const PropValue& value);
inline uint64_t value_work(const PropValue& value) {
  switch (value.kind()) {
    case PropValue::Kind::Str:
      return value.as_str()->size();
    case PropValue::Kind::Bytes:
      return value.as_bytes()->data.size();
    case PropValue::Kind::List:
    case PropValue::Kind::Map:
      return value_work_of_container(value);
    default:
      return 0;
  }
}

// Whether `part` occurs in `text`, adding to `work` what the search did: one per byte scanned,
// kWorkPerUnit / 8 per candidate position and kWorkPerUnit / 32 per byte compared there, so that
// a part that nearly matches everywhere costs in proportion to the comparisons it makes.
bool find_text(std::string_view text, std::string_view part, uint64_t& work);

}  // namespace vuqra::lang::graph
