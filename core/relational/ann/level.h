// level_for: the HNSW level of a row's node, a pure function of the row's pk key and the index's
// m, so the same row always lands on the same level. Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace vuqra::ann {

inline constexpr uint8_t kMaxLevel = 32;

// The level's uniform draw u, 0 < u <= 1: FNV-1a 64 of the key, plus the golden gamma, through
// the SplitMix64 finaliser, its top 53 bits r giving u = (r + 1) * 2^-53.
double level_draw(std::string_view pk);

// floor(-ln(u) / ln(m)), saturated to 0..kMaxLevel (NaN gives 0).
uint8_t level_from_draw(double u, uint32_t m);

// Geometric: P(level >= k) is about m^-k.
inline uint8_t level_for(std::string_view pk, uint32_t m) {
  return level_from_draw(level_draw(pk), m);
}

}  // namespace vuqra::ann
