/*
 * Checks the vector distances and the preparation of vectors, mostly by exact equality, since the
 * graph depends on exact bits. Hand-computed values pin down dist, which then serves as the
 * reference for dist_many on the fastest kernel of the machine. The prepare tests follow a Cosine
 * vector through its f32 norm, its f64 fallback and its refusal, and check that the other metrics
 * leave vectors alone.
 */
#include "core/relational/ann/distance.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace vuqra::ann {
namespace {

constexpr VectorMetric kMetrics[] = {VectorMetric::Cosine, VectorMetric::Dot,
                                     VectorMetric::Euclidean};

// Float == would take -0.0 for 0.0 and would never match a NaN with itself, so such results are
// compared by representation.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

TEST(Distance, WorkedValues) {
  const std::vector<float> a{1, 2, 3};
  const std::vector<float> b{4, -5, 6};
  // The products sum to 4 - 10 + 18 = 12; Dot negates that, and Cosine subtracts it from 1 without
  // normalising its inputs.
  EXPECT_EQ(dist(VectorMetric::Dot, a, b), -12.0f);
  EXPECT_EQ(dist(VectorMetric::Cosine, a, b), 1.0f - 12.0f);
  EXPECT_EQ(dist(VectorMetric::Euclidean, a, b), 9.0f + 49.0f + 9.0f);
  // Over the shorter length only.
  EXPECT_EQ(dist(VectorMetric::Euclidean, a, std::vector<float>{0}), 1.0f);
  // No components: the sum is -0.0.
  EXPECT_EQ(bits(dist(VectorMetric::Cosine, {}, {})), bits(1.0f));
  // Negating the empty sum -0.0 gives +0.0, while Euclidean returns the sum as it is.
  EXPECT_EQ(bits(dist(VectorMetric::Dot, {}, {})), bits(0.0f));
  EXPECT_EQ(bits(dist(VectorMetric::Euclidean, {}, {})), bits(-0.0f));
}

TEST(Distance, NanIsAlwaysThePositiveQuietNan) {
  const float inf = std::numeric_limits<float>::infinity();
  // Sign bit and payload both differ from the expected quiet NaN, so a NaN merely passed through
  // would show.
  const float neg_nan = std::bit_cast<float>(0xFFC00001u);
  const std::vector<float> a{inf, 1};
  const std::vector<float> b{inf, 2};
  const std::vector<float> c{neg_nan, 2};
  for (const VectorMetric metric : kMetrics) {
    SCOPED_TRACE(int(metric));
    EXPECT_EQ(bits(dist(metric, a, c)), 0x7FC00000u);
    EXPECT_EQ(bits(dist(metric, c, a)), 0x7FC00000u);
  }
  // Euclidean only: under the other metrics the sum is inf + 2, which is not a NaN.
  EXPECT_EQ(bits(dist(VectorMetric::Euclidean, a, b)), 0x7FC00000u);  // inf - inf
}

TEST(Distance, NoFusedMultiplyAdd) {
  // x*x rounds to 1 + 2^-11; a fused x*(-x) + that would leave -2^-24 instead of 0.
  const float x = 1.0f + 0x1p-12f;
  const std::vector<float> a{x, x};
  const std::vector<float> b{x, -x};
  // The sum cancels to +0.0 and Dot negates it to -0.0, which still equals 0.0f here.
  EXPECT_EQ(dist(VectorMetric::Dot, a, b), 0.0f);
  const std::vector<std::span<const float>> others(9, std::span<const float>(b));
  std::vector<float> out(others.size());
  dist_many(VectorMetric::Dot, a, others, out);
  for (const float d : out) EXPECT_EQ(d, 0.0f);
}

// Lanes computed together give exactly the one-at-a-time bits, whatever the lengths (shorter,
// equal, longer than the query), the batch size and the values (NaN and infinities included).
TEST(Distance, ManyEqualsOneByOne) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0, 1e3f);
  std::uniform_int_distribution<int> special(0, 40);
  // Three of the 41 possible draws give a special value, the rest a normal one.
  auto value = [&] {
    switch (special(rng)) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return std::numeric_limits<float>::infinity();
      case 2:
        return -0.0f;
      default:
        return normal(rng);
    }
  };
  for (const VectorMetric metric : kMetrics) {
    // SIMD steps take four components, so these lengths leave every possible remainder to the
    // scalar tail.
    for (size_t dim = 0; dim <= 37; ++dim) {
      // These sizes cross the block limits: one vector is summed alone, 2 to 8 fill an eight-lane
      // block, and on AVX2 9 to 16 share a sixteen-lane block.
      for (size_t batch = 0; batch <= 19; ++batch) {
        std::vector<float> q(dim);
        for (float& f : q) f = value();
        std::vector<std::vector<float>> store(batch);
        std::vector<std::span<const float>> others;
        for (auto& v : store) {
          // The draw is capped by dim, so the length is at least 3 and cannot wrap below zero; for
          // dim 10 it lies between 7 and 13.
          v.resize(dim + 3 -
                   std::uniform_int_distribution<size_t>(0, std::min<size_t>(dim, 6))(rng));
          for (float& f : v) f = value();
          // The span stays valid: v has its final size by now and store does not grow.
          others.emplace_back(v);
        }
        std::vector<float> out(batch);
        dist_many(metric, q, others, out);
        for (size_t k = 0; k < batch; ++k) {
          SCOPED_TRACE(testing::Message()
                       << int(metric) << " dim " << dim << " batch " << batch << " lane " << k);
          EXPECT_EQ(bits(out[k]), bits(dist(metric, q, others[k])));
        }
      }
    }
  }
}

