#include "core/relational/ann/id_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

namespace vuqra::ann {
namespace {

// The table against a std::map under random inserts, lookups and clears, with ids below and
// above the dense limit and a limit raised half-way (as an index hands out new ids): wherever
// an entry lives, and however often the array grows and takes over the fallback's entries, the
// table answers as the map does.
TEST(IdTableTest, AnswersAsAMapWhereverItsEntriesLive) {
  struct Case {
    const char* name;
    uint64_t first_limit;
    uint64_t later_limit;
    uint64_t id_range;
  };
  const Case cases[] = {
      {"no dense ids", 0, 0, 5000},
      {"all ids dense", 10000, 10000, 5000},
      {"some ids beyond the limit", 2000, 3000, 5000},
      {"huge ids", 1000, 1000, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<uint64_t> pick(0, c.id_range);
    IdTable<std::string> table;
    std::map<uint64_t, std::string> model;
    table.allow_dense_below(c.first_limit);
    for (int step = 0; step < 40000; ++step) {
      if (step == 20000) table.allow_dense_below(c.later_limit);
      if (step % 9000 == 8999) {
        table.clear();
        model.clear();
      }
      const uint64_t id = pick(rng);
      if (step % 3 == 0) {
        const std::string* found = table.find(id);
        const auto it = model.find(id);
        ASSERT_EQ(found != nullptr, it != model.end()) << id;
        if (found != nullptr) {
          EXPECT_EQ(*found, it->second);
        }
        continue;
      }
      const auto [slot, fresh] = table.insert(id);
      const bool absent = model.find(id) == model.end();
      ASSERT_EQ(fresh, absent) << id;
      // A fresh slot holds a default value, even where a cleared entry lay before.
      if (fresh) {
        EXPECT_EQ(*slot, "");
      }
      *slot = std::to_string(step);
      model[id] = *slot;
      ASSERT_EQ(table.size(), model.size());
    }
    for (const auto& [id, v] : model) {
      const std::string* found = table.find(id);
      ASSERT_NE(found, nullptr) << id;
      EXPECT_EQ(*found, v);
    }
  }
}

// A two-byte generation wraps after 65,535 clears, and the wrap must forget every entry like any
// other clear: an id inserted just before a clear (wrapping or not) is fresh just after it, and
// ids written only before the first clear (whose stale generation a wrap brings round again)
// stay absent.
TEST(IdTableTest, NarrowGenerationForgetsAcrossItsWrap) {
  struct Empty {};
  IdTable<Empty, uint16_t> table;
  table.allow_dense_below(64);
  for (uint64_t id = 0; id < 64; ++id) table.insert(id);  // grows the flat array
  ASSERT_TRUE(table.is_dense(63));
  table.clear();
  constexpr uint32_t kClears = 3 * 65536 + 10;
  for (uint32_t round = 0; round < kClears; ++round) {
    const uint64_t id = round % 32;
    ASSERT_EQ(table.find(32 + id), nullptr) << round;
    ASSERT_TRUE(table.insert(id).second) << round;
    ASSERT_FALSE(table.insert(id).second) << round;
    ASSERT_EQ(table.size(), 1u) << round;
    table.clear();
    ASSERT_EQ(table.find(id), nullptr) << round;
  }
}

}  // namespace
}  // namespace vuqra::ann
