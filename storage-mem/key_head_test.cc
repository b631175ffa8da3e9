#include "storage-mem/key_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuqra {
namespace {

int sign(int x) { return (x > 0) - (x < 0); }

// Keys of 0..20 bytes around the word boundaries, with 0x00 and 0xFF bytes, prefixes of each
// other and keys that differ only in their last byte.
std::vector<std::string> sample_keys() {
  std::vector<std::string> keys;
  for (size_t len = 0; len <= 20; ++len) {
    keys.push_back(std::string(len, '\0'));
    keys.push_back(std::string(len, '\xFF'));
    std::string rising;
    for (size_t i = 0; i < len; ++i) rising.push_back(static_cast<char>('a' + i));
    keys.push_back(rising);
    if (len > 0) {
      std::string last_low = rising;
      last_low.back() = '\0';
      keys.push_back(last_low);
      std::string last_high = rising;
      last_high.back() = '\xFF';
      keys.push_back(last_high);
      std::string mixed = rising;
      mixed[len / 2] = '\x80';
      keys.push_back(mixed);
    }
  }
  // An encoded integer (tag, then 8 big-endian bytes) and its neighbours, which tie on the head.
  for (const char last : {'\x00', '\x01', '\x7F', '\x80', '\xFF'}) {
    keys.push_back(std::string("\x02\x00\x00\x00\x00\x00\x00\x01", 8) + last);
  }
  return keys;
}

TEST(KeyHeadTest, ComparisonsOrderAsByteStrings) {
  const std::vector<std::string> keys = sample_keys();
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      SCOPED_TRACE(testing::Message()
                   << "sizes " << a.size() << " and " << b.size() << ": "
                   << testing::PrintToString(a) << " vs " << testing::PrintToString(b));
      const int want = sign(std::string_view(a).compare(b));
      EXPECT_EQ(sign(compare_bytes(a, b)), want);
      EXPECT_EQ(sign(compare_with_heads(a, key_head(a), b, key_head(b))), want);
      const int by_summaries = order_by_summaries(KeySummary::of(a), KeySummary::of(b));
      if (by_summaries == KeySummary::kUndecided) {
        // Only two keys that go on past the summary and share its bytes are left undecided.
        EXPECT_GT(a.size(), KeySummary::kBytes);
        EXPECT_GT(b.size(), KeySummary::kBytes);
        EXPECT_EQ(a.substr(0, KeySummary::kBytes), b.substr(0, KeySummary::kBytes));
        EXPECT_EQ(sign(compare_bytes(std::string_view(a).substr(KeySummary::kBytes),
                                     std::string_view(b).substr(KeySummary::kBytes))),
                  want);
      } else {
        EXPECT_EQ(by_summaries, want);
      }
    }
  }
}

}  // namespace
}  // namespace vuqra
