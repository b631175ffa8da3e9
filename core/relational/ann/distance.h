// The distances of the vector index in 32-bit floats, and the preparation of a vector for it.
// Every sum runs over the components from index 0 upward, one f32 term at a time into an
// accumulator that starts at -0.0, with no fused multiply-add: which neighbours the graph keeps
// depends on these exact bits, so this file is built with -ffp-contract=off and never with
// fast-math. Several distances may be computed at once (one per lane), never one sum split up.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/relational/ann/vector_metric.h"

namespace vuqra::ann {

// Over the first min(|a|, |b|) components; smaller is nearer:
//   Cosine 1 - sum(a*b) (the inputs are unit vectors), Dot -sum(a*b), Euclidean sum((a-b)^2).
// A NaN distance is always the positive quiet NaN, the furthest in candidate order.
float dist(VectorMetric metric, std::span<const float> a, std::span<const float> b);

// out[i] = dist(metric, q, others[i]) for every i, bit for bit; `out` has others.size() items.
void dist_many(VectorMetric metric, std::span<const float> q,
               std::span<const std::span<const float>> others, std::span<float> out);

// The instruction sets dist_many can run on. Every kernel gives the same bits; the fastest one
// the machine has is used, and tests run each.
enum class DistanceKernel : uint8_t { Portable, Sse2, Avx2 };
// The kernels this machine runs, fastest last; Portable always first.
std::span<const DistanceKernel> distance_kernels();
// dist_many on one of distance_kernels().
void dist_many(DistanceKernel kernel, VectorMetric metric, std::span<const float> q,
               std::span<const std::span<const float>> others, std::span<float> out);

// The vector as it is stored and compared, or none when it cannot be indexed. Cosine: divided by
// its norm; none when the norm is zero or not finite. Dot and Euclidean: unchanged.
std::optional<std::vector<float>> prepare(VectorMetric metric, std::span<const float> v);

}  // namespace vuqra::ann
