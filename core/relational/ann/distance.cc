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

// The portable kernel: each distance on its own.
template <Sum S>
void sum_each(std::span<const float> q, std::span<const std::span<const float>> others,
              std::span<float> out) {
  for (size_t k = 0; k < others.size(); ++k) {
    out[k] =
        sum_from<S>(-0.0f, q.data(), others[k].data(), 0, std::min(q.size(), others[k].size()));
  }
}

// Several distances at once, one SIMD lane each: `Block` sums a fixed number of lanes, each lane
// adding its own terms one by one in component order. Blocks of `Block::kLanes` are taken while
// more than `Block::kMinUsed` vectors are left (unused lanes repeat the query; their sums are
// dropped), the rest one by one.
template <Sum S, typename Block>
void sum_blocks(std::span<const float> q, std::span<const std::span<const float>> others,
                std::span<float> out) {
  constexpr size_t kLanes = Block::kLanes;
  size_t k = 0;
  for (; k + Block::kMinUsed < others.size(); k += kLanes) {
    std::array<const float*, kLanes> lanes;
    size_t common = q.size();
    for (size_t j = 0; j < kLanes; ++j) {
      const std::span<const float> v = k + j < others.size() ? others[k + j] : q;
      lanes[j] = v.data();
      common = std::min(common, v.size());
    }
    std::array<float, kLanes> sums;
    const size_t done = Block::template sum<S>(q.data(), lanes.data(), common, sums.data());
    for (size_t j = 0; j < kLanes && k + j < others.size(); ++j) {
      out[k + j] =
          sum_from<S>(sums[j], q.data(), lanes[j], done, std::min(q.size(), others[k + j].size()));
    }
  }
  k = std::min(k, others.size());
  sum_each<S>(q, others.subspan(k), out.subspan(k));
}

#if defined(__SSE2__)

// SSE2: two groups of four lanes, so two independent chains of additions are in flight.
struct Sse2Block {
  static constexpr size_t kLanes = 8;
  // A lone vector is summed alone: a block would cost as much as eight.
  static constexpr size_t kMinUsed = 1;

