// The bound on the memory one SQL result may hold, kept as the result grows: its column names,
// then each row, estimated from the values it will copy before it is built. Past the bound the
// SELECT fails with InvalidQuery naming it, before the row that would pass it takes any memory,
// and the database stays usable; a wide SELECT list over many rows cannot take the host's memory.
// Thread-safety: one budget belongs to the statement running it.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "core/error.h"
#include "core/lang/graph/limits.h"
#include "core/relational/query/held_bytes.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra::lang::sql {

// Estimated bytes of the column names and rows one SQL result may hold: the bound graph query
// results have.
inline constexpr size_t kMaxResultBytes = graph::kMaxResultBytes;

// InvalidQuery "query result is larger than {} bytes; add LIMIT, select fewer columns or
// aggregate", filled with kMaxResultBytes.
VuqError result_too_large();

// The bound on the rows a SELECT sorts and the groups it makes before it answers: the result's
// bound and error, so that a SELECT stops once it holds more than a result may, whichever way it
// runs.
inline HeldBytes held_rows_budget() { return HeldBytes(kMaxResultBytes, &result_too_large); }

class ResultBudget {
 public:
  // Charges the output column names.
  Status charge_columns(std::span<const std::string> names);
  // Charges one result row holding copies of `values` (nullptr: Null), before it is built.
  Status charge_row(std::span<const PropValue* const> values);

 private:
  Status charge(size_t bytes);

  size_t bytes_ = 0;
};

}  // namespace vuqra::lang::sql
