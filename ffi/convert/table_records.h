// Conversions between the table records of the boundary (FfiQuery, FfiTableSchema, FfiAgg,
// FfiRow, FfiAggregateRow) and the core's query, schema, aggregate and row types, and the names
// under which the boundary enums show in messages.
// Thread-safety: pure functions.
#pragma once

#include <string_view>
#include <vector>

#include "core/relational/query/agg.h"
#include "core/relational/query/query.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/schema.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/encoded.h"
#include "ffi/runtime/error.h"

namespace vuqra::ffi {

// The variant names as declared (`Eq`, `ILike`, `Sum`, ...).
std::string_view op_name(const FfiExprOp& op);
std::string_view agg_func_name(const FfiAggFunc& func);

// The filter through build_expr (its error unchanged, nothing else looked at), then the ordering
// in list order, offset, limit and projection. No column name is checked here.
FfiResult<Query> query_from_ffi(FfiQuery query);

// A validated schema through the schema builder, whose error keeps its variant and fields.
FfiResult<TableSchema> schema_from_ffi(FfiTableSchema schema);

// InvalidArgument "a column cannot have kind Null" for a column the builder would never accept.
FfiResult<FfiTableSchema> schema_to_ffi(const TableSchema& schema);

// InvalidArgument "aggregate {} needs a column" for a function other than Count without one.
FfiResult<Agg> agg_from_ffi(FfiAgg agg);
// Each request in order; the first failure wins.
FfiResult<std::vector<Agg>> aggs_from_ffi(std::vector<FfiAgg> aggs);

// Columns in ascending name order, so that results read the same on every call.
FfiRow row_to_ffi(Row row);
FfiAggregateRow aggregate_row_to_ffi(AggregateRow row);

// Returned primary keys in their exported form; an error passes through unchanged.
FfiResult<FfiPropValue> key_to_ffi(FfiResult<PropValue> key);
// Written straight into the boundary encoding: a bulk write's keys build no record each.
FfiResult<Encoded<Sequence<FfiPropValue>>> keys_to_ffi(FfiResult<std::vector<PropValue>> keys);

}  // namespace vuqra::ffi
