// The query-language side of the boundary: building Params from the boundary's positional list
// and named map, and writing a QueryResult as FfiQueryResult.
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/encoded.h"

namespace vuqra::ffi {

// Positional values in their order; named values into the ordered map (absent: empty).
Params params(std::vector<FfiPropValue> positional, std::optional<FfiMap<FfiPropValue>> named);

// Columns as they are, rows value by value in row and column order, affected copied.
FfiQueryResult to_ffi_query_result(QueryResult result);

// The same result written straight into the boundary encoding: the bytes Codec<FfiQueryResult>
// writes for to_ffi_query_result(result), in one buffer of the exact size, with no record per
// row or value built on the way.
Encoded<FfiQueryResult> encode_query_result(const QueryResult& result);

// The same for a query's rows held value after value, `columns.size()` per row (affected 0), as
// the graph query leaves them.
Encoded<FfiQueryResult> encode_query_rows(std::span<const std::string> columns,
                                          std::span<const PropValue> values);

}  // namespace vuqra::ffi
