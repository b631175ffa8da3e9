/*
 * Checks that Cand's order is total even over NaNs and signed zeros: a hand-written ascending list
 * is compared pair by pair and then recovered by sorting, and equality is held to the same key.
 */
#include "core/relational/ann/cand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace vuqra::ann {
namespace {

float nan_with(uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(Cand, TotalOrder) {
  const float inf = std::numeric_limits<float>::infinity();
  // Ascending: negative NaNs, -inf, negatives, -0, +0, positives, +inf, positive NaNs by payload.
  const std::vector<Cand> ascending{
      {5, nan_with(0xFFC00000)},
      {5, nan_with(0xFF800001)},
      {5, -inf},
      {5, -1.0f},
      {9, -0.0f},
      {1, 0.0f},
      {7, 0.5f},
      {9, 0.5f},
      {5, inf},
      {5, nan_with(0x7F800001)},
      {5, nan_with(0x7FC00000)},
  };
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(ascending[i], ascending[i + 1]);
    EXPECT_GT(ascending[i + 1], ascending[i]);
    EXPECT_NE(ascending[i], ascending[i + 1]);
  }
  // Fully reversed input. Comparing the result works despite the NaN entries, since Cand equality
  // goes through the integer key and not through float ==.
  std::vector<Cand> shuffled(ascending.rbegin(), ascending.rend());
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, ascending);
}

TEST(Cand, EqualOnlyWhenBothFieldsAre) {
  EXPECT_EQ((Cand{3, 0.25f}), (Cand{3, 0.25f}));
  EXPECT_NE((Cand{3, 0.25f}), (Cand{4, 0.25f}));
  // As floats the zeros are equal, but their keys are 0 and -1.
  EXPECT_NE((Cand{3, 0.0f}), (Cand{3, -0.0f}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ((Cand{3, nan}), (Cand{3, nan}));
}

}  // namespace
}  // namespace vuqra::ann
