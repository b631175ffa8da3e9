/*
 * Maps metrics and index details between the boundary's records and the core's search types.
 * vector_index_info_to_ffi converts its metric through metric_to_ffi and takes the info by value
 * so that the column name can be moved out.
 */
#include "ffi/convert/search_records.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace vuqra::ffi {

// The cast carries the variant's position over: Dot is index 1 on both sides. Reordering one enum
// alone would silently swap metrics.
ann::VectorMetric metric_from_ffi(const FfiVectorMetric& metric) {
  // Both enums list Cosine, Dot, Euclidean in this order.
  return static_cast<ann::VectorMetric>(metric.variant.index());
}

FfiVectorMetric metric_to_ffi(ann::VectorMetric metric) {
  switch (metric) {
    case ann::VectorMetric::Dot:
      return FfiVectorMetric{FfiVectorMetric::Dot{}};
    case ann::VectorMetric::Euclidean:
      return FfiVectorMetric{FfiVectorMetric::Euclidean{}};
    // Cosine shares the final return, which also gives a result for a value outside the
    // enumerators.
    case ann::VectorMetric::Cosine:
      break;
  }
  return FfiVectorMetric{FfiVectorMetric::Cosine{}};
}

FfiVectorIndexInfo vector_index_info_to_ffi(ann::VectorIndexInfo info) {
  std::optional<uint32_t> dimensions;
  if (info.dimensions) dimensions = static_cast<uint32_t>(*info.dimensions);
  return FfiVectorIndexInfo{std::move(info.column),
                            metric_to_ffi(info.metric),
                            static_cast<uint32_t>(info.m),
                            static_cast<uint32_t>(info.ef_construction),
                            dimensions,
                            info.vectors};
}

}  // namespace vuqra::ffi
