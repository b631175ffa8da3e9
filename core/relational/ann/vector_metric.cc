/*
 * Maps a stored metadata byte to its metric through an explicit switch, so an unknown byte becomes
 * an error, not an invalid enumerator.
 */
#include "core/relational/ann/vector_metric.h"

#include <fmt/format.h>

namespace vuqra::ann {

Result<VectorMetric> metric_from(uint8_t byte) {
  switch (byte) {
    case 0:
      return VectorMetric::Cosine;
    case 1:
      return VectorMetric::Dot;
    case 2:
      return VectorMetric::Euclidean;
    default:
      return VuqError::corruption(fmt::format("unknown vector index metric {}", byte));
  }
}

}  // namespace vuqra::ann
