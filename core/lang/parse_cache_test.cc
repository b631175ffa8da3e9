// ParseCache: a text parses once while it is kept, failures are never kept, the least recently
// used entry goes first, and over-long texts are not kept.
#include "core/lang/parse_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"

namespace vuqra::lang {
namespace {

struct Counting {
  int calls = 0;
  Result<std::string> operator()(std::string_view text) {
    ++calls;
    if (text == "bad") return VuqError::invalid_query("does not parse");
    return std::string(text) + "!";
  }
};

TEST(ParseCache, KeepsSuccessesAndDropsTheLeastRecentlyUsed) {
  ParseCache<std::string> cache(2);
  Counting parse;
  const auto first = cache.get("a", parse);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(**first, "a!");
  EXPECT_EQ(cache.get("a", parse).value().get(), first.value().get());  // shared, not re-parsed
  EXPECT_EQ(parse.calls, 1);

  ASSERT_TRUE(cache.get("b", parse).ok());
  ASSERT_TRUE(cache.get("a", parse).ok());  // a is now the most recently used
  ASSERT_TRUE(cache.get("c", parse).ok());  // evicts b
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(parse.calls, 3);
  ASSERT_TRUE(cache.get("a", parse).ok());
  EXPECT_EQ(parse.calls, 3);
  ASSERT_TRUE(cache.get("b", parse).ok());
  EXPECT_EQ(parse.calls, 4);
}

TEST(ParseCache, FailuresAndLongTextsAreParsedEachTime) {
  ParseCache<std::string> cache;
  Counting parse;
  for (int i = 0; i < 3; ++i) {
    const auto got = cache.get("bad", parse);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "does not parse");
  }
  EXPECT_EQ(parse.calls, 3);
  const std::string long_text(ParseCache<std::string>::kMaxTextBytes + 1, 'x');
  ASSERT_TRUE(cache.get(long_text, parse).ok());
  ASSERT_TRUE(cache.get(long_text, parse).ok());
  EXPECT_EQ(parse.calls, 5);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace vuqra::lang
