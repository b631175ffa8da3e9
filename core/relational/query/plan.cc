/*
 * Turns a filter into one access path without touching storage. The filter is flattened into its
 * conjuncts, which plan tries against one kind of path after another until one fits. A conjunct
 * that offers no usable key is passed over rather than refused, since candidates are tested
 * against the filter later anyway. The conjunct pointers borrow from the filter, while the path
 * returned holds its own copies of values and bounds.
 */
#include "core/relational/query/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace vuqra {
namespace {

// A value that can stand for a key of a column of kind `kind`: exactly that kind, with a key.
bool is_key_of(const PropValue& value, ColumnKind kind) {
  // The second test matters even for the right kind: a text holding the string terminator, for
  // one, has no key.
  return value.kind() == kind && sortable_key(value).has_value();
}

bool all_keys_of(const std::vector<PropValue>& values, ColumnKind kind) {
  // One unfit value rejects the whole list. An empty list passes, so an IN without values becomes
  // a path with no keys, which reads no row.
  return std::all_of(values.begin(), values.end(),
                     [kind](const PropValue& v) { return is_key_of(v, kind); });
}

bool is_indexed(const TableSchema& schema, std::string_view column) {
  return schema.is_indexed(column);
}

// The kind of an indexed, declared column, or nullopt.
std::optional<ColumnKind> indexed_kind(const TableSchema& schema, std::string_view column) {
  if (!is_indexed(schema, column)) return std::nullopt;
  const ColumnSchema* col = schema.column(column);
  if (col == nullptr) return std::nullopt;
  return col->kind;
}

// The pointer borrows from `bound`, so it must not outlive it; nullptr stands for Unbounded.
const PropValue* bound_value(const ValueBound& bound) {
  if (const auto* in = std::get_if<IncludedValue>(&bound)) return &in->value;
  if (const auto* ex = std::get_if<ExcludedValue>(&bound)) return &ex->value;
  return nullptr;
}

void append_bound(std::string& out, const ValueBound& bound) {
  if (const auto* in = std::get_if<IncludedValue>(&bound)) {
    out += "Included(" + in->value.debug() + ")";
  } else if (const auto* ex = std::get_if<ExcludedValue>(&bound)) {
    out += "Excluded(" + ex->value.debug() + ")";
  } else {
    out += "Unbounded";
  }
}

void append_values(std::string& out, const std::vector<PropValue>& values) {
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += values[i].debug();
  }
  out += ']';
}

}  // namespace

std::string Access::debug() const {
  std::string out;
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Keys>) {
          out = "Keys ";
          append_values(out, p.values);
        } else if constexpr (std::is_same_v<T, IndexKeys>) {
          out = "IndexKeys " + p.column + " ";
          append_values(out, p.values);
        } else if constexpr (std::is_same_v<T, PkRange>) {
          // A filter of pk > 3 prints as "PkRange Excluded(Int(3)) .. Unbounded".
          out = "PkRange ";
          append_bound(out, p.lower);
          out += " .. ";
          append_bound(out, p.upper);
        } else if constexpr (std::is_same_v<T, IndexPrefix>) {
          out = "IndexPrefix " + p.column + " ";
          append_quoted(out, p.prefix);
        } else if constexpr (std::is_same_v<T, IndexRange>) {
          out = "IndexRange " + p.column + " ";
          append_bound(out, p.lower);
          out += " .. ";
          append_bound(out, p.upper);
        } else {
          // The last branch takes every remaining alternative, so a new kind of path would print
          // as FullScan until it has a branch here.
          out = "FullScan";
        }
      },
      path);
  return out;
}

void conjuncts(std::span<const Expr> filter, std::vector<const Expr*>& out) {
  for (const Expr& e : filter) {
    if (const auto* a = std::get_if<Expr::And>(&e.node())) {
      // A filter of a, And(b, And(c, d)) comes out as a, b, c, d; an And without children adds
      // nothing.
      conjuncts(a->children, out);
    } else {
      out.push_back(&e);
    }
  }
}

