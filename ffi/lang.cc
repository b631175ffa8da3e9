#include "ffi/lang.h"

#include <utility>

#include "ffi/types.h"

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

}  // namespace vuqra::ffi
