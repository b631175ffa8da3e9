#include "core/relational/ann/shared_slots.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace vuqra::ann {
namespace {

struct StringHeap {
  size_t operator()(const std::string& s) const { return s.capacity(); }
};
using Slots = SharedSlots<std::string, StringHeap>;
constexpr size_t kRoomy = size_t{1} << 20;

std::optional<std::string> value(std::string s) { return std::optional<std::string>(std::move(s)); }

TEST(SharedSlotsTest, KeepsTheFirstValueOfASlotAndTellsAbsentFromUnknown) {
  auto slots = Slots::make(std::make_shared<CacheBudget>(kRoomy), 2, 1000);
  ASSERT_NE(slots, nullptr);
  EXPECT_EQ(slots->find(0, 7), std::nullopt);

  std::optional<std::string> first = value(std::string(40, 'a'));
  const std::optional<const std::string*> kept = slots->publish(0, 7, first);
  ASSERT_TRUE(kept && *kept != nullptr);
  EXPECT_EQ(**kept, std::string(40, 'a'));
  EXPECT_EQ(slots->find(0, 7), kept);
  EXPECT_EQ(slots->find(1, 7), std::nullopt);  // another lane

  // A second publisher of the same slot gets the kept value; its own is left to it.
  std::optional<std::string> second = value("b");
  EXPECT_EQ(slots->publish(0, 7, second), kept);
  EXPECT_EQ(second, value("b"));

  std::optional<std::string> absent;
  EXPECT_EQ(slots->publish(1, 999, absent), std::optional<const std::string*>(nullptr));
  EXPECT_EQ(slots->find(1, 999), std::optional<const std::string*>(nullptr));
}

TEST(SharedSlotsTest, KeepsNothingOutsideItsLanesAndCapacity) {
  auto slots = Slots::make(std::make_shared<CacheBudget>(kRoomy), 2, 1000);
  ASSERT_NE(slots, nullptr);
  for (const auto& [lane, id] : {std::pair<size_t, uint64_t>{2, 0}, {0, 1000}, {5, 1u << 30}}) {
    SCOPED_TRACE(testing::Message() << lane << "/" << id);
    std::optional<std::string> v = value("x");
    EXPECT_EQ(slots->publish(lane, id, v), std::nullopt);
    EXPECT_EQ(v, value("x"));
    EXPECT_EQ(slots->find(lane, id), std::nullopt);
  }
}

// Every byte kept is charged first: what does not fit is refused (and not taken from its
// owner), and destruction gives everything back.
TEST(SharedSlotsTest, StaysWithinItsBudget) {
  auto budget = std::make_shared<CacheBudget>(8 * 1024);
  {
    auto slots = Slots::make(budget, 1, 4 * Slots::kPageSlots);
    ASSERT_NE(slots, nullptr);
    const size_t directory = budget->used();
    EXPECT_GT(directory, 0u);
    std::optional<std::string> small = value("small");
    ASSERT_TRUE(slots->publish(0, 0, small).has_value());  // its page fits
    const size_t with_page = budget->used();
    // A second page does not fit the rest.
    std::optional<std::string> elsewhere = value("x");
    EXPECT_EQ(slots->publish(0, Slots::kPageSlots, elsewhere), std::nullopt);
    EXPECT_EQ(elsewhere, value("x"));
    // Nor does a large value in the page already there.
    std::optional<std::string> large = value(std::string(8 * 1024, 'l'));
    EXPECT_EQ(slots->publish(0, 1, large), std::nullopt);
    EXPECT_EQ(large->size(), 8u * 1024);
    EXPECT_EQ(slots->find(0, 1), std::nullopt);
    EXPECT_EQ(budget->used(), with_page);
    EXPECT_LE(budget->used(), budget->limit());
  }
  EXPECT_EQ(budget->used(), 0u);
}

TEST(SharedSlotsTest, RefusesADirectoryBeyondItsBudget) {
  auto budget = std::make_shared<CacheBudget>(1024);
  EXPECT_EQ(Slots::make(budget, 1, uint64_t{1} << 20), nullptr);
  EXPECT_EQ(Slots::make(budget, 33, std::numeric_limits<uint64_t>::max()), nullptr);
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_NE(Slots::make(budget, 1, 10), nullptr);
}

}  // namespace
}  // namespace vuqra::ann