TEST(Prepare, CosineNormalises) {
  // The norm is exactly sqrt(9 + 16) = 5, so exact equality can be expected.
  const auto v = prepare(VectorMetric::Cosine, std::vector<float>{3, 4}).value();
  EXPECT_EQ(v, (std::vector<float>{3.0f / 5.0f, 4.0f / 5.0f}));
}

TEST(Prepare, CosineRefusesZeroAndNonFiniteNorms) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each of these fails the f32 check and then the f64 one as well: the first two have norm zero,
  // the others an infinite and a NaN norm.
  for (const std::vector<float>& v : {std::vector<float>{0, 0}, std::vector<float>{},
                                      std::vector<float>{inf, 1}, std::vector<float>{nan, 1}}) {
    EXPECT_FALSE(prepare(VectorMetric::Cosine, v).has_value());
  }
}

TEST(Prepare, DotAndEuclideanKeepEveryVector) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const VectorMetric metric : {VectorMetric::Dot, VectorMetric::Euclidean}) {
    for (const std::vector<float>& v :
         {std::vector<float>{0, 0}, std::vector<float>{inf, -1}, std::vector<float>{}}) {
      EXPECT_EQ(prepare(metric, v).value(), v);
    }
  }
}

// Vectors whose squared norm leaves f32's range although their norm is finite and non-zero are
// normalised through the f64 norm, so the index keeps the rows that the exact search scores.
TEST(Prepare, CosineMendsOverflowAndUnderflow) {
  const float max = std::numeric_limits<float>::max();
  const float denorm = std::numeric_limits<float>::denorm_min();
  // The vector (c, -c) has norm |c| * sqrt(2), so c cancels out and one expected value serves
  // every magnitude.
  const float half_sqrt2 = static_cast<float>(std::sqrt(0.5));
  struct Case {
    float component;
    const char* what;
  };
  // The first two norms fit a normal f32 and divide in f32; the last three do not, so their
  // components are divided in f64 and rounded once.
  for (const Case& c : {Case{1e20f, "square overflows"}, Case{1e-30f, "square underflows"},
                        Case{max, "norm beyond f32"}, Case{1e-40f, "subnormal norm"},
                        Case{denorm * 4, "tiny subnormal norm"}}) {
    SCOPED_TRACE(c.what);
    const std::optional<std::vector<float>> v =
        prepare(VectorMetric::Cosine, std::vector<float>{c.component, -c.component});
    ASSERT_TRUE(v.has_value());
    EXPECT_NEAR((*v)[0], half_sqrt2, 1e-6f);
    EXPECT_NEAR((*v)[1], -half_sqrt2, 1e-6f);
  }
  // Normal vectors are divided by their f32 norm, exactly as before.
  EXPECT_EQ(prepare(VectorMetric::Cosine, std::vector<float>{1e19f, 0}).value(),
            (std::vector<float>{1, 0}));
}

}  // namespace
}  // namespace vuqra::ann
