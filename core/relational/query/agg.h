// Aggregates: the request `Agg`, its running accumulator `Acc` over the rows of one group, and
// the output row `AggregateRow` of grouped aggregation.
// Thread-safety: value types; an accumulator belongs to one aggregation call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/relational/rows/row.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra {

struct Agg {
  // The fixed order of the exported aggregate function enum.
  enum class Kind : uint8_t { Count, CountColumn, Sum, Min, Max, Avg };

  static Agg count() { return {Kind::Count, {}}; }
  static Agg count_column(std::string column) { return {Kind::CountColumn, std::move(column)}; }
  static Agg sum(std::string column) { return {Kind::Sum, std::move(column)}; }
  static Agg min(std::string column) { return {Kind::Min, std::move(column)}; }
  static Agg max(std::string column) { return {Kind::Max, std::move(column)}; }
  static Agg avg(std::string column) { return {Kind::Avg, std::move(column)}; }

  // The column the request reads; nullopt for Count.
  std::optional<std::string_view> column() const {
    if (kind == Kind::Count) return std::nullopt;
    return column_name;
  }

  // SchemaMismatch "SUM/AVG need a numeric column, '{}' is {}" for a Sum or Avg whose column is
  // not a declared Int or Float column.
  Status check(const TableSchema& schema) const;

  Kind kind = Kind::Count;
  std::string column_name;  // empty and unused for Count

  friend bool operator==(const Agg&, const Agg&) = default;
};

// The running state of one request over one group.
class Acc {
 public:
  __extension__ using Int128 = __int128;

  struct Count {
    uint64_t count = 0;
  };
  struct Sum {
    bool any = false;        // a value was added
    bool any_float = false;  // a Float was added
    double float_sum = 0;
    Int128 int_sum = 0;  // cannot overflow: 2^64 additions of 64-bit values fit
  };
  struct Min {
    std::optional<PropValue> least;
  };
  struct Max {
    std::optional<PropValue> greatest;
  };
  struct Avg {
    double sum = 0;
    uint64_t count = 0;
  };
  using State = std::variant<Count, Sum, Min, Max, Avg>;

  // A fresh accumulator for the request.
  explicit Acc(const Agg& request);

  // Folds one row in; `request` is the one the accumulator was made for. Reads the request's
  // column by exact name (the primary key for the key column); Null and absent add no value.
  void add(const Agg& request, const TableSchema& schema, const Row& row);

  // The result; ConstraintViolation (table, "SUM overflows a 64-bit integer") for an Int sum
  // outside the signed 64-bit range.
  Result<PropValue> finish(std::string_view table) &&;

  const State& state() const { return state_; }

 private:
  State state_;
};

struct AggregateRow {
  std::vector<PropValue> group;   // one per group-by entry, in group-by order
  std::vector<PropValue> values;  // one per request, in request order

  friend bool operator==(const AggregateRow&, const AggregateRow&) = default;
};

}  // namespace vuqra
