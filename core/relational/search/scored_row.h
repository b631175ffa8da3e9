// ScoredRow: one search hit, the row and its score (BM25 for text; the metric's value for
// vectors). Thread-safety: a plain value type.
#pragma once

#include "core/relational/rows/row.h"

namespace vuqra {

struct ScoredRow {
  Row row;
  double score = 0.0;
  friend bool operator==(const ScoredRow&, const ScoredRow&) = default;
};

}  // namespace vuqra
