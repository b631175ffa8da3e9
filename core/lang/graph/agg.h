// AggState: the running state of one aggregate RETURN item (count, sum, avg, min, max, collect)
// over the matches of one group; `add` folds one match's value in, `finish` gives the result.
// Thread-safety: a value type owned by one query; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/lang/graph/query.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra::lang::graph {

namespace agg {
struct Count {
  uint64_t n = 0;
};
// The float sum runs beside the integer sum over every value, so an overflow or a Float switches
// the result to it without a second pass.
struct Sum {
  int64_t int_sum = 0;
  double float_sum = 0.0;
  bool all_int = true;
  bool seen = false;
  bool overflowed = false;
};
struct Avg {
  double sum = 0.0;
  uint64_t count = 0;
};
struct MinMax {  // min and max alike: the function handed to `add` decides the direction
  std::optional<PropValue> best;
};
struct Collect {
  std::vector<PropValue> collected;
};
}  // namespace agg

class AggState {
 public:
  using Variant = std::variant<agg::Count, agg::Sum, agg::Avg, agg::MinMax, agg::Collect>;

  // The initial state of an item calling `func`.
  static AggState start(AggFunc func);

  // Folds in one match: `value` is absent for a count(*) row. Nulls are passed over. Sum and avg
  // fail with InvalidQuery on a non-null value that is not a number.
  Status add(AggFunc func, std::optional<PropValue> value);

  // The aggregate's value; consumes the state.
  PropValue finish() &&;

  const Variant& variant() const { return v_; }

 private:
  explicit AggState(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

}  // namespace vuqra::lang::graph
