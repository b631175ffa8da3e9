/*
 * Carries query parameters into the core and query results out of it. Parameters are converted
 * value by value. Results leave either as an FfiQueryResult built in memory or as bytes written
 * directly. The direct writers first add up the size, reserve it, and then write columns, rows and
 * the affected count.
 */
#include "ffi/convert/lang.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ffi/convert/types.h"
#include "ffi/convert/value_encoding.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/codec.h"

namespace vuqra::ffi {

Params params(std::vector<FfiPropValue> positional, std::optional<FfiMap<FfiPropValue>> named) {
  Params out;
  out.positional.reserve(positional.size());
  for (auto& value : positional) out.positional.push_back(ffi_value_to_core(std::move(value)));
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

Encoded<FfiQueryResult> encode_query_result(const QueryResult& result) {
  // Covers the column count, the row count and the eight-byte affected count. Whatever is written
  // below must be added here too, or the reserved size no longer fits. One column "n" and no rows
  // makes 4 + 4 + 8 + 4 + 1 = 21 bytes.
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

Encoded<FfiQueryResult> encode_query_rows(std::span<const std::string> columns,
                                          std::span<const PropValue> values) {
  const size_t width = columns.size();
  // A width of zero cannot be divided by and means no rows. Six values under three columns make
  // two rows.
  const size_t rows = width == 0 ? 0 : values.size() / width;
  size_t size = kLengthBytes + kLengthBytes + sizeof(uint64_t) + rows * kLengthBytes;
  for (const std::string& column : columns) size += kLengthBytes + column.size();
  for (const PropValue& value : values) size += encoded_value_size(value);
  BoundaryWriter w;
  w.reserve(size);
  w.put_length(columns.size());
  for (const std::string& column : columns) w.put_string(column);
  w.put_length(rows);
  for (size_t r = 0; r < rows; ++r) {
    w.put_length(width);
    // Row r starts at r * width: with a width of 3, row 1 is values 3 to 5.
    for (const PropValue& value : values.subspan(r * width, width)) put_value(w, value);
  }
  // The type sets how many bytes are written; a plain 0 would be an int and fall short of the
  // eight counted above.
  w.put_int(uint64_t{0});
  return Encoded<FfiQueryResult>(std::move(w).finish());
}

}  // namespace vuqra::ffi
