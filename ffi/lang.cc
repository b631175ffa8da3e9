/*
 * Converts query parameters from boundary values to core values, and query results the other way,
 * either as FfiQueryResult records or straight as encoded bytes. The graph_query methods call
 * params before running a query and encode_query_result once it has succeeded.
 */
#include "ffi/lang.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ffi/boundary_writer.h"
#include "ffi/codec.h"
#include "ffi/types.h"
#include "ffi/value_encoding.h"

namespace vuqra::ffi {

Params params(std::vector<FfiPropValue> positional, std::optional<FfiMap<FfiPropValue>> named) {
  Params out;
  out.positional.reserve(positional.size());
  for (auto& value : positional) out.positional.push_back(ffi_value_to_core(std::move(value)));
  // Without a named map, out.named keeps its default, so absent and empty maps give equal
  // parameters.
  if (named) out.named = ffi_props_to_core(std::move(*named));
  return out;
}

FfiQueryResult to_ffi_query_result(QueryResult result) {
  FfiQueryResult out;
  out.columns = std::move(result.columns);
  out.rows.reserve(result.rows.size());
  for (const auto& row : result.rows) {
    std::vector<FfiPropValue> converted;
    converted.reserve(row.size());
    for (const auto& value : row) converted.push_back(core_value_to_ffi(value));
    out.rows.push_back(std::move(converted));
  }
  out.affected = result.affected;
  return out;
}

// Works in two passes, sizing and then writing, which must cover the same fields. One column "ab"
// and one row of one value reserve 4 * kLengthBytes + 8 + 2 bytes plus that value's encoded size.
Encoded<FfiQueryResult> encode_query_result(const QueryResult& result) {
  size_t size = kLengthBytes + kLengthBytes + sizeof(uint64_t);
  for (const std::string& column : result.columns) size += kLengthBytes + column.size();
  for (const std::vector<PropValue>& row : result.rows) {
    size += kLengthBytes;
    for (const PropValue& value : row) size += encoded_value_size(value);
  }
  BoundaryWriter w;
  w.reserve(size);
  w.put_length(result.columns.size());
  for (const std::string& column : result.columns) w.put_string(column);
  w.put_length(result.rows.size());
  for (const std::vector<PropValue>& row : result.rows) {
    w.put_length(row.size());
    for (const PropValue& value : row) put_value(w, value);
  }
  w.put_int(result.affected);
  return Encoded<FfiQueryResult>(std::move(w).finish());
}

}  // namespace vuqra::ffi
