#include "core/utf8.h"

#include <gtest/gtest.h>

namespace vuqra {
namespace {

TEST(Utf8Test, Validation) {
  struct Case {
    std::string text;
    std::optional<std::string> message;  // nullopt: valid
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {std::string("nul\0inside", 10), std::nullopt},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},  // é € 😀
      {"\xED\x9F\xBF", std::nullopt},                          // U+D7FF
      {"\xEE\x80\x80", std::nullopt},                          // U+E000
      {"\xF4\x8F\xBF\xBF", std::nullopt},                      // U+10FFFF
      // A lone continuation byte, bytes that never start a sequence.
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      // The second byte out of its range: overlong, surrogate, above U+10FFFF.
      {"\xE0\x9F\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF0\x8F\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC3(", "invalid utf-8 sequence of 1 bytes from index 0"},
      // A good prefix broken by a later byte spans the prefix.
      {"x\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
      // The input ends inside a sequence that could still be valid.
      {"abc\xC3", "incomplete utf-8 byte sequence from index 3"},
      {"\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"\xE2", "incomplete utf-8 byte sequence from index 0"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      // An impossible second byte at the very end is invalid, not incomplete.
      {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      // Only the first fault counts.
      {"\xC3\xA9\x80\xE2", "invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const std::optional<Utf8Error> error = validate_utf8(c.text);
    ASSERT_EQ(error.has_value(), c.message.has_value());
    if (error) {
      EXPECT_EQ(error->message(), *c.message);
    }
  }
}

TEST(Utf8Test, ErrorFields) {
  const std::optional<Utf8Error> invalid = validate_utf8("ab\xF0\x9F(");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->valid_up_to, 2u);
  EXPECT_EQ(invalid->error_len, 2u);
  const std::optional<Utf8Error> incomplete = validate_utf8("ab\xF0\x9F");
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(incomplete->valid_up_to, 2u);
  EXPECT_FALSE(incomplete->error_len);
}

TEST(Utf8Test, DecodeAndEncodeRoundTrip) {
  const std::u32string cps = {0x0,    0x41,   0x7F,   0x80,    0x7FF,   0x800,   0xD7FF,
                              0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  std::string text;
  for (char32_t cp : cps) append_utf8(text, cp);
  EXPECT_FALSE(validate_utf8(text));
  EXPECT_EQ(decode_utf8(text), cps);
  EXPECT_EQ(text.size(), 1 + 1 + 1 + 2 + 2 + 3 + 3 + 3 + 3 + 3 + 4 + 4 + 4u);
}

TEST(Utf8Test, DecodeReplacesIllFormedSequences) {
  // Each maximal bad prefix becomes one U+FFFD; nothing reads past the end.
  EXPECT_EQ(decode_utf8("a\x80"
                        "b\xF0\x9F(\xE2"),
            std::u32string(U"a\uFFFDb\uFFFD(\uFFFD"));
}

TEST(Utf8Test, DecodeOneCharacter) {
  const std::string_view text = "a\xC3\xA9\xE2\x82\xAC\x80\xF0\x9F";
  const struct {
    size_t pos;
    char32_t cp;
    size_t len;
  } cases[] = {{0, U'a', 1}, {1, 0xE9, 2}, {3, 0x20AC, 3}, {6, 0xFFFD, 1}, {7, 0xFFFD, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    const Utf8Char ch = decode_utf8_char(text, c.pos);
    EXPECT_EQ(ch.cp, c.cp);
    EXPECT_EQ(ch.len, c.len);
  }
}

}  // namespace
}  // namespace vuqra
