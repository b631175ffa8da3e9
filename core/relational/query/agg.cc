/*
 * Computes one aggregate over one group of rows. The constructor picks the variant alternative for
 * the request's kind, add folds rows into it one at a time, and finish turns it into a value. The
 * state does not remember its request, so each call to add must pass the one the accumulator was
 * built from. Null and absent column values change no state, which is why a SUM, MIN, MAX or AVG
 * that met no usable value finishes as Null while a count finishes as 0.
 */
#include "core/relational/query/agg.h"

#include <fmt/format.h>

#include <limits>

namespace vuqra {

Status Agg::check(const TableSchema& schema) const {
  if (kind != Kind::Sum && kind != Kind::Avg) return ok_status();
  const ColumnSchema* col = schema.column(column_name);
  if (col != nullptr && (col->kind == ColumnKind::Int || col->kind == ColumnKind::Float)) {
    return ok_status();
  }
  // The kind in the debug form of an optional kind.
  std::string kind_text =
      col == nullptr ? std::string("None") : fmt::format("Some({})", kind_name(col->kind));
  return VuqError::schema_mismatch(
      schema.name(),
      fmt::format("SUM/AVG need a numeric column, '{}' is {}", column_name, kind_text));
}

namespace {

Acc::State initial_state(const Agg& request) {
  switch (request.kind) {
    case Agg::Kind::Count:
    // Both counts share one state; add tells them apart by the request's kind.
    case Agg::Kind::CountColumn:
      return Acc::Count{};
    case Agg::Kind::Sum:
      return Acc::Sum{};
    case Agg::Kind::Min:
      return Acc::Min{};
    case Agg::Kind::Max:
      return Acc::Max{};
    case Agg::Kind::Avg:
      return Acc::Avg{};
  }
  return Acc::Count{};
}

}  // namespace

Acc::Acc(const Agg& request) : state_(initial_state(request)) {}

// First reduces the row to one pointer, null for a plain Count and for a Null or absent column,
// then lets the active state decide what to do with it.
void Acc::add(const Agg& request, const TableSchema& schema, const Row& row) {
  const PropValue* value = nullptr;
  if (request.kind != Agg::Kind::Count) {
    // The key's value is kept in row.pk, so it is read from there and not looked up in row.values.
    if (request.column_name == schema.def().primary_key) {
      value = &row.pk;
    } else if (auto it = row.values.find(request.column_name); it != row.values.end()) {
      value = &it->second;
    }
    if (value != nullptr && value->is_null()) value = nullptr;
  }
  std::visit(
      [&](auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Count>) {
          if (request.kind == Agg::Kind::Count || value != nullptr) ++s.count;
        } else if constexpr (std::is_same_v<T, Sum>) {
          if (value == nullptr) return;
          // A value that is neither Int nor Float leaves `any` unset, so a sum over texts alone
          // finishes as Null, not 0.
          if (const int64_t* i = value->as_int()) {
            s.int_sum += *i;
            s.any = true;
          } else if (const double* f = value->as_float()) {
            s.float_sum += *f;
            s.any = true;
            s.any_float = true;
          }
        } else if constexpr (std::is_same_v<T, Min>) {
          if (value == nullptr) return;
          // The strict comparison keeps the first of equal values: Int 1 followed by Float 1.0
          // stays Int 1. MAX below does the same.
          if (!s.least || total_cmp(*value, *s.least) < 0) s.least = *value;
        } else if constexpr (std::is_same_v<T, Max>) {
          if (value == nullptr) return;
          if (!s.greatest || total_cmp(*value, *s.greatest) > 0) s.greatest = *value;
        } else {
          static_assert(std::is_same_v<T, Avg>);
          if (value == nullptr) return;
          if (const int64_t* i = value->as_int()) {
            // Each Int is converted before adding, so the sum cannot overflow, but Ints beyond
            // 2^53 may be rounded.
            s.sum += static_cast<double>(*i);
            ++s.count;
          } else if (const double* f = value->as_float()) {
            s.sum += *f;
            ++s.count;
          }
        }
      },
      state_);
}

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 at -O2 and above reports the PropValue variant moved into a Result here as maybe
// uninitialized: a false positive of its analysis of nested std::variant moves (every path sets
// the value). Silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Result<PropValue> Acc::finish(std::string_view table) && {
  return std::visit(
      [&](auto& s) -> Result<PropValue> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Count>) {
          return PropValue(static_cast<int64_t>(s.count));
        } else if constexpr (std::is_same_v<T, Sum>) {
          if (!s.any) return PropValue();
          // One Float makes the whole result a Float, and the 64-bit range check below is then not
          // applied.
          if (s.any_float) return PropValue(static_cast<double>(s.int_sum) + s.float_sum);
          // Only the final total is checked: 2^63 - 1, then 1, then -1 passes the limit on the way
          // yet ends in range and succeeds.
          if (s.int_sum < std::numeric_limits<int64_t>::min() ||
              s.int_sum > std::numeric_limits<int64_t>::max()) {
            return VuqError::constraint_violation(std::string(table),
                                                  "SUM overflows a 64-bit integer");
          }
          return PropValue(static_cast<int64_t>(s.int_sum));
        } else if constexpr (std::is_same_v<T, Min>) {
          // Moves the value out of the state, which is why finish may be called only on an
          // expiring accumulator.
          return s.least ? std::move(*s.least) : PropValue();
        } else if constexpr (std::is_same_v<T, Max>) {
          return s.greatest ? std::move(*s.greatest) : PropValue();
        } else {
          if (s.count == 0) return PropValue();
          return PropValue(s.sum / static_cast<double>(s.count));
        }
      },
      state_);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vuqra
