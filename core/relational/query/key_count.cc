#include "core/relational/query/key_count.h"

#include <variant>

#include "core/relational/schema/key_bounds.h"
#include "core/relational/schema/keys.h"
#include "core/sortable_key.h"

namespace vuqra {
namespace {

bool is_ordering(CmpOp op) {
  return op == CmpOp::Lt || op == CmpOp::Le || op == CmpOp::Gt || op == CmpOp::Ge;
}

// A value of exactly the column's kind with a sortable key: it compares with the column's values
// as their keys order, and is never equal to Null or absent.
bool is_key_of(const PropValue& value, const ColumnSchema& column) {
  return value.kind() == column.kind && sortable_key(value).has_value();
}

// Whether `e` is an equality or IN list on `column` with keys of its kind only.
bool is_lookup_of(const Expr& e, const ColumnSchema& column) {
  if (const auto* cmp = std::get_if<Expr::Cmp>(&e.node())) {
    return cmp->op == CmpOp::Eq && cmp->column == column.name && is_key_of(cmp->value, column);
  }
  if (const auto* in = std::get_if<Expr::In>(&e.node())) {
    if (in->column != column.name) return false;
    for (const PropValue& v : in->values) {
      if (!is_key_of(v, column)) return false;
    }
    return true;
  }
  return false;
}

// Whether every conjunct is an ordering comparison of `column` with a key of its kind, so that
// the range range_bounds makes of them is the whole filter.
bool all_ordering_of(std::span<const Expr* const> conj, const ColumnSchema& column) {
  for (const Expr* e : conj) {
    const auto* cmp = std::get_if<Expr::Cmp>(&e->node());
    if (cmp == nullptr || !is_ordering(cmp->op) || cmp->column != column.name ||
        !is_key_of(cmp->value, column)) {
      return false;
    }
  }
  return true;
}

// The key range of a value range; nullopt where it would be wider: an Excluded lower value whose
// key has no successor (the greatest key of its kind) widens to the whole tree.
std::optional<std::pair<Bound, Bound>> exact_range(const ValueBound& lower,
                                                   const ValueBound& upper) {
  Result<Bound> lower_key = lower_bound_bytes(lower);
  Result<Bound> upper_key = upper_bound_bytes(upper);
  if (!lower_key.ok() || !upper_key.ok()) return std::nullopt;
  if (std::holds_alternative<ExcludedValue>(lower) &&
      std::holds_alternative<Unbounded>(*lower_key)) {
    return std::nullopt;
  }
  // An Included upper value without a successor is the greatest of its kind: every entry up to
  // the end of the tree is under it, so Unbounded is exact there.
  return std::pair{std::move(lower_key).value(), std::move(upper_key).value()};
}

}  // namespace

std::optional<KeyCount> exact_key_count(const TableSchema& schema, std::span<const Expr> filter,
                                        const Access& access) {
  std::vector<const Expr*> conj;
  conjuncts(filter, conj);
  if (conj.empty()) return std::nullopt;
  const ColumnSchema& pk = schema.primary_key_column();
  KeyCount out;
  if (const auto* keys = std::get_if<Access::Keys>(&access.path)) {
    if (conj.size() != 1 || !is_lookup_of(*conj[0], pk)) return std::nullopt;
    out.tree = schema.tree_name();
    for (const PropValue& v : keys->values) {
      Result<std::string> key = sortable_encode(v);
      if (!key.ok()) return std::nullopt;
      out.points.push_back(std::move(key).value());
    }
    return out;
  }
  if (const auto* index_keys = std::get_if<Access::IndexKeys>(&access.path)) {
    const ColumnSchema* column = schema.column(index_keys->column);
    if (column == nullptr || conj.size() != 1 || !is_lookup_of(*conj[0], *column)) {
      return std::nullopt;
    }
    out.tree = index_table(schema, column->name);
    out.column = column->name;
    out.of_index = true;
    for (const PropValue& v : index_keys->values) {
      // Without a successor the value's key is the greatest of its kind and its entries run to
      // the end of the tree: the range stays exact.
      Result<std::pair<Bound, Bound>> bounds = value_entry_bounds(v);
      if (!bounds.ok()) return std::nullopt;
      out.ranges.push_back(std::move(bounds).value());
    }
    return out;
  }
  if (const auto* range = std::get_if<Access::PkRange>(&access.path)) {
    if (!all_ordering_of(conj, pk)) return std::nullopt;
    std::optional<std::pair<Bound, Bound>> keys = exact_range(range->lower, range->upper);
    if (!keys) return std::nullopt;
    out.tree = schema.tree_name();
    out.ranges.push_back(std::move(*keys));
    return out;
  }
  if (const auto* prefix = std::get_if<Access::IndexPrefix>(&access.path)) {
    // The planner takes only a prefix without 0x00 on an indexed Str column. A key starting with
    // such a prefix starts with it inside its text, before the terminator, so the key range holds
    // exactly the entries of texts starting with it, byte for byte as StartsWith compares.
    const auto* sw = std::get_if<Expr::StartsWith>(&conj[0]->node());
    if (conj.size() != 1 || sw == nullptr || sw->column != prefix->column ||
        sw->prefix != prefix->prefix) {
      return std::nullopt;
    }
    out.tree = index_table(schema, prefix->column);
    out.column = schema.column(prefix->column)->name;
    out.of_index = true;
    out.ranges.push_back(sortable_str_prefix_bounds(prefix->prefix));
    return out;
  }
  if (const auto* range = std::get_if<Access::IndexRange>(&access.path)) {
    const ColumnSchema* column = schema.column(range->column);
    if (column == nullptr || !all_ordering_of(conj, *column)) return std::nullopt;
    std::optional<std::pair<Bound, Bound>> keys = exact_range(range->lower, range->upper);
    if (!keys) return std::nullopt;
    out.tree = index_table(schema, column->name);
    out.column = column->name;
    out.of_index = true;
    out.ranges.push_back(std::move(*keys));
    return out;
  }
  return std::nullopt;
}

}  // namespace vuqra
