#include "core/relational/fulltext/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuqra::fulltext {
namespace {

struct TokenCase {
  std::string text;
  std::vector<std::string> tokens;
};

TEST(TokenizerTest, Cases) {
  const std::vector<TokenCase> cases = {
      {"Hello, HELLO hello!", {"hello", "hello", "hello"}},
      {"stop_me now, K9X4!", {"stop", "me", "now", "k9x4"}},
      {"don't", {"don", "t"}},
      {"2024-05-01", {"2024", "05", "01"}},
      {"\u00BD and \u00B2", {"\u00BD", "and", "\u00B2"}},  // No is numeric: '½', '²' are tokens
      {"a\u00B1b", {"a", "b"}},                            // '±' is a symbol: separator
      {"\u039F\u0394\u039F\u03A3", {"\u03BF\u03B4\u03BF\u03C2"}},  // 'ΟΔΟΣ' -> 'οδος'
      {"\u03A3", {"\u03C3"}},                                      // 'Σ' alone: not final
      {"\u03A3\u0391", {"\u03C3\u03B1"}},                          // 'ΣΑ': a cased letter follows
      {"\u039F\u03A3 \u03A3\u039F", {"\u03BF\u03C2", "\u03C3\u03BF"}},  // decided per piece
      {"\u0391\u03A3\u02B0", {"\u03B1\u03C3\u02B0"}},  // a following Lm is cased: not final
      {"\u0130", {"i\u0307"}},                         // 'İ' -> 'i' + combining dot above
      {"Caf\u00E9", {"caf\u00E9"}},                    // precomposed: no folding
      {"Cafe\u0301", {"cafe"}},                        // combining acute separates
      {"\u00DF\u1E9E", {"\u00DF\u00DF"}},              // capital sharp s lowers to 'ß'
      {"\u4E2D\u6587", {"\u4E2D\u6587"}},              // ideographs stay one run
      {"\u2160\u2161", {"\u2170\u2171"}},              // Roman numerals (Nl) lower
      {"", {}},
      {"--- !!!", {}},
      {"a_b", {"a", "b"}},
      {"x\xFFy", {"x", "y"}},  // a byte that is not UTF-8 separates
      {std::string("p\0q", 3), {"p", "q"}},
      {"ALLCAPSWORDLONGERTHANSIXTEEN mixedCase\tx",
       {"allcapswordlongerthansixteen", "mixedcase", "x"}},
      {"\x7F@[`{~Az/09:",
       {"az", "09"}},  // the ASCII neighbours of the letter and digit ranges separate
      {"Zebra \u00C9T\u00C9", {"zebra", "\u00E9t\u00E9"}},  // one non-ASCII byte: every token
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenize(c.text), c.tokens);
    // The streaming form gives the same tokens, ASCII fast path or not.
    std::vector<std::string> streamed;
    for_each_token(c.text, [&](std::string_view token) { streamed.emplace_back(token); });
    EXPECT_EQ(streamed, c.tokens);
  }
}

TEST(TokenizerTest, TokenCharacters) {
  const std::vector<std::pair<char32_t, bool>> cases = {
      {U'a', true},   {U'Z', true},   {U'0', true},    {U'_', false},    {U' ', false},
      {U'\'', false}, {0x00AA, true}, {0x00B1, false}, {0x00BD, true},   {0x0301, false},
      {0x0345, true}, {0x0660, true}, {0x00A0, false}, {0x1F600, false}, {0x4E00, true},
  };
  for (const auto& [cp, expected] : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    EXPECT_EQ(is_token_char(cp), expected);
  }
}

}  // namespace
}  // namespace vuqra::fulltext
