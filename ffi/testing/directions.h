// Test helper: the boundary's directions, as constants and from the graph's own.
// Thread-safety: immutable values and functions without state.
#pragma once

#include <cstddef>

#include "core/graph/direction.h"
#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi {

inline const FfiDirection kOut{FfiDirection::Out{}};
inline const FfiDirection kIn{FfiDirection::In{}};
inline const FfiDirection kBoth{FfiDirection::Both{}};

inline FfiDirection direction(graph::Direction d) {
  const FfiDirection::Variant variants[] = {FfiDirection::Out{}, FfiDirection::In{},
                                            FfiDirection::Both{}};
  return FfiDirection{variants[static_cast<size_t>(d)]};
}

}  // namespace vuqra::ffi
