/*
 * Translates table queries, schemas, aggregates, rows and keys between their boundary records and
 * the core types. Requests travel inward through the functions that take boundary records, and
 * they stop at the first error. Results travel outward, with each value passing through the shared
 * value conversion. Enum-like variants are mapped by position, so the order of their alternatives
 * matters here. The functions share no mutable state and can be called in any order.
 */
#include "ffi/convert/table_records.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/relational/schema/schema_builder.h"
#include "ffi/convert/build_expr.h"
#include "ffi/convert/types.h"
#include "ffi/convert/value_encoding.h"

namespace vuqra::ffi {
namespace {

// Indexed by the position of the active alternative in FfiExprOp, so the names must stand in the
// order in which the variant declares them.
constexpr std::array<std::string_view, 16> kOpNames = {
    "Eq",        "Ne",         "Lt",  "Le", "Gt",  "Ge",       "In",   "IsNull",
    "IsNotNull", "StartsWith", "And", "Or", "Not", "Contains", "Like", "ILike"};
// Catches an alternative added without a name, but not two names in the wrong order.
static_assert(kOpNames.size() == std::variant_size_v<FfiExprOp::Variant>);

// Follows the order of FfiAggFunc's alternatives in the same way. The names appear in the
// missing-column message of agg_from_ffi.
constexpr std::array<std::string_view, 6> kAggFuncNames = {"Count", "CountColumn", "Sum",
                                                           "Min",   "Max",         "Avg"};
static_assert(kAggFuncNames.size() == std::variant_size_v<FfiAggFunc::Variant>);

// The wire tag of a kind equals its ColumnKind index; Null (index 0) has no boundary form.
static_assert(std::variant_size_v<FfiColumnKind::Variant> + 1 == kColumnKindCount);

FfiVuqError invalid(std::string message) {
  return FfiVuqError{FfiVuqError::InvalidArgument{std::move(message)}};
}

ColumnKind kind_from_ffi(const FfiColumnKind& kind) {
  // Alternative 0 becomes kind 1, because index 0 of ColumnKind is Null.
  return static_cast<ColumnKind>(kind.variant.index() + 1);
}

template <size_t... I>
FfiColumnKind::Variant kind_variant(size_t index, std::index_sequence<I...>) {
  FfiColumnKind::Variant out;
  ((index == I ? (out = FfiColumnKind::Variant(std::in_place_index<I>), 0) : 0), ...);
  return out;
}

// The boundary kind of a declared (never Null) kind.
FfiColumnKind kind_to_ffi(ColumnKind kind) {
  constexpr size_t kCount = std::variant_size_v<FfiColumnKind::Variant>;
  return FfiColumnKind{
      kind_variant(static_cast<size_t>(kind) - 1, std::make_index_sequence<kCount>())};
}

}  // namespace

std::string_view op_name(const FfiExprOp& op) { return kOpNames[op.variant.index()]; }

std::string_view agg_func_name(const FfiAggFunc& func) {
  return kAggFuncNames[func.variant.index()];
}

FfiResult<Query> query_from_ffi(FfiQuery query) {
  Query out;
  // Runs before the other fields are touched, so a malformed filter is the error reported.
  VUQ_ASSIGN_OR_RETURN(std::optional<Expr> filter, build_expr(std::move(query.filter)));
  // Without a filter, the query keeps its default one, which is empty.
  if (filter) out.where(std::move(*filter));
  out.order_by.reserve(query.order_by.size());
  for (FfiOrder& order : query.order_by) {
    out.order_by.push_back(
        OrderBy{std::move(order.column), order.descending ? Order::Desc : Order::Asc});
  }
  out.offset = query.offset;
  out.limit = query.limit;
  // Moves the optional as a whole: an absent projection and an empty list remain different
  // requests.
  out.columns = std::move(query.columns);
  return out;
}

// Only hands the declaration to the builder in list order. Repeated columns, unknown index names
// and similar cases are settled there, and the outcome appears at build().
FfiResult<TableSchema> schema_from_ffi(FfiTableSchema schema) {
  TableSchemaBuilder builder(std::move(schema.name), std::move(schema.primary_key));
  for (FfiColumn& column : schema.columns) {
    std::optional<PropValue> default_value;
    if (column.default_value) default_value = ffi_value_to_core(std::move(*column.default_value));
    builder.column(ColumnSchema{std::move(column.name), kind_from_ffi(column.kind), column.nullable,
                                column.unique, std::move(default_value)});
  }
  for (const std::string& name : schema.indexed_columns) builder.index(name);
  if (schema.auto_increment) builder.set_auto_increment(true);
  return to_ffi_result(std::move(builder).build());
}

// Reads the built definition rather than the original request, so indexes that the builder added
// for UNIQUE columns are listed too.
FfiResult<FfiTableSchema> schema_to_ffi(const TableSchema& schema) {
  const TableDef& def = schema.def();
  FfiTableSchema out;
  out.name = def.name;
  out.columns.reserve(def.columns.size());
  for (const ColumnSchema& column : def.columns) {
    // Must come before kind_to_ffi: Null is 0, and subtracting 1 from it as a size_t wraps to the
    // largest value, which would match no alternative and come out as the first kind.
    if (column.kind == ColumnKind::Null) return invalid("a column cannot have kind Null");
    std::optional<FfiPropValue> default_value;
    if (column.default_value) default_value = core_value_to_ffi(*column.default_value);
    out.columns.push_back(FfiColumn{column.name, kind_to_ffi(column.kind), column.nullable,
                                    column.unique, std::move(default_value)});
  }
  out.primary_key = def.primary_key;
  out.auto_increment = def.auto_increment_pk;
  out.indexed_columns = def.indexed_columns;
  return out;
}

FfiResult<Agg> agg_from_ffi(FfiAgg agg) {
  using F = FfiAggFunc;
  // Tested before the column, so Count accepts a request with or without one and ignores a given
  // name.
  if (std::holds_alternative<F::Count>(agg.func.variant)) return Agg::count();
  if (!agg.column) {
    return invalid(fmt::format("aggregate {} needs a column", agg_func_name(agg.func)));
  }
  std::string column = std::move(*agg.column);
  const F::Variant& func = agg.func.variant;
  if (std::holds_alternative<F::CountColumn>(func)) return Agg::count_column(std::move(column));
  if (std::holds_alternative<F::Sum>(func)) return Agg::sum(std::move(column));
  if (std::holds_alternative<F::Min>(func)) return Agg::min(std::move(column));
  if (std::holds_alternative<F::Max>(func)) return Agg::max(std::move(column));
  // Avg is the one alternative left. A function added to FfiAggFunc needs its own branch above, or
  // it would be computed as an average.
  return Agg::avg(std::move(column));
}

FfiResult<std::vector<Agg>> aggs_from_ffi(std::vector<FfiAgg> aggs) {
  std::vector<Agg> out;
  out.reserve(aggs.size());
  for (FfiAgg& agg : aggs) {
    // Returns at the first bad request and drops the ones already converted.
    VUQ_ASSIGN_OR_RETURN(Agg converted, agg_from_ffi(std::move(agg)));
    out.push_back(std::move(converted));
  }
  return out;
}

FfiRow row_to_ffi(Row row) {
  // The columns keep the row's ascending name order.
  std::vector<std::string> names;
  std::vector<FfiPropValue> values;
  names.reserve(row.values.size());
  values.reserve(row.values.size());
  // Fills both lists in step, so position i of each belongs to the same column.
  // from_unique_entries relies on that pairing and on the names being distinct, as the row's
  // columns are.
  for (auto& [name, value] : row.values) {
    names.push_back(std::move(name));
    values.push_back(core_value_to_ffi(value));
  }
  return FfiRow{core_value_to_ffi(row.pk),
                FfiMap<FfiPropValue>::from_unique_entries(std::move(names), std::move(values))};
}

FfiAggregateRow aggregate_row_to_ffi(AggregateRow row) {
  FfiAggregateRow out;
  // Group keys and aggregate values stay in two separate lists, each in the core's order, so a
  // host matches them to its request by position.
  out.group.reserve(row.group.size());
  for (const PropValue& v : row.group) out.group.push_back(core_value_to_ffi(v));
  out.values.reserve(row.values.size());
  for (const PropValue& v : row.values) out.values.push_back(core_value_to_ffi(v));
  return out;
}

FfiResult<FfiPropValue> key_to_ffi(FfiResult<PropValue> key) {
  // Checked first because the value may be read only on success.
  if (!key.ok()) return std::move(key).error();
  return core_value_to_ffi(*key);
}

FfiResult<Encoded<Sequence<FfiPropValue>>> keys_to_ffi(FfiResult<std::vector<PropValue>> keys) {
  if (!keys.ok()) return std::move(keys).error();
  return encode_values(*keys);
}

}  // namespace vuqra::ffi
