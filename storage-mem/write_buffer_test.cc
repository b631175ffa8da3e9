#include "storage-mem/write_buffer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vuqra {
namespace {

// The batch as "key=value" and "key-" for a removal.
std::vector<std::string> shown(const std::vector<BTreeWrite>& batch) {
  std::vector<std::string> out;
  for (const BTreeWrite& w : batch) {
    out.push_back(std::string(w.key) + (w.value ? "=" + std::string(*w.value) : "-"));
  }
  return out;
}

std::string found(WriteBuffer& buffer, std::string_view key) {
  const std::optional<std::optional<std::string_view>> write = buffer.find(key);
  if (!write) return "none";
  return *write ? "=" + std::string(**write) : "-";
}

// The last write of a key wins, for point reads and in the sorted batch, whether the writes came
// in ascending order or not, and whether the first point read came before or after them.
TEST(WriteBufferTest, LastWriteOfAKeyWins) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> writes;
    std::vector<std::string> batch;
  };
  const std::vector<Case> cases = {
      {"ascending", {{"a", "1"}, {"b", "2"}, {"c", std::nullopt}}, {"a=1", "b=2", "c-"}},
      {"scattered", {{"c", "3"}, {"a", "1"}, {"b", "2"}}, {"a=1", "b=2", "c=3"}},
      {"overwrite then delete",
       {{"b", "1"}, {"a", "x"}, {"b", "2"}, {"b", std::nullopt}},
       {"a=x", "b-"}},
      {"delete then put", {{"a", std::nullopt}, {"a", "back"}}, {"a=back"}},
      {"repeat of the last key", {{"a", "1"}, {"b", "1"}, {"b", "2"}}, {"a=1", "b=2"}},
  };
  for (const Case& c : cases) {
    for (bool read_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (read_first ? ", read first" : ""));
      WriteBuffer buffer;
      if (read_first) {
        EXPECT_EQ(found(buffer, "a"), "none");
      }
      for (const auto& [key, value] : c.writes) {
        buffer.add(key, value);
        if (read_first) {
          EXPECT_EQ(found(buffer, key), value ? "=" + *value : "-");
        }
      }
      for (const std::string& expected : c.batch) {
        const std::string key = expected.substr(0, 1);
        EXPECT_EQ(found(buffer, key), expected.substr(1));
      }
      EXPECT_EQ(found(buffer, "z"), "none");
      EXPECT_EQ(shown(buffer.sorted()), c.batch);
    }
  }
}

// The sorted batch is in byte order and keeps the last write of a key, for many scattered keys
// that agree in their first 8 or 16 bytes (as an index's entries for one value do), end inside
// those bytes, are prefixes of one another, differ only in zero bytes past an end, and repeat:
// the groups a sort by heads hands on to the next bytes, and the ones it orders whole.
TEST(WriteBufferTest, SortedBatchOrdersKeysThatShareTheirHeads) {
  std::vector<std::string> keys;
  const std::string shared16 = std::string("value:") + std::string(4, '\0') + "abcdef";
  for (int group = 0; group < 3; ++group) {
    for (int i = 0; i < 40; ++i) {
      const std::string tail = {static_cast<char>(i * 37 % 40), static_cast<char>(i % 3)};
      keys.push_back(shared16.substr(0, 8 + group * 4) + tail);  // 8, 12 and 16 bytes shared
    }
  }
  // Another first 8 bytes: keys that end inside them or are prefixes of one another.
  const std::string other16 = std::string("other:") + std::string(2, '\0') + "abcdefgh";
  for (const std::string& k : {std::string("other:"), std::string("other:\0"),
                               std::string("other:\0\0"), std::string("o"), std::string(),
                               other16, other16 + std::string(1, '\0'), other16 + "\xff"}) {
    keys.push_back(k);
  }
  std::map<std::string, std::optional<std::string>> model;
  WriteBuffer buffer;
  for (int round = 0; round < 3; ++round) {  // every key written three times, scattered
    for (size_t n = 0; n < keys.size(); ++n) {
      const std::string& key = keys[(n * 53 + round * 7) % keys.size()];
      std::optional<std::string> value;
      if ((n + round) % 5 != 0) value = std::to_string(round) + "-" + std::to_string(n);
      buffer.add(key, value);
      model[key] = value;
    }
  }
  ASSERT_FALSE(buffer.ascending());
  std::vector<std::string> expected;
  for (const auto& [key, value] : model) {
    expected.push_back(key + (value ? "=" + *value : "-"));
  }
  EXPECT_EQ(shown(buffer.sorted()), expected);
}

