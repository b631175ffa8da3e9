// Conversions between the search records of the boundary (FfiVectorMetric, FfiVectorIndexInfo)
// and the core's search types. All total: nothing here can fail.
// Thread-safety: pure functions.
#pragma once

#include "core/relational/ann/vector_index_info.h"
#include "core/relational/ann/vector_metric.h"
#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi {

// By variant: Cosine, Dot, Euclidean in both orders.
ann::VectorMetric metric_from_ffi(const FfiVectorMetric& metric);
FfiVectorMetric metric_to_ffi(ann::VectorMetric metric);

// m, ef_construction and the dimension count keep their low 32 bits: the index stores them as
// 32-bit numbers, so nothing is lost.
FfiVectorIndexInfo vector_index_info_to_ffi(ann::VectorIndexInfo info);

}  // namespace vuqra::ffi