  template <Sum S>
  static __m128 add_term(__m128 acc, __m128 q, __m128 c) {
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
  static __m128 add_four(__m128 acc, const float* q, const float* const* p, size_t i) {
    __m128 r0 = _mm_loadu_ps(p[0] + i);
    __m128 r1 = _mm_loadu_ps(p[1] + i);
    __m128 r2 = _mm_loadu_ps(p[2] + i);
    __m128 r3 = _mm_loadu_ps(p[3] + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    acc = add_term<S>(acc, _mm_set1_ps(q[i]), r0);
    acc = add_term<S>(acc, _mm_set1_ps(q[i + 1]), r1);
    acc = add_term<S>(acc, _mm_set1_ps(q[i + 2]), r2);
    acc = add_term<S>(acc, _mm_set1_ps(q[i + 3]), r3);
    return acc;
  }

  // Sums components [0, returned) of every lane, the returned count at most `common`.
  template <Sum S>
  static size_t sum(const float* q, const float* const* lanes, size_t common, float* sums) {
    __m128 acc0 = _mm_set1_ps(-0.0f);
    __m128 acc1 = _mm_set1_ps(-0.0f);
    size_t i = 0;
    for (; i + 4 <= common; i += 4) {
      acc0 = add_four<S>(acc0, q, lanes, i);
      acc1 = add_four<S>(acc1, q, lanes + 4, i);
    }
    _mm_storeu_ps(sums, acc0);
    _mm_storeu_ps(sums + 4, acc1);
    return i;
  }
};

// AVX2, chosen at run time: groups of eight lanes, `Groups` of them (so as many independent
// chains of additions) per block. Lane j and lane j + 4 of a group share a register (one 128-bit
// half each), so the 8x8 transpose is two in-lane 4x4 ones. No FMA is enabled, and the file is
// built without contraction, so each product is rounded before it is added.
template <size_t Groups>
struct Avx2Block {
  static constexpr size_t kLanes = 8 * Groups;
  // Wide blocks only while more than half used; a lone vector is summed alone.
  static constexpr size_t kMinUsed = Groups == 1 ? 1 : kLanes / 2;

  template <Sum S>
  __attribute__((target("avx2"))) static __m256 add_term(__m256 acc, __m256 q, __m256 c) {
    if constexpr (S == Sum::Product) {
      return _mm256_add_ps(acc, _mm256_mul_ps(q, c));
    } else {
      const __m256 d = _mm256_sub_ps(q, c);
      return _mm256_add_ps(acc, _mm256_mul_ps(d, d));
    }
  }

  __attribute__((target("avx2"))) static __m256 pair(const float* lo, const float* hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
  }

  // Adds components [i, i + 4) of the eight lanes `p` to `acc`; after the two in-lane
  // transposes each register holds one component of lanes 0 to 7 in order.
  template <Sum S>
  __attribute__((target("avx2"))) static __m256 add_four(__m256 acc, const float* q,
                                                         const float* const* p, size_t i) {
    const __m256 r0 = pair(p[0] + i, p[4] + i);
    const __m256 r1 = pair(p[1] + i, p[5] + i);
    const __m256 r2 = pair(p[2] + i, p[6] + i);
    const __m256 r3 = pair(p[3] + i, p[7] + i);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    acc = add_term<S>(acc, _mm256_set1_ps(q[i]), _mm256_shuffle_ps(t0, t2, 0x44));
    acc = add_term<S>(acc, _mm256_set1_ps(q[i + 1]), _mm256_shuffle_ps(t0, t2, 0xEE));
    acc = add_term<S>(acc, _mm256_set1_ps(q[i + 2]), _mm256_shuffle_ps(t1, t3, 0x44));
    acc = add_term<S>(acc, _mm256_set1_ps(q[i + 3]), _mm256_shuffle_ps(t1, t3, 0xEE));
    return acc;
  }

  template <Sum S>
  __attribute__((target("avx2"))) static size_t sum(const float* q, const float* const* lanes,
                                                    size_t common, float* sums) {
    __m256 acc[Groups];
    for (size_t g = 0; g < Groups; ++g) acc[g] = _mm256_set1_ps(-0.0f);
    size_t i = 0;
    for (; i + 4 <= common; i += 4) {
      for (size_t g = 0; g < Groups; ++g) acc[g] = add_four<S>(acc[g], q, lanes + 8 * g, i);
    }
    for (size_t g = 0; g < Groups; ++g) _mm256_storeu_ps(sums + 8 * g, acc[g]);
    return i;
  }
};

template <Sum S>
__attribute__((target("avx2"))) void sum_avx2(std::span<const float> q,
                                              std::span<const std::span<const float>> others,
                                              std::span<float> out) {
  using Wide = Avx2Block<2>;
  size_t k = 0;
  for (; k + Wide::kMinUsed < others.size(); k += Wide::kLanes) {
    const size_t n = std::min(Wide::kLanes, others.size() - k);
    sum_blocks<S, Wide>(q, others.subspan(k, n), out.subspan(k, n));
  }
  k = std::min(k, others.size());
  sum_blocks<S, Avx2Block<1>>(q, others.subspan(k), out.subspan(k));
}

#endif

template <Sum S>
void sum_on(DistanceKernel kernel, std::span<const float> q,
            std::span<const std::span<const float>> others, std::span<float> out) {
  switch (kernel) {
#if defined(__SSE2__)
    case DistanceKernel::Avx2:
      return sum_avx2<S>(q, others, out);
    case DistanceKernel::Sse2:
      return sum_blocks<S, Sse2Block>(q, others, out);
#endif
    default:
      return sum_each<S>(q, others, out);
  }
}

std::vector<DistanceKernel> detect_kernels() {
  std::vector<DistanceKernel> out{DistanceKernel::Portable};
#if defined(__SSE2__)
  out.push_back(DistanceKernel::Sse2);
  if (__builtin_cpu_supports("avx2")) out.push_back(DistanceKernel::Avx2);
#endif
  return out;
}

const std::vector<DistanceKernel>& kernels() {
  static const std::vector<DistanceKernel> detected = detect_kernels();
  return detected;
}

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

std::span<const DistanceKernel> distance_kernels() { return kernels(); }

void dist_many(DistanceKernel kernel, VectorMetric metric, std::span<const float> q,
               std::span<const std::span<const float>> others, std::span<float> out) {
  if (sum_of(metric) == Sum::Product) {
    sum_on<Sum::Product>(kernel, q, others, out);
  } else {
    sum_on<Sum::SquaredDifference>(kernel, q, others, out);
  }
  for (size_t k = 0; k < others.size(); ++k) out[k] = finish(metric, out[k]);
}

void dist_many(VectorMetric metric, std::span<const float> q,
               std::span<const std::span<const float>> others, std::span<float> out) {
  static const DistanceKernel fastest = kernels().back();
  dist_many(fastest, metric, q, others, out);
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
