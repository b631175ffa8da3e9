/*
 * Checks which column values count as indexable text and pins the exact stored bytes of keys,
 * counts and statistics. Expected bytes are spelled out, so a change of layout fails here even if
 * encoding and decoding still agree with each other.
 */
#include "core/relational/fulltext/fulltext_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuqra::fulltext {
namespace {

TEST(FulltextIndexTest, TextOf) {
  const ColumnMap values = {
      {"s", PropValue("some text")},
      {"empty", PropValue("")},
      {"null", PropValue()},
      {"n", PropValue(int64_t{3})},
      {"list", PropValue(PropValue::List{PropValue("a"), PropValue("b")})},
      {"bytes", PropValue(Bytes{"ab"})},
  };
  EXPECT_EQ(text_of(&values, "s"), std::optional<std::string_view>("some text"));
  EXPECT_EQ(text_of(&values, "empty"), std::optional<std::string_view>(""));
  // Neither a list of strings nor a bytes value passes as text, and an absent column reads the
  // same as a null one.
  for (const char* column : {"null", "n", "list", "bytes", "absent"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(text_of(&values, column), std::nullopt);
  }
  EXPECT_EQ(text_of(nullptr, "s"), std::nullopt);
}

TEST(FulltextIndexTest, StoredForms) {
  // The key part holds a zero byte of its own, so the lengths are given explicitly; a plain
  // literal would end there.
  EXPECT_EQ(postings_key("cat", std::string("k\0y", 3)), std::string("cat\0k\0y", 7));
  EXPECT_EQ(encode_count(0x01020304), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(decode_count(std::string("\x01\x02\x03\x04", 4)), 0x01020304u);
  EXPECT_EQ(decode_count("abc"), std::nullopt);
  EXPECT_EQ(decode_count("abcde"), std::nullopt);
  const std::string stats = encode_stats({2, 0x0102});
  EXPECT_EQ(stats, std::string("\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\x01\x02", 16));
  Result<IndexStats> decoded = decode_stats(stats, "t", "c");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->documents, 2u);
  EXPECT_EQ(decoded->total_tokens, 0x0102u);
  // Covers no bytes, one number alone, and one byte too few or too many.
  for (size_t size : {0, 8, 15, 17}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(decode_stats(std::string(size, '\0'), "t", "c").error(),
              VuqError::corruption("full-text statistics for 't.c' are malformed"));
  }
}

}  // namespace
}  // namespace vuqra::fulltext
