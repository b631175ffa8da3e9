/*
 * Checks how the handle table grants and refuses access to objects, driving it through
 * into_handle, find_object, add_ref and drop_ref. Each test turns a fresh object into a handle
 * that carries one reference, tries uses that must succeed or be refused, then drops the
 * references until the object is destroyed. Destruction is observed through a static instance
 * count per type, which the tests share and compare with absolute numbers, so a test has to leave
 * no object alive behind it.
 */
#include "ffi/runtime/handle_table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "ffi/runtime/handle.h"

namespace vuqra::ffi::handle_table_test {
namespace {

// Two exported types that count their live instances.
template <int kTag>
class Live final : public FfiObject {
 public:
  // The refusal texts expected below contain these names.
  static constexpr std::string_view kExportedName = kTag == 0 ? "Apple" : "Pear";
  Live() { ++count; }
  ~Live() { --count; }
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
  // Atomic because in the concurrent test whichever thread drops last runs the destructor.
  static inline std::atomic<int> count{0};
};
using Apple = Live<0>;
using Pear = Live<1>;

TEST(HandleTableTest, AStaleHandleStaysRefusedWhenItsSlotAndMemoryAreReused) {
  const uint64_t stale = into_handle(std::make_unique<Apple>());
  ASSERT_TRUE(handle_table().drop_ref(stale, kExportedType<Apple>));
  EXPECT_EQ(Apple::count, 0);
  // LIFO reuse: the same slot, and very likely the same address, for the next object.
  const uint64_t fresh = into_handle(std::make_unique<Apple>());
  EXPECT_NE(fresh, stale);
  // The low 32 bits match, so the two handles differ only in their upper half; that half alone
  // tells the old object from the new one in the same slot.
  EXPECT_EQ(static_cast<uint32_t>(fresh), static_cast<uint32_t>(stale));
  EXPECT_EQ(find_object<Apple>(stale), nullptr);
  EXPECT_FALSE(handle_table().add_ref(stale, kExportedType<Apple>));
  EXPECT_FALSE(handle_table().drop_ref(stale, kExportedType<Apple>));
  EXPECT_EQ(
      refused_handle_text<Apple>(stale),
      fmt::format("handle {} names no live Apple: it was released, or never handed out", stale));
  EXPECT_NE(find_object<Apple>(fresh), nullptr);
  // Still 1: the refused drop through the stale handle took no reference from the new object.
  EXPECT_EQ(Apple::count, 1);
  ASSERT_TRUE(handle_table().drop_ref(fresh, kExportedType<Apple>));
  EXPECT_EQ(Apple::count, 0);
}

TEST(HandleTableTest, AHandleOfAnotherTypeIsRefusedAndKeepsItsReference) {
  const uint64_t pear = into_handle(std::make_unique<Pear>());
  EXPECT_EQ(find_object<Apple>(pear), nullptr);
  EXPECT_FALSE(handle_table().add_ref(pear, kExportedType<Apple>));
  EXPECT_FALSE(handle_table().drop_ref(pear, kExportedType<Apple>));
  EXPECT_EQ(refused_handle_text<Apple>(pear),
            fmt::format("handle {} names a Pear, not a Apple", pear));
  // The object had a single reference, so a drop that went through under the wrong type would have
  // brought this to 0.
  EXPECT_EQ(Pear::count, 1);
  ASSERT_TRUE(handle_table().drop_ref(pear, kExportedType<Pear>));
  EXPECT_EQ(Pear::count, 0);
}

TEST(HandleTableTest, MadeUpHandlesAreRefused) {
  const uint64_t live = into_handle(std::make_unique<Apple>());
  // The last three are near misses: the live handle's neighbour, the live handle with the lowest
  // bit of its upper half flipped, and a value with only the top bit set.
  for (uint64_t made_up : {uint64_t{0}, uint64_t{12345}, UINT64_MAX, live + 1,
                           live ^ (uint64_t{1} << 32), uint64_t{1} << 63}) {
    SCOPED_TRACE(made_up);
    EXPECT_EQ(find_object<Apple>(made_up), nullptr);
    EXPECT_FALSE(handle_table().add_ref(made_up, kExportedType<Apple>));
    EXPECT_FALSE(handle_table().drop_ref(made_up, kExportedType<Apple>));
  }
  EXPECT_EQ(Apple::count, 1);
  ASSERT_TRUE(handle_table().drop_ref(live, kExportedType<Apple>));
}

// Threads clone and drop one handle while each holds a reference of its own: the object lives
// until the last drop and is destroyed exactly once (run under TSan in CI).
TEST(HandleTableTest, ConcurrentClonesAndDropsDestroyOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  const uint64_t handle = into_handle(std::make_unique<Apple>());
  // Starts at 1 because into_handle already gave one reference: 1 + 3 makes one for each of the 4
  // threads.
  for (int i = 1; i < kThreads; ++i)
    ASSERT_TRUE(handle_table().add_ref(handle, kExportedType<Apple>));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([handle] {
      for (int round = 0; round < kRounds; ++round) {
        EXPECT_TRUE(handle_table().add_ref(handle, kExportedType<Apple>));
        EXPECT_NE(find_object<Apple>(handle), nullptr);
        EXPECT_TRUE(handle_table().drop_ref(handle, kExportedType<Apple>));
      }
      // Gives up the thread's own reference, which kept the object alive through its rounds; the
      // fourth such drop destroys it.
      EXPECT_TRUE(handle_table().drop_ref(handle, kExportedType<Apple>));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Apple::count, 0);
  EXPECT_EQ(find_object<Apple>(handle), nullptr);
}

}  // namespace
}  // namespace vuqra::ffi::handle_table_test