ValueBound tighter(ValueBound current, ValueBound next, bool is_lower) {
  const PropValue* cur = bound_value(current);
  const PropValue* nxt = bound_value(next);
  if (cur == nullptr) return next;
  if (nxt == nullptr) return current;
  std::optional<std::strong_ordering> o = compare_values(*nxt, *cur);
  // Values that cannot be ordered leave the current bound in place. That can only read too much,
  // not lose a match.
  if (!o) return current;
  // With Included 3 and Excluded 3 the Excluded one is kept whichever came first.
  if (*o == 0) return std::holds_alternative<ExcludedValue>(next) ? next : current;
  // For lower bounds 3 then 5 the later 5 is kept; for upper bounds 3 then 5 the current 3 stays.
  if (*o < 0) return is_lower ? current : next;
  return is_lower ? next : current;
}

std::optional<std::pair<ValueBound, ValueBound>> range_bounds(
    std::span<const Expr* const> conjuncts, std::string_view column, ColumnKind kind) {
  ValueBound lower = Unbounded{};
  ValueBound upper = Unbounded{};
  for (const Expr* e : conjuncts) {
    const auto* cmp = std::get_if<Expr::Cmp>(&e->node());
    // Skipping a comparison only leaves the range wider, so no matching row is lost.
    if (cmp == nullptr || cmp->column != column || !is_key_of(cmp->value, kind)) continue;
    switch (cmp->op) {
      case CmpOp::Lt:
        upper = tighter(std::move(upper), ExcludedValue{cmp->value}, false);
        break;
      case CmpOp::Le:
        upper = tighter(std::move(upper), IncludedValue{cmp->value}, false);
        break;
      case CmpOp::Gt:
        lower = tighter(std::move(lower), ExcludedValue{cmp->value}, true);
        break;
      case CmpOp::Ge:
        lower = tighter(std::move(lower), IncludedValue{cmp->value}, true);
        break;
      // Neither shapes the range: plan tries equality as a lookup before it asks for ranges, and
      // Ne leaves keys on both sides of its value.
      case CmpOp::Eq:
      case CmpOp::Ne:
        break;
    }
  }
  // One bounded side is enough. Crossed bounds, as from > 5 with < 3, are returned as they stand.
  if (std::holds_alternative<Unbounded>(lower) && std::holds_alternative<Unbounded>(upper)) {
    return std::nullopt;
  }
  return std::pair{std::move(lower), std::move(upper)};
}

std::vector<PropValue> dedup_values(std::span<const PropValue> values) {
  std::vector<PropValue> out;
  std::unordered_set<std::string> seen;
  for (const PropValue& v : values) {
    std::optional<std::string> key = sortable_key(v);
    // A repeated value would read and yield its rows twice, so 3, 1, 3 becomes 3, 1.
    if (key && seen.insert(std::move(*key)).second) out.push_back(v);
  }
  return out;
}

