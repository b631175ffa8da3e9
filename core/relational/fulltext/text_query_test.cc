/*
 * Tests the query parser in two ways. A table of queries fixes the expected terms, their order and
 * their prefix flags. A second test needs no expected terms: it parses many ASCII queries with and
 * without a non-ASCII suffix and compares the two results.
 */
#include "core/relational/fulltext/text_query.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vuqra::fulltext {
namespace {

struct ParseCase {
  std::string query;
  std::vector<QueryTerm> terms;
};

TEST(TextQueryTest, Parsing) {
  // U+001C is not White_Space, so it splits tokens but not words: "cat*" followed by it does not
  // end in '*' and gives a plain term, while "bird", U+001C, "fish*" is one word whose last token
  // alone is a prefix. That literal is broken before "fish" because 'f' would otherwise be read as
  // another hex digit of the escape.
  const std::vector<ParseCase> cases = {
      {"FOO*", {{"foo", true}}},
      {"foo**", {{"foo", true}}},
      {"foo*bar", {{"foo", false}, {"bar", false}}},
      {"foo-*", {{"foo", true}}},
      {"hyper-text*", {{"hyper", false}, {"text", true}}},
      {"cat cat CAT", {{"cat", false}}},
      {"cat cat*", {{"cat", false}, {"cat", true}}},
      {"cat* cat", {{"cat", true}, {"cat", false}}},
      {"  the\tcat\u3000dog\u00A0", {{"the", false}, {"cat", false}, {"dog", false}}},
      {"\tcat*\n\vdog\f\rbird\x1c"
       "fish* \x1c",
       {{"cat", true}, {"dog", false}, {"bird", false}, {"fish", true}}},
      {"cat*\x1c", {{"cat", false}}},
      {"*", {}},
      {"***  ", {}},
      {"   ", {}},
      {"?!, ...", {}},
      {"", {}},
      {"*foo", {{"foo", false}}},
      {"\u03A3\u039F\u03A3*", {{"\u03C3\u03BF\u03C2", true}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(parse_text_query(c.query), c.terms);
  }
}

// Pure ASCII queries take a path of their own; a trailing U+3000 (white space, so it adds no
// term) sends the same query down the general path, which must give the same terms.
TEST(TextQueryTest, AsciiPathMatchesGeneralPath) {
  const std::string general_suffix = "\u3000";
  std::vector<std::string> queries = {"cat", "CAT*", "cat cat*", "a-b*", "x_y", "**", "foo*bar*"};
  // Puts each ASCII character inside a word, after a '*', and around and between tokens.
  for (int c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    const char ch = static_cast<char>(c);
    queries.push_back(std::string("ab") + ch + "Cd*");
    queries.push_back(std::string("ab*") + ch);
    queries.push_back(std::string(1, ch) + "x*" + ch + "x" + ch);
  }
  // The NUL is added as a char, since inside the literal it would end the string.
  const std::string alphabet = std::string("aAzZ09*-_.' \t\n\v\f\r\x1c\x7f") + '\0';
  // The fixed seed gives the same queries on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int n = 0; n < 2000; ++n) {
    std::string q(rng() % 12, ' ');
    for (char& ch : q) ch = alphabet[rng() % alphabet.size()];
    queries.push_back(q);
  }
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    EXPECT_EQ(parse_text_query(q), parse_text_query(q + general_suffix));
  }
}

}  // namespace
}  // namespace vuqra::fulltext
