/*
 * Checks how scan bounds compare and admit keys, and how the generic cursor helpers treat a list
 * of results that may fail partway. The bounds tests use literal keys with zero bytes and bytes
 * above 0x7F, where a C-string or signed comparison would answer differently. The cursor tests
 * feed a small in-memory cursor to collect_scan and to range-for. It stops for good after its
 * first error, so nothing listed behind an error may reach a result.
 */
#include "core/storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuqra {
namespace {

using namespace std::string_literals;

TEST(BoundsTest, EmptyAndInvertedRanges) {
  struct Case {
    Bound lower;
    Bound upper;
    bool empty;
  };
  // With equal keys, only two inclusive ends leave a range, holding just that key. The s suffix
  // keeps the zero byte, making a two-byte key that sorts directly after "a".
  const std::vector<Case> cases = {
      {Included{"k"}, Included{"k"}, false},
      {Included{"k"}, Excluded{"k"}, true},
      {Excluded{"k"}, Included{"k"}, true},
      {Excluded{"k"}, Excluded{"k"}, true},
      {Included{"b"}, Included{"a"}, true},
      {Excluded{"a"}, Excluded{"b"}, false},
      {Included{"a"}, Included{"a\0"s}, false},
      {Included{"\xff"}, Included{"\x01"}, true},  // bytes compare unsigned
      {Unbounded{}, Excluded{""}, false},          // nothing lies below "", but it is not inverted
      {Included{"z"}, Unbounded{}, false},
      {Unbounded{}, Unbounded{}, false},
  };
  for (const Case& c : cases) {
    // The trace shows which alternative each bound holds, not its key, so rows of the same kinds
    // look alike on failure.
    SCOPED_TRACE(testing::Message()
                 << "lower index " << c.lower.index() << " upper index " << c.upper.index());
    EXPECT_EQ(bounds_empty(c.lower, c.upper), c.empty);
  }
}

TEST(BoundsTest, AdmitsKeys) {
  EXPECT_TRUE(admits_as_lower(Included{"b"}, "b"));
  EXPECT_FALSE(admits_as_lower(Excluded{"b"}, "b"));
  EXPECT_TRUE(admits_as_lower(Excluded{"b"}, "b\0"s));
  EXPECT_FALSE(admits_as_lower(Included{"b"}, "a\xff"));
  EXPECT_TRUE(admits_as_lower(Included{"\x7f"}, "\x80"));
  EXPECT_TRUE(admits_as_lower(Unbounded{}, ""));
  EXPECT_TRUE(admits_as_upper(Included{"b"}, "b"));
  EXPECT_FALSE(admits_as_upper(Excluded{"b"}, "b"));
  EXPECT_FALSE(admits_as_upper(Included{"b"}, "b\0"s));
  EXPECT_FALSE(admits_as_upper(Included{"\x7f"}, "\x80"));
  EXPECT_TRUE(admits_as_upper(Unbounded{}, "\xff\xff"));
}

// A cursor over a fixed list of items, to exercise the generic helpers.
class ListCursor : public CursorRange<ListCursor> {
 public:
  explicit ListCursor(std::vector<Result<KeyValue>> items) : items_(std::move(items)) {}
  std::optional<ScanItem> next() {
    if (pos_ == items_.size() || failed_) return std::nullopt;
    const Result<KeyValue>& item = items_[pos_++];
    // Set before returning, so the error is handed out once and the next call ends the walk.
    failed_ = !item.ok();
    if (failed_) return ScanItem(item.error());
    return ScanItem(KeyValueView{item->key, item->value});
  }

 private:
  std::vector<Result<KeyValue>> items_;
  size_t pos_ = 0;
  bool failed_ = false;
};
static_assert(StorageCursor<ListCursor>);

TEST(CursorTest, CollectGivesPairsOrFirstError) {
  auto ok = collect_scan(ListCursor({KeyValue{"a", "1"}, KeyValue{"b", "2"}}));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<KeyValue>{{"a", "1"}, {"b", "2"}}));

  // The second error is there to prove that the first one wins; the pair read before it is
  // dropped.
  auto failed = collect_scan(ListCursor(
      {KeyValue{"a", "1"}, VuqError::corruption("bad block"), VuqError::backend("later")}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), VuqError::corruption("bad block"));
}

TEST(CursorTest, RangeForWalksItemsUpToTheError) {
  ListCursor cursor({KeyValue{"a", "1"}, VuqError::corruption("bad block"), KeyValue{"c", "3"}});
  std::vector<std::string> seen;
  for (ScanItem& item : cursor) {
    seen.push_back(item.ok() ? std::string(item->key) : item.error().message());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "bad block"}));
}

}  // namespace
}  // namespace vuqra
