#include "core/relational/fulltext/bm25.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vuqra::fulltext {
namespace {

TEST(Bm25Test, AverageLength) {
  EXPECT_EQ(average_length(0, 0), 1.0);
  EXPECT_EQ(average_length(0, 7), 1.0);
  EXPECT_EQ(average_length(3, 9), 3.0);
  EXPECT_EQ(average_length(4, 2), 1.0);  // never below one
  EXPECT_EQ(average_length(2, 3), 1.5);
}

TEST(Bm25Test, IdfConvertsBeforeSubtracting) {
  // df above N: the unsigned difference would wrap; as doubles it is negative.
  EXPECT_EQ(bm25_idf(3, 2), std::log(1.5 / 2.5 + 1.0));
  EXPECT_EQ(bm25_idf(1, 3), std::log(-1.5 / 3.5 + 1.0));
  EXPECT_EQ(bm25_idf(0, 1), std::log(-0.5 / 1.5 + 1.0));
}

TEST(Bm25Test, ContributionBits) {
  // The cat/dog fixture: N 3, 9 tokens, 'cat' in two rows of lengths 2 and 5.
  const double idf = bm25_idf(3, 2);
  EXPECT_EQ(std::bit_cast<uint64_t>(bm25_contribution(idf, 1, 2.0, 3.0)), 0x3fe16a3501aae093u);
  const double one = bm25_contribution(idf, 1, 5.0, 3.0);
  EXPECT_EQ(std::bit_cast<uint64_t>(0.0 + one + one), 0x3fe7a26c8243555au);
}

TEST(Bm25Test, TotalOrderKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> ascending = {-nan, -inf, -2.5, -0.0, 0.0, 1e-300, 2.5, inf, nan};
  for (size_t i = 1; i < ascending.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(total_order_key(ascending[i - 1]), total_order_key(ascending[i]));
  }
}

}  // namespace
}  // namespace vuqra::fulltext
