// Test helper: boundary property values and property maps, spelled as the method tests write
// them.
// Thread-safety: the functions hold no state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi {

inline FfiPropValue int_value(int64_t v) { return FfiPropValue{FfiPropValue::Int{v}}; }

inline FfiPropValue str_value(std::string v) {
  return FfiPropValue{FfiPropValue::Str{std::move(v)}};
}

// A list of floats, as an embedding column holds it.
inline FfiPropValue vec_value(std::vector<double> xs) {
  std::vector<FfiPropValue> items;
  for (double x : xs) items.push_back(FfiPropValue{FfiPropValue::Float{x}});
  return FfiPropValue{FfiPropValue::List{std::move(items)}};
}

inline FfiMap<FfiPropValue> props(std::vector<std::string> keys,
                                  std::vector<FfiPropValue> values) {
  return FfiMap<FfiPropValue>::from_entries(std::move(keys), std::move(values));
}

}  // namespace vuqra::ffi