Access plan(const TableSchema& schema, std::span<const Expr> filter) {
  std::vector<const Expr*> conj;
  conjuncts(filter, conj);
  const std::string& pk = schema.def().primary_key;
  const ColumnKind pk_kind = schema.primary_key_column().kind;

  // The first usable conjunct decides alone: pk = 3 AND pk IN (1, 2) looks up only 3, and the IN
  // is left to the later filter test.
  for (const Expr* e : conj) {
    if (const auto* cmp = std::get_if<Expr::Cmp>(&e->node())) {
      if (cmp->op == CmpOp::Eq && cmp->column == pk && is_key_of(cmp->value, pk_kind)) {
        return {Access::Keys{{cmp->value}}};
      }
    } else if (const auto* in = std::get_if<Expr::In>(&e->node())) {
      if (in->column == pk && all_keys_of(in->values, pk_kind)) {
        return {Access::Keys{dedup_values(in->values)}};
      }
    }
  }

  if (!schema.def().indexed_columns.empty()) {
    // Filter order decides here, with no preference for equality: a IN (1, 2) AND b = 5, both
    // indexed, looks up a.
    for (const Expr* e : conj) {
      if (const auto* in = std::get_if<Expr::In>(&e->node())) {
        std::optional<ColumnKind> kind = indexed_kind(schema, in->column);
        if (kind && all_keys_of(in->values, *kind)) {
          return {Access::IndexKeys{in->column, dedup_values(in->values)}};
        }
      } else if (const auto* cmp = std::get_if<Expr::Cmp>(&e->node())) {
        if (cmp->op != CmpOp::Eq) continue;
        std::optional<ColumnKind> kind = indexed_kind(schema, cmp->column);
        if (kind && is_key_of(cmp->value, *kind)) {
          return {Access::IndexKeys{cmp->column, {cmp->value}}};
        }
      }
    }
  }

  // Unlike the lookups, a range merges all usable comparisons on its column.
  if (auto bounds = range_bounds(conj, pk, pk_kind)) {
    return {Access::PkRange{std::move(bounds->first), std::move(bounds->second)}};
  }

  for (const Expr* e : conj) {
    const auto* sw = std::get_if<Expr::StartsWith>(&e->node());
    if (sw == nullptr) continue;
    // An undeclared or unindexed column gives nullopt, which equals no kind and so fails this
    // test.
    if (indexed_kind(schema, sw->column) == ColumnKind::Str &&
        sw->prefix.find('\0') == std::string::npos) {
      return {Access::IndexPrefix{sw->column, sw->prefix}};
    }
  }

  // The schema's order of indexed columns picks the range, not the order of the filter.
  for (const std::string& name : schema.def().indexed_columns) {
    const ColumnSchema* col = schema.column(name);
    if (col == nullptr) continue;
    if (auto bounds = range_bounds(conj, name, col->kind)) {
      return {Access::IndexRange{name, std::move(bounds->first), std::move(bounds->second)}};
    }
  }
  return {Access::FullScan{}};
}

bool reads_up_front(const Access& access) {
  // read_up_front treats whatever its other cases leave as an IndexRange, so a new kind of path
  // must be placed in both functions.
  return !std::holds_alternative<Access::PkRange>(access.path) &&
         !std::holds_alternative<Access::FullScan>(access.path);
}

std::optional<uint64_t> max_rows(const Access& access) {
  // A key without a row yields nothing, so this is a ceiling. IndexKeys gets no such limit,
  // because one value may have many rows.
  if (const auto* keys = std::get_if<Access::Keys>(&access.path)) return keys->values.size();
  const auto* range = std::get_if<Access::PkRange>(&access.path);
  if (range == nullptr) return std::nullopt;
  const PropValue* lower = bound_value(range->lower);
  const PropValue* upper = bound_value(range->upper);
  const int64_t* lo = lower != nullptr ? lower->as_int() : nullptr;
  const int64_t* hi = upper != nullptr ? upper->as_int() : nullptr;
  // An open side or a key of another kind gives no count.
  if (lo == nullptr || hi == nullptr) return std::nullopt;
  int64_t first = *lo;
  int64_t last = *hi;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Excluded bounds become inclusive ones: Excluded 3 to Included 10 runs from 4 to 10, which is 7
  // keys. The extremes return first because stepping past them would overflow.
  if (std::holds_alternative<ExcludedValue>(range->lower)) {
    if (first == kMax) return 0;
    ++first;
  }
  if (std::holds_alternative<ExcludedValue>(range->upper)) {
    if (last == kMin) return 0;
    --last;
  }
  // Crossed bounds must stop here, or the unsigned subtraction below would wrap to a huge count.
  if (last < first) return 0;
  // In unsigned arithmetic the span cannot overflow, except for the whole range (2^64 keys).
  const uint64_t span = static_cast<uint64_t>(last) - static_cast<uint64_t>(first) + 1;
  // Only the full range wraps to 0, and it is reported as the largest count that fits.
  return span == 0 ? std::numeric_limits<uint64_t>::max() : span;
}

std::vector<std::string_view> query_columns(const Query& query,
                                            std::span<const std::string_view> extra) {
  std::vector<std::string_view> names;
  for (const Expr& e : query.filter) e.columns(names);
  // Names are not made unique: a column both filtered and sorted on appears more than once.
  for (const OrderBy& o : query.order_by) names.push_back(o.column);
  names.insert(names.end(), extra.begin(), extra.end());
  return names;
}

}  // namespace vuqra
