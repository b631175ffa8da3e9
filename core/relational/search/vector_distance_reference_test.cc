// Every distance the vector code computes, bit for bit against a plain loop written from the
// definition: the index's f32 distances (one at a time, and many at once on every kernel the
// machine has) and the f64 scores of both search roads, over random vectors of 1 to 1000
// components with NaNs, infinities, signed zeros, subnormals and values whose squares overflow.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "core/relational/ann/distance.h"
#include "core/relational/search/vector_score.h"

namespace vuqra {
namespace {

using ann::VectorMetric;

constexpr VectorMetric kMetrics[] = {VectorMetric::Cosine, VectorMetric::Dot,
                                     VectorMetric::Euclidean};
constexpr size_t kMaxDim = 1000;
constexpr size_t kMaxBatch = 40;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
// Scores are not normalised: a NaN's sign and payload are whatever the hardware gives for the
// operand order the compiler chose, so two NaNs match; every other value matches bit for bit.
testing::AssertionResult same(double got, double want) {
  if (std::isnan(got) && std::isnan(want)) return testing::AssertionSuccess();
  if (std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << got << " where " << want << " was wanted";
}

// The index distance from its definition: one f32 term at a time from -0.0, in component order.
float reference_dist(VectorMetric metric, std::span<const float> a, std::span<const float> b) {
  float sum = -0.0f;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    float term = 0;
    if (metric == VectorMetric::Euclidean) {
      const float d = a[i] - b[i];
      term = d * d;
    } else {
      term = a[i] * b[i];
    }
    sum = sum + term;
  }
  if (std::isnan(sum)) return std::numeric_limits<float>::quiet_NaN();
  if (metric == VectorMetric::Cosine) return 1.0f - sum;
  if (metric == VectorMetric::Dot) return -sum;
  return sum;
}

// The search score from its definition, all in f64.
std::optional<VectorScore> reference_score(VectorMetric metric, std::span<const float> row,
                                           std::span<const float> query, double norm) {
  const size_t n = std::min(row.size(), query.size());
  if (metric == VectorMetric::Euclidean) {
    double sum = -0.0;
    for (size_t i = 0; i < n; ++i) {
      const double d = static_cast<double>(row[i]) - static_cast<double>(query[i]);
      sum = sum + d * d;
    }
    return VectorScore{std::sqrt(sum), -std::sqrt(sum)};
  }
  double dot = -0.0;
  for (size_t i = 0; i < n; ++i) dot = dot + double{row[i]} * double{query[i]};
  if (metric == VectorMetric::Dot) return VectorScore{dot, dot};
  if (row.empty()) return std::nullopt;
  double squares = -0.0;
  for (const float x : row) squares = squares + double{x} * double{x};
  if (norm == 0 || squares == 0) return std::nullopt;
  const double cosine = dot / (norm * std::sqrt(squares));
  return VectorScore{cosine, cosine};
}

class Values {
 public:
  explicit Values(uint32_t seed) : rng_(seed) {}

  float next() {
    switch (pick_(rng_)) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return std::bit_cast<float>(0xFFC00123u);  // a negative NaN with a payload
      case 2:
        return std::numeric_limits<float>::infinity();
      case 3:
        return -std::numeric_limits<float>::infinity();
      case 4:
        return -0.0f;
      case 5:
        return std::numeric_limits<float>::denorm_min() * 3;
      case 6:
        return 3e19f;  // its square overflows f32
      default:
        return normal_(rng_);
    }
  }
  // Mostly plain vectors; one in four holds special values.
  std::vector<float> vector(size_t n) {
    const bool special = std::uniform_int_distribution<int>(0, 3)(rng_) == 0;
    std::vector<float> v(n);
    for (float& x : v) x = special ? next() : normal_(rng_);
    return v;
  }
  size_t uniform(size_t lo, size_t hi) {
    return std::uniform_int_distribution<size_t>(lo, hi)(rng_);
  }

 private:
  std::mt19937 rng_;
  std::uniform_int_distribution<int> pick_{0, 60};
  std::normal_distribution<float> normal_{0, 10};
};

// 1 to 64 one by one (every tail length of every block), then a stride up to kMaxDim.
std::vector<size_t> dims() {
  std::vector<size_t> out;
  for (size_t d = 1; d <= 64; ++d) out.push_back(d);
  for (size_t d = 71; d < kMaxDim; d += 29) out.push_back(d);
  out.push_back(kMaxDim);
  return out;
}

TEST(VectorDistanceReference, F32DistancesOnEveryKernel) {
  Values values(11);
  for (const size_t dim : dims()) {
    for (const VectorMetric metric : kMetrics) {
      const std::vector<float> q = values.vector(dim);
      const size_t batch = values.uniform(1, kMaxBatch);
      std::vector<std::vector<float>> store;
      std::vector<std::span<const float>> others;
      for (size_t k = 0; k < batch; ++k) {
        // Now and then shorter or longer than the query: distances run over the common length.
        const size_t len = values.uniform(0, 9) == 0 ? values.uniform(0, dim + 5) : dim;
        store.push_back(values.vector(len));
      }
      for (const auto& v : store) others.emplace_back(v);
      std::vector<float> want(batch);
      for (size_t k = 0; k < batch; ++k) want[k] = reference_dist(metric, q, others[k]);
      for (size_t k = 0; k < batch; ++k) {
        ASSERT_EQ(bits(ann::dist(metric, q, others[k])), bits(want[k]))
            << "dist, metric " << int(metric) << " dim " << dim << " vector " << k;
      }
      for (const ann::DistanceKernel kernel : ann::distance_kernels()) {
        std::vector<float> got(batch);
        ann::dist_many(kernel, metric, q, others, got);
        for (size_t k = 0; k < batch; ++k) {
          ASSERT_EQ(bits(got[k]), bits(want[k]))
              << "kernel " << int(kernel) << " metric " << int(metric) << " dim " << dim
              << " batch " << batch << " lane " << k;
        }
      }
    }
  }
}

TEST(VectorDistanceReference, F64ScoresAndQueryNorm) {
  Values values(12);
  for (const size_t dim : dims()) {
    for (const VectorMetric metric : kMetrics) {
      const std::vector<float> q = values.vector(dim);
      double want_norm = -0.0;
      for (const float x : q) want_norm = want_norm + double{x} * double{x};
      want_norm = std::sqrt(want_norm);
      const double norm = query_norm(q);
      ASSERT_TRUE(same(norm, want_norm)) << "dim " << dim;
      for (size_t k = 0; k < 8; ++k) {
        const size_t len = values.uniform(0, 5) == 0 ? values.uniform(0, dim + 5) : dim;
        const std::vector<float> row = values.vector(len);
        const std::optional<VectorScore> want = reference_score(metric, row, q, norm);
        const std::optional<VectorScore> got = score(metric, row, q, norm);
        ASSERT_EQ(got.has_value(), want.has_value()) << "metric " << int(metric) << " dim " << dim;
        if (!want) continue;
        ASSERT_TRUE(same(got->score, want->score))
            << "metric " << int(metric) << " dim " << dim << " row length " << len;
        ASSERT_TRUE(same(got->key, want->key));
      }
    }
  }
}

}  // namespace
}  // namespace vuqra
