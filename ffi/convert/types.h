// Conversions between the exported value FfiPropValue and the core PropValue, matched by variant
// name (the two number their variants differently), and between property maps. Total and
// lossless both ways (apart from the boundary maps' pair order).
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "core/value.h"
#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi {

PropValue ffi_value_to_core(FfiPropValue value);
// The Uuid whose first and last 8 bytes read big-endian are `hi` and `lo` (FfiPropValue::Uuid).
Uuid uuid_from_halves(uint64_t hi, uint64_t lo);
FfiPropValue core_value_to_ffi(const PropValue& value);

// A boundary map into the core's key-ordered map.
PropValue::Map ffi_props_to_core(FfiMap<FfiPropValue> props);
// A core map into a boundary map.
FfiMap<FfiPropValue> core_props_to_ffi(const PropValue::Map& props);

}  // namespace vuqra::ffi
