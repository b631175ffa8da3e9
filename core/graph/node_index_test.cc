/*
 * Checks that NodeIndex numbers ids in first-insert order and keeps those numbers as its table
 * grows, first with a few extreme ids, then against a standard map.
 */
#include "core/graph/node_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <unordered_map>

namespace vuqra::graph::detail {
namespace {

TEST(NodeIndexTest, NumbersInFirstInsertOrderWhateverTheId) {
  NodeIndex index;
  // With no slots allocated yet, find must answer before it probes.
  EXPECT_FALSE(index.find(0).second);
  const uint64_t ids[] = {0, UINT64_MAX, 1, 1ULL << 63, 42};
  for (uint64_t i = 0; i < std::size(ids); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(index.insert(ids[i]), std::make_pair(i, true));
  }
  for (uint64_t i = 0; i < std::size(ids); ++i) {
    SCOPED_TRACE(ids[i]);
    // The flags differ in meaning: insert's false says the id was already there, while find's true
    // says it is present.
    EXPECT_EQ(index.insert(ids[i]), std::make_pair(i, false));
    EXPECT_EQ(index.find(ids[i]), std::make_pair(i, true));
  }
  EXPECT_FALSE(index.find(2).second);
  EXPECT_EQ(index.size(), std::size(ids));
}

// Through many growths, with ids that collide in the low bits and repeats, against a std map.
TEST(NodeIndexTest, AgreesWithAMapThroughGrowth) {
  std::mt19937_64 rng(5);
  NodeIndex index;
  std::unordered_map<uint64_t, uint64_t> model;
  for (int i = 0; i < 20000; ++i) {
    // Every third id is a multiple of 2^32, so its low 32 bits are zero.
    const uint64_t id = (i % 3 == 0) ? (rng() % 500) << 32 : rng() % 30000;
    // `model.size()` is read before the insertion, so a new id gets the count of the earlier ones.
    const auto [it, fresh] = model.emplace(id, model.size());
    ASSERT_EQ(index.insert(id), std::make_pair(it->second, fresh)) << id;
  }
  ASSERT_EQ(index.size(), model.size());
  for (const auto& [id, number] : model) ASSERT_EQ(index.find(id), std::make_pair(number, true));
  EXPECT_FALSE(index.find(30001).second);
}

}  // namespace
}  // namespace vuqra::graph::detail
