#include "core/relational/ann/level.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/sortable_key.h"
#include "core/value.h"

namespace vuqra::ann {
namespace {

std::string int_key(int64_t i) { return sortable_encode(PropValue(i)).value(); }

TEST(LevelFor, WorkedValues) {
  EXPECT_EQ(level_draw(int_key(1)), 0.4200572106966566);
  // The empty key goes through the hash 0x6A2A169E036C9F3A after the gamma step.
  EXPECT_EQ(level_draw(""), 0.7636945250957474);
  struct Case {
    int64_t key;
    uint32_t m;
    uint8_t level;
  };
  for (const Case& c : {Case{1, 16, 0}, Case{1, 2, 1}, Case{16, 16, 1}}) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " m " << c.m);
    EXPECT_EQ(level_for(int_key(c.key), c.m), c.level);
  }
}

TEST(LevelFor, SaturatesAtTheTopLevel) {
  // The smallest draw with m = 2 gives the quotient 53.
  EXPECT_EQ(level_from_draw(0x1p-53, 2), kMaxLevel);
  EXPECT_EQ(level_from_draw(1.0, 2), 0);
  // Parameters no index accepts still give a level, never an undefined cast.
  EXPECT_EQ(level_from_draw(0.5, 1), kMaxLevel);  // -ln(u) / 0 = +inf
  EXPECT_EQ(level_from_draw(1.0, 1), 0);          // -0 / 0 = NaN
  EXPECT_EQ(level_from_draw(0.5, 0), 0);          // divided by -inf
}

TEST(LevelFor, HistogramOverIntKeys) {
  std::array<int, kMaxLevel + 1> histogram{};
  for (int64_t i = 1; i <= 100000; ++i) ++histogram[level_for(int_key(i), 16)];
  EXPECT_EQ(histogram[0], 93668);
  EXPECT_EQ(histogram[1], 5960);
  EXPECT_EQ(histogram[2], 351);
  EXPECT_EQ(histogram[3], 20);
  EXPECT_EQ(histogram[4], 1);
  for (size_t l = 5; l < histogram.size(); ++l) EXPECT_EQ(histogram[l], 0) << l;
}

}  // namespace
}  // namespace vuqra::ann
