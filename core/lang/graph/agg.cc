/*
 * Folds the values of one group into a running state and turns that state into a single value. The
 * function picks the variant alternative at the start; after that, add goes by the alternative
 * held and reads its function argument only to tell max from min, so the same function must be
 * passed throughout. Finishing moves the collected values or the best one out of the state.
 */
#include "core/lang/graph/agg.h"

#include <string>
#include <utility>

namespace vuqra::lang::graph {

namespace {

const char* kind_name(PropValue::Kind kind) {
  switch (kind) {
    case PropValue::Kind::Null:
      return "null";
    case PropValue::Kind::Bool:
      return "bool";
    case PropValue::Kind::Int:
      return "int";
    case PropValue::Kind::Float:
      return "float";
    case PropValue::Kind::Str:
      return "str";
    case PropValue::Kind::Bytes:
      return "bytes";
    case PropValue::Kind::Timestamp:
      return "timestamp";
    case PropValue::Kind::Uuid:
      return "uuid";
    case PropValue::Kind::List:
      return "list";
    case PropValue::Kind::Map:
      return "map";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

VuqError not_a_number(const PropValue& value) {
  return VuqError::invalid_query(std::string("sum/avg need numbers, got ") +
                                 kind_name(value.kind()));
}

}  // namespace

AggState AggState::start(AggFunc func) {
  switch (func) {
    case AggFunc::Count:
      return AggState(agg::Count{});
    case AggFunc::Sum:
      return AggState(agg::Sum{});
    case AggFunc::Avg:
      return AggState(agg::Avg{});
    case AggFunc::Min:
    case AggFunc::Max:
      return AggState(agg::MinMax{});
    case AggFunc::Collect:
      return AggState(agg::Collect{});
  }
  return AggState(agg::Count{});
}

Status AggState::add(AggFunc func, std::optional<PropValue> value) {
  // An absent value is a count(*) row and is counted, whereas a null is not, so this test comes
  // first. Counting {absent, null, 1} gives 2.
  if (!value) {
    if (auto* count = std::get_if<agg::Count>(&v_)) ++count->n;
    return ok_status();
  }
  if (value->is_null()) return ok_status();
  if (auto* count = std::get_if<agg::Count>(&v_)) {
    ++count->n;
  } else if (auto* sum = std::get_if<agg::Sum>(&v_)) {
    if (const int64_t* i = value->as_int()) {
      sum->seen = true;
      // Added before the overflow test, so the float sum also holds the value that overflows the
      // integer.
      sum->float_sum += static_cast<double>(*i);
      int64_t next = 0;
      // Signed overflow is undefined in C++, hence the builtin. On overflow int_sum keeps its old
      // value, and the flag is never cleared, so later values that fit cannot bring the integer
      // result back.
      if (__builtin_add_overflow(sum->int_sum, *i, &next)) {
        sum->overflowed = true;
      } else {
        sum->int_sum = next;
      }
    } else if (const double* f = value->as_float()) {
      sum->seen = true;
      sum->float_sum += *f;
      sum->all_int = false;
    } else {
      return not_a_number(*value);
    }
  } else if (auto* avg = std::get_if<agg::Avg>(&v_)) {
    if (const int64_t* i = value->as_int()) {
      avg->sum += static_cast<double>(*i);
    } else if (const double* f = value->as_float()) {
      avg->sum += *f;
    } else {
      return not_a_number(*value);
    }
    // Comes after the kind checks, so a refused value is not counted.
    ++avg->count;
  } else if (auto* minmax = std::get_if<agg::MinMax>(&v_)) {
    if (!minmax->best) {
      minmax->best = std::move(*value);
    } else {
      const auto order = total_cmp(*value, *minmax->best);
      // Strict comparisons keep the earlier of two equal values: Int 1 followed by Float 1.0 stays
      // Int 1.
      const bool better = func == AggFunc::Max ? order > 0 : order < 0;
      if (better) minmax->best = std::move(*value);
    }
  } else if (auto* collect = std::get_if<agg::Collect>(&v_)) {
    collect->collected.push_back(std::move(*value));
  }
  return ok_status();
}

PropValue AggState::finish() && {
  struct Finish {
    PropValue operator()(agg::Count& s) const { return PropValue(static_cast<int64_t>(s.n)); }
    PropValue operator()(agg::Sum& s) const {
      // Without a number the sum is null, not 0.
      if (!s.seen) return PropValue();
      if (s.all_int && !s.overflowed) return PropValue(s.int_sum);
      return PropValue(s.float_sum);
    }
    PropValue operator()(agg::Avg& s) const {
      // Avoids 0.0 / 0.0, which would give NaN in place of null.
      if (s.count == 0) return PropValue();
      return PropValue(s.sum / static_cast<double>(s.count));
    }
    PropValue operator()(agg::MinMax& s) const { return s.best ? std::move(*s.best) : PropValue(); }
    PropValue operator()(agg::Collect& s) const { return PropValue(std::move(s.collected)); }
  };
  return std::visit(Finish{}, v_);
}

}  // namespace vuqra::lang::graph
