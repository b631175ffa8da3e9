// The exact score of a row's vector against a search query, in 64-bit floats, and the key that
// ranks it (higher is better). Both search roads score through here, so they agree on every hit.
// Thread-safety: pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>

#include "core/relational/ann/vector_metric.h"

namespace vuqra {

struct VectorScore {
  double score = 0;  // reported: similarity, product or distance
  double key = 0;    // ranking key: the score, or the negated distance under Euclidean
};

// The Euclidean norm of the query, computed once per search.
double query_norm(std::span<const float> query);

// Over the first min(|row|, |query|) components. None when the row cannot be scored: under
// Cosine an empty row, a zero row or a zero query.
std::optional<VectorScore> score(ann::VectorMetric metric, std::span<const float> row,
                                 std::span<const float> query, double norm);

// The IEEE-754 total order of doubles (-NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN).
std::strong_ordering total_order(double a, double b);

}  // namespace vuqra
