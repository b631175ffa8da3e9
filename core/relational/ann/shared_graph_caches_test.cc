/*
 * Tests how shared tables are reused, replaced, evicted, released and refused. A lookup makes a
 * new table when none is kept, so a non-null result does not show that the old one survived. The
 * tests therefore publish a node under lane 0, id 1 and look for it later: if it is found, the
 * table is the same one. Each test builds its own instance, which keeps budgets and use counts
 * apart.
 */
#include "core/relational/ann/shared_graph_caches.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vuqra::ann {
namespace {

constexpr uint64_t kIds = 1000;
constexpr size_t kRoomy = size_t{64} << 20;

// Marks a node table so that a later lookup can tell it from a fresh one.
void mark(NodeSlots& slots) {
  // A named variable, because publish takes the optional by reference and moves from it when it
  // keeps the value.
  std::optional<Node> n = Node{0, "pk", {1.0f}};
  ASSERT_TRUE(slots.publish(0, 1, n).has_value());
}
bool marked(const NodeSlots& slots) { return slots.find(0, 1).has_value(); }

TEST(SharedGraphCachesTest, OneTablePerTreeVersionAndNewerVersionsReplaceOlder) {
  SharedGraphCaches caches(kRoomy);
  const TreeVersion v1{1, 5};
  const TreeVersion v2{1, 9};
  auto t1 = caches.nodes("t", v1, kIds);
  ASSERT_NE(t1, nullptr);
  mark(*t1);
  EXPECT_EQ(caches.nodes("t", v1, kIds), t1);
  // Another tree, another engine, the other kind: tables of their own.
  EXPECT_FALSE(marked(*caches.nodes("u", v1, kIds)));
  EXPECT_FALSE(marked(*caches.nodes("t", TreeVersion{2, 5}, kIds)));
  EXPECT_NE(caches.links("t", v1, kIds), nullptr);

  auto t2 = caches.nodes("t", v2, kIds);
  ASSERT_NE(t2, nullptr);
  EXPECT_FALSE(marked(*t2));
  // An older snapshot shares nothing now; the replaced table still serves its holder.
  EXPECT_EQ(caches.nodes("t", v1, kIds), nullptr);
  EXPECT_TRUE(marked(*t1));
  EXPECT_EQ(caches.nodes("t", v2, kIds), t2);
}

TEST(SharedGraphCachesTest, ReleasingIdleTablesKeepsTheHeldOnes) {
  SharedGraphCaches caches(kRoomy);
  auto held = caches.nodes("held", TreeVersion{1, 1}, kIds);
  mark(*held);
  // The returned pointer dies with this statement, which leaves the shelf as the only owner of
  // "idle", while `held` keeps a second reference to its table.
  mark(*caches.nodes("idle", TreeVersion{1, 1}, kIds));
  caches.release_idle();
  EXPECT_TRUE(marked(*caches.nodes("held", TreeVersion{1, 1}, kIds)));
  EXPECT_FALSE(marked(*caches.nodes("idle", TreeVersion{1, 1}, kIds)));
}

TEST(SharedGraphCachesTest, KeepsAtMostMaxTreesDroppingTheLeastRecentlyUsed) {
  SharedGraphCaches caches(kRoomy);
  mark(*caches.nodes("tree0", TreeVersion{1, 1}, kIds));
  mark(*caches.nodes("tree1", TreeVersion{1, 1}, kIds));
  // Together with tree0 and tree1 this makes 64 tables, exactly the limit, so nothing is evicted
  // yet.
  for (size_t i = 2; i < SharedGraphCaches::kMaxTrees; ++i) {
    ASSERT_NE(caches.nodes("tree" + std::to_string(i), TreeVersion{1, 1}, kIds), nullptr);
  }
  EXPECT_TRUE(marked(*caches.nodes("tree0", TreeVersion{1, 1}, kIds)));  // now the newest use
  // The limit counts all kinds together, so this link table is the 65th and pushes out a node
  // table: tree1, since tree0 was just used again.
  ASSERT_NE(caches.links("one more", TreeVersion{1, 1}, kIds), nullptr);
  EXPECT_TRUE(marked(*caches.nodes("tree0", TreeVersion{1, 1}, kIds)));
  EXPECT_FALSE(marked(*caches.nodes("tree1", TreeVersion{1, 1}, kIds)));
}

TEST(SharedGraphCachesTest, TablesGiveTheirBytesBackWhenTheyGo) {
  SharedGraphCaches caches(kRoomy);
  {
    auto t = caches.nodes("t", TreeVersion{1, 1}, kIds);
    mark(*t);
    EXPECT_GT(caches.budget().used(), 0u);
    // Replaces the shelf's entry while `t` still holds the old table, so both stay charged until
    // the scope ends.
    ASSERT_NE(caches.nodes("t", TreeVersion{1, 2}, kIds), nullptr);
  }
  const size_t one_table = caches.budget().used();
  caches.release_idle();
  EXPECT_LT(caches.budget().used(), one_table);
  EXPECT_EQ(caches.budget().used(), 0u);
}

TEST(SharedGraphCachesTest, NoTableWhenTheBudgetCannotHoldItsDirectory) {
  // 1000 ids need two pages of 512 slots per lane, and the directory holds a pointer for each page
  // of every lane.
  SharedGraphCaches caches(256);
  EXPECT_EQ(caches.links("t", TreeVersion{1, 1}, kIds), nullptr);
  EXPECT_EQ(caches.budget().used(), 0u);
}

}  // namespace
}  // namespace vuqra::ann
