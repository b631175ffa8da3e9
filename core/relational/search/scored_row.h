// ScoredRow: one search hit, the row and its score (BM25 for text; cosine similarity, dot product
// or Euclidean distance for vectors). Thread-safety: a value type.
#pragma once

#include "core/relational/row.h"

namespace vuqra {

struct ScoredRow {
  Row row;
  double score = 0;

  friend bool operator==(const ScoredRow&, const ScoredRow&) = default;
};

}  // namespace vuqra
