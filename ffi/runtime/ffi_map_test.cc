/*
 * Exercises how FfiMap merges repeated keys on both sides of the 16-pair limit between pairwise
 * comparison and the hash index, and how it compares maps regardless of order.
 */
#include "ffi/runtime/ffi_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuqra::ffi::ffi_map_test {
namespace {

TEST(FfiMapTest, FromPairsKeepsTheLastValueOfAKey) {
  // Long keys (heap-allocated) and short ones (stored inline) both move during deduplication.
  const std::string long_a(40, 'a');
  const std::string long_b(40, 'b');
  // Seven pairs take the pairwise path. The third pair overwrites slot 0 with 3, long_b moves from
  // position 3 to slot 2, "y" from 5 to slot 3, and the final size is 4.
  auto map = FfiMap<int>::from_entries({long_a, "x", long_a, long_b, "x", "y", long_b},
                                       {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(*map.find(long_a), 3);
  EXPECT_EQ(*map.find(long_b), 7);
  EXPECT_EQ(*map.find("x"), 5);
  EXPECT_EQ(*map.find("y"), 6);
  EXPECT_EQ(map.find("z"), nullptr);
}

TEST(FfiMapTest, LargeMapsDeduplicateThroughAnIndex) {
  std::vector<std::string> keys;
  std::vector<int> values;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 50; ++k) {
      keys.push_back("key-" + std::to_string(k) + std::string(k % 2 ? 30 : 0, 'x'));
      // 150 pairs go through the index; the last round wins, so key k ends at 200 + k.
      values.push_back(round * 100 + k);
    }
  }
  auto map = FfiMap<int>::from_entries(std::move(keys), std::move(values));
  ASSERT_EQ(map.size(), 50u);
  for (int k = 0; k < 50; ++k) {
    EXPECT_EQ(*map.find("key-" + std::to_string(k) + std::string(k % 2 ? 30 : 0, 'x')), 200 + k);
  }
}

TEST(FfiMapTest, InsertOrAssignAndOrderFreeEquality) {
  FfiMap<int> a;
  a.insert_or_assign("k", 1);
  a.insert_or_assign("j", 2);
  a.insert_or_assign("k", 3);
  EXPECT_EQ(a, FfiMap<int>::from_entries({"j", "k"}, {2, 3}));
  EXPECT_NE(a, FfiMap<int>::from_entries({"j", "k"}, {2, 1}));
  EXPECT_NE(a, FfiMap<int>::from_entries({"j"}, {2}));
  std::vector<std::string> keys;
  for (auto [key, value] : a) keys.push_back(key + "=" + std::to_string(value));
  // Replacing a value keeps the key's place, so "k" still comes first.
  EXPECT_EQ(keys, (std::vector<std::string>{"k=3", "j=2"}));
}

}  // namespace
}  // namespace vuqra::ffi::ffi_map_test
