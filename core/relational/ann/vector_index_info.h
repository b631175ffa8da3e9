// VectorIndexInfo: one vector index as the listing reports it. Thread-safety: a value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/relational/ann/vector_metric.h"

namespace vuqra::ann {

struct VectorIndexInfo {
  std::string column;
  VectorMetric metric = VectorMetric::Cosine;
  uint64_t m = 0;
  uint64_t ef_construction = 0;
  std::optional<uint64_t> dimensions;  // absent while the index holds no vector
  uint64_t vectors = 0;

  friend bool operator==(const VectorIndexInfo&, const VectorIndexInfo&) = default;
};

}  // namespace vuqra::ann
