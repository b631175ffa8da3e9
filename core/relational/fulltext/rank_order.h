// The pieces of full-text ranking shared by the storage and flat paths: a ranked hit, which bit a
// query term sets in a candidate's mask, the mask match_all asks for, and the ranking order.
// Thread-safety: pure functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/relational/fulltext/bm25.h"

namespace vuqra::fulltext {

// A ranked hit before its row is read.
struct RankedKey {
  std::string key;
  double score = 0.0;
};

inline constexpr size_t kMaskBits = 64;

inline uint64_t term_bit(size_t term_index) {
  return uint64_t{1} << std::min(term_index, kMaskBits - 1);
}

// The mask a row must hold under match_all: one bit per term, the last shared by the rest.
inline uint64_t full_mask(size_t terms) {
  return terms < kMaskBits ? (uint64_t{1} << terms) - 1 : ~uint64_t{0};
}

// Ranking order: score descending under the total order of doubles, then key bytes ascending.
inline bool ranks_before(double score_a, std::string_view key_a, double score_b,
                         std::string_view key_b) {
  const int64_t ka = total_order_key(score_a);
  const int64_t kb = total_order_key(score_b);
  if (ka != kb) return ka > kb;
  return key_a < key_b;
}

}  // namespace vuqra::fulltext
