#include "core/relational/ann/shared_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/relational/ann/node_store.h"

namespace vuqra::ann {
namespace {

TEST(SharedRows, KeepsTheFirstRowOfEachIdAndChargesItsBudget) {
  auto budget = std::make_shared<CacheBudget>(1000);
  {
    // 10 rows of 4 items and a flag each: 330 bytes, made only with as much again to spare.
    std::shared_ptr<SharedLinkRows> rows = SharedLinkRows::make(budget, 4, 10);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(budget->used(), 10u * (4 * sizeof(uint64_t) + 1));
    EXPECT_EQ(rows->find(3), nullptr);
    rows->publish(3, std::vector<uint64_t>{2, 7, 9});
    rows->publish(3, std::vector<uint64_t>{1, 5});           // later rows of an id are ignored
    rows->publish(4, std::vector<uint64_t>{1, 2, 3, 4, 5});  // wider than a row: not kept
    rows->publish(10, std::vector<uint64_t>{1});             // out of range
    ASSERT_NE(rows->find(3), nullptr);
    EXPECT_EQ(std::vector<uint64_t>(rows->find(3), rows->find(3) + 4),
              (std::vector<uint64_t>{2, 7, 9, 0}));
    EXPECT_EQ(rows->find(4), nullptr);
    EXPECT_EQ(rows->find(10), nullptr);
    EXPECT_EQ(rows->place(10), nullptr);
    // 660 bytes more would leave less than as much again free.
    EXPECT_EQ(SharedLinkRows::make(budget, 4, 20), nullptr);
    EXPECT_NE(SharedVectors::make(budget, 4, 10), nullptr);
  }
  EXPECT_EQ(budget->used(), 0u);
}

TEST(NodeStore, GivesBackWhatWasPutWhereverItLies) {
  NodeStore store;
  store.allow_dense_below(5000);
  const std::vector<float> other_length{4, 5};
  // Ids met first are held sparsely (their vectors apart); later ones densely, in chunks.
  for (uint64_t id = 0; id < 3000; ++id) {
    const std::vector<float> v{static_cast<float>(id), 0.5f, -1};
    const std::span<const float> kept = store.put(id, 1, "pk", v);
    EXPECT_EQ(std::vector<float>(kept.begin(), kept.end()), v);
  }
  store.put(4000, 2, "long pk beyond sixteen bytes", other_length);
  store.put_missing(7);
  for (uint64_t id = 0; id < 3000; ++id) {
    const NodeStore::Rec* rec = store.find(id);
    ASSERT_NE(rec, nullptr);
    if (id == 7) {
      EXPECT_FALSE(rec->present);
      continue;
    }
    const std::span<const float> v = store.vector(id, *rec);
    EXPECT_EQ(std::vector<float>(v.begin(), v.end()),
              (std::vector<float>{static_cast<float>(id), 0.5f, -1}));
    EXPECT_EQ(store.pk(*rec), "pk");
  }
  const NodeStore::Rec* odd = store.find(4000);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->level, 2);
  EXPECT_EQ(store.pk(*odd), "long pk beyond sixteen bytes");
  const std::span<const float> v = store.vector(4000, *odd);
  EXPECT_EQ(std::vector<float>(v.begin(), v.end()), other_length);
  EXPECT_EQ(store.find(4001), nullptr);
}

}  // namespace
}  // namespace vuqra::ann
