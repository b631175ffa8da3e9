// The seeded power-law graph the graph benchmarks share: 100k nodes labelled Noun, Verb, Adj in
// turn, each with "name" (Str) and "rank" (Int); 1M edges typed hypernym, hyponym, antonym,
// similar in turn, each with "w" (Int 0..6), from a uniform source to a skewed target, so that a
// few low ids collect most incoming edges. Thread-safety: a pure function.
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/graph/ops.h"

namespace vuqra::graph {

inline constexpr uint64_t kPowerLawNodes = 100'000;
inline constexpr uint64_t kPowerLawEdges = 1'000'000;

struct GraphInput {
  std::vector<NodeInput> nodes;
  std::vector<EdgeInput> edges;
};

inline GraphInput make_power_law_graph() {
  constexpr uint32_t kSeed = 17;
  // Targets are drawn as floor(n * u^kSkew).
  constexpr double kSkew = 2.5;
  constexpr int64_t kRanks = 1000;
  constexpr int64_t kWeights = 7;
  const char* const labels[] = {"Noun", "Verb", "Adj"};
  const char* const types[] = {"hypernym", "hyponym", "antonym", "similar"};
  GraphInput out;
  std::mt19937_64 rng(kSeed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  out.nodes.reserve(kPowerLawNodes);
  for (uint64_t i = 0; i < kPowerLawNodes; ++i) {
    out.nodes.push_back({labels[i % 3],
                         {{"name", PropValue(fmt::format("n{}", i))},
                          {"rank", PropValue(static_cast<int64_t>(i) % kRanks)}}});
  }
  const auto endpoint = [&] {
    return NodeId{1 + static_cast<uint64_t>(kPowerLawNodes * std::pow(unit(rng), kSkew)) %
                          kPowerLawNodes};
  };
  out.edges.reserve(kPowerLawEdges);
  for (uint64_t i = 0; i < kPowerLawEdges; ++i) {
    const NodeId from{1 + rng() % kPowerLawNodes};
    out.edges.push_back(
        {from, types[i % 4], endpoint(), {{"w", PropValue(static_cast<int64_t>(i) % kWeights)}}});
  }
  return out;
}

}  // namespace vuqra::graph
