#include "core/relational/ann/distance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vuqra::ann {
namespace {

// What is summed per component: a product (Cosine, Dot) or a squared difference (Euclidean).
enum class Sum { Product, SquaredDifference };

constexpr Sum sum_of(VectorMetric metric) {
  return metric == VectorMetric::Euclidean ? Sum::SquaredDifference : Sum::Product;
}

template <Sum S>
inline float term(float a, float b) {
  if constexpr (S == Sum::Product) {
    return a * b;
  } else {
    const float d = a - b;
    return d * d;
  }
}

// The sum continued from `acc` over components [from, n).
template <Sum S>
float sum_from(float acc, const float* a, const float* b, size_t from, size_t n) {
  for (size_t i = from; i < n; ++i) acc = acc + term<S>(a[i], b[i]);
  return acc;
}

// The distance from a sum. A NaN comes out as the one positive quiet NaN: which NaN an
// operation yields depends on the machine and on the order the compiler gives its operands, and
// a NaN's sign decides whether the candidate order puts it first or last. As +NaN it ranks
// beyond every distance, on every machine and from every code path.
float finish(VectorMetric metric, float sum) {
  if (std::isnan(sum)) return std::numeric_limits<float>::quiet_NaN();
  switch (metric) {
    case VectorMetric::Cosine:
      return 1.0f - sum;
    case VectorMetric::Dot:
      return -sum;
    case VectorMetric::Euclidean:
      return sum;
  }
  return sum;
}

#if defined(__SSE2__)

// Lanes of one block: two SSE groups of four distances, so two independent chains of additions
// are in flight; each lane still adds its own terms one by one in component order.
constexpr size_t kGroup = 4;
constexpr size_t kBlock = 2 * kGroup;

template <Sum S>
inline __m128 add_term(__m128 acc, __m128 q, __m128 c) {
  if constexpr (S == Sum::Product) {
    return _mm_add_ps(acc, _mm_mul_ps(q, c));
  } else {
    const __m128 d = _mm_sub_ps(q, c);
    return _mm_add_ps(acc, _mm_mul_ps(d, d));
  }
}

// Adds components [i, i + 4) of the four lanes `p` to `acc`: the four loads are transposed so
// that one register holds component i + k of every lane.
template <Sum S>
inline __m128 add_four(__m128 acc, __m128 q4, const float* const* p, size_t i) {
  __m128 r0 = _mm_loadu_ps(p[0] + i);
  __m128 r1 = _mm_loadu_ps(p[1] + i);
  __m128 r2 = _mm_loadu_ps(p[2] + i);
  __m128 r3 = _mm_loadu_ps(p[3] + i);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  acc = add_term<S>(acc, _mm_shuffle_ps(q4, q4, 0x00), r0);
  acc = add_term<S>(acc, _mm_shuffle_ps(q4, q4, 0x55), r1);
  acc = add_term<S>(acc, _mm_shuffle_ps(q4, q4, 0xAA), r2);
  acc = add_term<S>(acc, _mm_shuffle_ps(q4, q4, 0xFF), r3);
  return acc;
}

// The sums of q against kBlock lanes; lanes[j] and lens[j] describe lane j's vector.
template <Sum S>
void sum_block(std::span<const float> q, const float* const* lanes, const size_t* lens,
               float* sums) {
  size_t common = q.size();
  for (size_t j = 0; j < kBlock; ++j) common = std::min(common, lens[j]);
  __m128 acc0 = _mm_set1_ps(-0.0f);
  __m128 acc1 = _mm_set1_ps(-0.0f);
  size_t i = 0;
  for (; i + kGroup <= common; i += kGroup) {
    const __m128 q4 = _mm_loadu_ps(q.data() + i);
    acc0 = add_four<S>(acc0, q4, lanes, i);
    acc1 = add_four<S>(acc1, q4, lanes + kGroup, i);
  }
  _mm_storeu_ps(sums, acc0);
  _mm_storeu_ps(sums + kGroup, acc1);
  for (size_t j = 0; j < kBlock; ++j) {
    sums[j] = sum_from<S>(sums[j], q.data(), lanes[j], i, std::min(q.size(), lens[j]));
  }
}

template <Sum S>
void sum_many(std::span<const float> q, std::span<const std::span<const float>> others,
              std::span<float> out) {
  size_t k = 0;
  // A lone vector is summed alone: a block would cost as much as eight.
  for (; k + 1 < others.size(); k += kBlock) {
    std::array<const float*, kBlock> lanes;
    std::array<size_t, kBlock> lens;
    for (size_t j = 0; j < kBlock; ++j) {
      // Unused lanes repeat the query; their sums are dropped.
      const std::span<const float> v = k + j < others.size() ? others[k + j] : q;
      lanes[j] = v.data();
      lens[j] = v.size();
    }
    std::array<float, kBlock> sums;
    sum_block<S>(q, lanes.data(), lens.data(), sums.data());
    for (size_t j = 0; j < kBlock && k + j < others.size(); ++j) out[k + j] = sums[j];
  }
  for (; k < others.size(); ++k) {
    out[k] =
        sum_from<S>(-0.0f, q.data(), others[k].data(), 0, std::min(q.size(), others[k].size()));
  }
}

#else

template <Sum S>
void sum_many(std::span<const float> q, std::span<const std::span<const float>> others,
              std::span<float> out) {
  for (size_t k = 0; k < others.size(); ++k) {
    out[k] =
        sum_from<S>(-0.0f, q.data(), others[k].data(), 0, std::min(q.size(), others[k].size()));
  }
}

#endif

// The f64 norm of a vector whose f32 sum of squares overflowed or underflowed.
double norm_f64(std::span<const float> v) {
  double s = -0.0;
  for (const float x : v) s = s + static_cast<double>(x) * static_cast<double>(x);
  return std::sqrt(s);
}

}  // namespace

