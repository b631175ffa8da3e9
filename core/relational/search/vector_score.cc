#include "core/relational/search/vector_score.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vuqra {

namespace {

// Sums start from -0.0 so that an empty sum keeps the sign IEEE addition gives it.
constexpr double kEmptySum = -0.0;

int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<int64_t>(d);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace

double query_norm(std::span<const float> query) {
  double sum = kEmptySum;
  for (const float x : query) sum += static_cast<double>(x) * static_cast<double>(x);
  return std::sqrt(sum);
}

std::optional<VectorScore> score(ann::VectorMetric metric, std::span<const float> row,
                                 std::span<const float> query, double norm) {
  const size_t n = std::min(row.size(), query.size());
  if (metric == ann::VectorMetric::Euclidean) {
    double sum = kEmptySum;
    for (size_t i = 0; i < n; ++i) {
      const double d = static_cast<double>(row[i]) - static_cast<double>(query[i]);
      sum += d * d;
    }
    const double distance = std::sqrt(sum);
    return VectorScore{distance, -distance};
  }
  double dot = kEmptySum;
  if (metric == ann::VectorMetric::Dot) {
    for (size_t i = 0; i < n; ++i) {
      dot += static_cast<double>(row[i]) * static_cast<double>(query[i]);
    }
    return VectorScore{dot, dot};
  }
  if (row.empty()) return std::nullopt;
  // Cosine: the two sums share one pass over the row, each still in component order; as two
  // independent chains of additions they cost the time of one.
  double squares = kEmptySum;
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<double>(row[i]);
    dot += x * static_cast<double>(query[i]);
    squares += x * x;
  }
  for (size_t i = n; i < row.size(); ++i) {
    squares += static_cast<double>(row[i]) * static_cast<double>(row[i]);
  }
  if (norm == 0 || squares == 0) return std::nullopt;
  const double cosine = dot / (norm * std::sqrt(squares));
  return VectorScore{cosine, cosine};
}

std::strong_ordering total_order(double a, double b) {
  return total_order_key(a) <=> total_order_key(b);
}

}  // namespace vuqra