// Applied a slice at a time, a large batch is the sorted batch in the same order: slices
// follow one another in key order and stay small, with a key's repeats on both sides of a slice's
// end, ascending or scattered.
TEST(WriteBufferTest, SlicesMakeTheSortedBatch) {
  for (const bool ascending : {true, false}) {
    SCOPED_TRACE(ascending);
    WriteBuffer buffer;
    for (int i = 0; i < 9'000; ++i) {
      // Scattered: 3,001 keys, each written about three times in a row, so that the repeats of
      // some keys straddle a slice's end.
      const int n = ascending ? i : (i / 3) * 7919 % 3'001;
      std::string key = std::to_string(100'000 + n);
      if (i % 11 == 0 && !ascending) {
        buffer.add(key, std::nullopt);
      } else {
        buffer.add(key, std::to_string(i));
      }
    }
    ASSERT_EQ(buffer.ascending(), ascending);
    const std::vector<std::string> expected = shown(buffer.sorted());
    std::vector<BTreeWrite> joined;
    size_t slices = 0;
    buffer.apply_sorted([&](std::span<const BTreeWrite> slice) {
      ++slices;
      EXPECT_LE(slice.size(), 2'048u);
      EXPECT_FALSE(slice.empty());
      joined.insert(joined.end(), slice.begin(), slice.end());
    });
    EXPECT_EQ(shown(joined), expected);
    EXPECT_GT(slices, 1u);
  }
}

// The hash index grows with the buffer and is dropped with it.
TEST(WriteBufferTest, IndexFollowsGrowthAndClear) {
  WriteBuffer buffer;
  buffer.add("seed", "0");
  ASSERT_TRUE(buffer.find("seed").has_value());  // the index exists from here on
  for (int i = 0; i < 1'000; ++i) buffer.add("k" + std::to_string(i % 700), std::to_string(i));
  for (int i = 0; i < 700; ++i) {
    const std::string last = std::to_string(i < 300 ? i + 700 : i);
    EXPECT_EQ(found(buffer, "k" + std::to_string(i)), "=" + last);
  }
  EXPECT_EQ(buffer.sorted().size(), 701u);
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(found(buffer, "seed"), "none");
  buffer.add("after", "1");
  EXPECT_EQ(found(buffer, "after"), "=1");
  EXPECT_EQ(found(buffer, "seed"), "none");
}

// Point reads over a long run of writes in key order (a load by ascending key) find every key
// and miss every other, below, between and above them; once a write breaks the order, reads go on
// finding the last write of each key.
TEST(WriteBufferTest, PointReadsHoldBeforeAndAfterTheOrderBreaks) {
  auto key = [](int i) {
    std::string k = std::to_string(i);
    return std::string(6 - k.size(), '0') + k;
  };
  WriteBuffer buffer;
  for (int i = 2; i <= 2'000; i += 2) {
    buffer.add(key(i), "v" + std::to_string(i));
    EXPECT_EQ(found(buffer, key(i + 1)), "none");  // above the last
  }
  for (int i = 0; i <= 2'001; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found(buffer, key(i)), i % 2 == 0 && i > 0 ? "=v" + std::to_string(i) : "none");
  }
  buffer.add(key(10), std::nullopt);  // out of order: an earlier key removed
  buffer.add(key(11), "late");
  EXPECT_EQ(found(buffer, key(10)), "-");
  EXPECT_EQ(found(buffer, key(11)), "=late");
  EXPECT_EQ(found(buffer, key(12)), "=v12");
  EXPECT_EQ(found(buffer, key(13)), "none");
  EXPECT_EQ(buffer.sorted().size(), 1'001u);
}

// The writes' bytes survive whatever their sizes (empty, small, larger than a block of the
// buffer's memory) and however they fall across blocks, and a buffer cleared and filled again
// (its blocks reused) holds only the new writes.
TEST(WriteBufferTest, BytesHoldAcrossBlocksAndClears) {
  struct Case {
    const char* name;
    std::vector<size_t> value_sizes;
  };
  const std::vector<Case> cases = {
      {"empty values", {0, 0, 0}},
      {"small values", {1, 7, 30, 200}},
      {"one value past a block", {10, size_t{200} << 10, 10}},
      {"many filling several blocks", std::vector<size_t>(3'000, 100)},
      {"growing", {1'000, 30'000, 70'000, 140'000, 5}},
  };
  auto key = [](size_t i) { return "key" + std::to_string(100'000 + i); };
  auto value = [](size_t i, size_t size, char round) {
    std::string v(size, static_cast<char>('a' + i % 26));
    if (size > 0) v[size / 2] = round;
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBuffer buffer;
    for (const char round : {'x', 'y'}) {
      buffer.clear();
      for (size_t i = 0; i < c.value_sizes.size(); ++i) {
        buffer.add(key(i), value(i, c.value_sizes[i], round));
      }
      buffer.add(key(c.value_sizes.size()), std::nullopt);
      for (size_t i = 0; i < c.value_sizes.size(); ++i) {
        ASSERT_EQ(found(buffer, key(i)), "=" + value(i, c.value_sizes[i], round)) << i;
      }
      EXPECT_EQ(found(buffer, key(c.value_sizes.size())), "-");
      const std::vector<BTreeWrite> batch = buffer.sorted();
      ASSERT_EQ(batch.size(), c.value_sizes.size() + 1);
      for (size_t i = 0; i < c.value_sizes.size(); ++i) {
        EXPECT_EQ(batch[i].key, key(i));
        ASSERT_TRUE(batch[i].value.has_value());
        EXPECT_EQ(*batch[i].value, value(i, c.value_sizes[i], round)) << i;
      }
    }
  }
}

}  // namespace
}  // namespace vuqra