float dist(VectorMetric metric, std::span<const float> a, std::span<const float> b) {
  const size_t n = std::min(a.size(), b.size());
  const float sum = sum_of(metric) == Sum::Product
                        ? sum_from<Sum::Product>(-0.0f, a.data(), b.data(), 0, n)
                        : sum_from<Sum::SquaredDifference>(-0.0f, a.data(), b.data(), 0, n);
  return finish(metric, sum);
}

void dist_many(VectorMetric metric, std::span<const float> q,
               std::span<const std::span<const float>> others, std::span<float> out) {
  if (sum_of(metric) == Sum::Product) {
    sum_many<Sum::Product>(q, others, out);
  } else {
    sum_many<Sum::SquaredDifference>(q, others, out);
  }
  for (size_t k = 0; k < others.size(); ++k) out[k] = finish(metric, out[k]);
}

std::optional<std::vector<float>> prepare(VectorMetric metric, std::span<const float> v) {
  std::vector<float> out(v.begin(), v.end());
  if (metric != VectorMetric::Cosine) return out;
  const float s = sum_from<Sum::Product>(-0.0f, v.data(), v.data(), 0, v.size());
  const float n = std::sqrt(s);
  if (s != 0 && std::isfinite(n)) {
    for (float& x : out) x = x / n;
    return out;
  }
  // The f32 sum of squares overflowed or underflowed although the vector may well have a finite,
  // non-zero norm (components above ~1.8e19, or all below ~3e-23). Such a vector is still
  // indexed, through its f64 norm, so that the index and the exact search see the same rows.
  const double n64 = norm_f64(v);
  if (n64 == 0 || !std::isfinite(n64)) return std::nullopt;
  const auto n32 = static_cast<float>(n64);
  if (std::isnormal(n32)) {
    for (float& x : out) x = x / n32;
  } else {
    // The norm itself lies beyond f32's normal range: divide in f64 and round once.
    for (float& x : out) x = static_cast<float>(static_cast<double>(x) / n64);
  }
  return out;
}

}  // namespace vuqra::ann
