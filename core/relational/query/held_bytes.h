// The bound on what a query holds in memory before it answers: the rows a sort keeps, the groups
// of an aggregation. Each is charged as it is kept and given back when a page lets it go, so a
// query stops once it holds more than the bound, not after it has built its whole input.
// Thread-safety: one budget belongs to the query running it.
#pragma once

#include <cstddef>

#include "core/error.h"
#include "core/relational/rows/row.h"
#include "core/result.h"

namespace vuqra {

class HeldBytes {
 public:
  // `past_bound` makes the error a charge past `max_bytes` fails with.
  HeldBytes(size_t max_bytes, VuqError (*past_bound)())
      : max_bytes_(max_bytes), past_bound_(past_bound) {}

  // Adds `bytes` to what is held; past the bound, the owner's error and nothing is added.
  Status charge(size_t bytes);
  // Gives back bytes charged before.
  void release(size_t bytes) { held_ -= bytes; }
  size_t held() const { return held_; }

 private:
  size_t max_bytes_;
  VuqError (*past_bound_)();
  size_t held_ = 0;
};

// The approximate heap and inline bytes `row` occupies, its key and columns with their names.
size_t approx_row_bytes(const Row& row);

}  // namespace vuqra
