// VectorMetric: the distance a vector index is built for, stored as one byte in its metadata.
// Thread-safety: a value type and a pure function.
#pragma once

#include <cstdint>

#include "core/result.h"

namespace vuqra::ann {

// The stored byte is the enumerator's value; the order is fixed.
enum class VectorMetric : uint8_t {
  Cosine = 0,
  Dot = 1,
  Euclidean = 2,
};

// The metric of a stored byte; Corruption "unknown vector index metric {}" for any other byte.
Result<VectorMetric> metric_from(uint8_t byte);

}  // namespace vuqra::ann
