#include "core/intern.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vuqra {
namespace {

TEST(InternTest, EqualNamesShareOneStoredCopy) {
  std::string first = "orders__idx_customer";
  std::string second = first;  // another buffer with the same bytes
  std::string_view a = intern(first);
  std::string_view b = intern(second);
  EXPECT_EQ(a, "orders__idx_customer");
  EXPECT_EQ(a.data(), b.data());
  EXPECT_NE(a.data(), first.data());
  first.assign("overwritten");  // the stored copy does not depend on the caller's buffer
  EXPECT_EQ(a, "orders__idx_customer");
}

TEST(InternTest, DistinctNamesStayDistinct) {
  std::string_view a = intern("t1");
  std::string_view b = intern("t2");
  std::string_view empty = intern("");
  EXPECT_EQ(a, "t1");
  EXPECT_EQ(b, "t2");
  EXPECT_EQ(empty, "");
  EXPECT_NE(a.data(), b.data());
  // Names differing only past an embedded NUL are different names.
  EXPECT_NE(intern(std::string_view("x\0a", 3)).data(), intern(std::string_view("x\0b", 3)).data());
}

TEST(InternTest, CountGrowsOnlyForANewName) {
  const size_t before = interned_count();
  intern("count_check_first");
  EXPECT_EQ(interned_count(), before + 1);
  intern(std::string("count_check_first"));  // seen before: stores nothing
  EXPECT_EQ(interned_count(), before + 1);
  intern("count_check_second");
  EXPECT_EQ(interned_count(), before + 2);
}

TEST(InternTest, ConcurrentCallersGetTheSameCopy) {
  constexpr int kThreads = 8;
  constexpr int kNames = 200;
  std::vector<std::vector<const char*>> seen(kThreads, std::vector<const char*>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < kNames; ++i) {
        // Each thread walks the names in its own order.
        int n = (i * 7 + t * 13) % kNames;
        seen[t][n] = intern("concurrent_" + std::to_string(n)).data();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

}  // namespace
}  // namespace vuqra
