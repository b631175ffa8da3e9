/*
 * Runs one table of queries through parse_text_query and compares whole term lists, so order of
 * first appearance is checked too.
 */
#include "core/relational/search/text_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuqra::fulltext {
namespace {

struct ParseCase {
  std::string query;
  std::vector<QueryTerm> terms;
};

TEST(TextQueryTest, Parsing) {
  // U+001C is not white space here but does separate tokens: "cat*\x1c" loses its prefix because
  // the star no longer ends the word. The literal before "fish" is split because \x1c would
  // otherwise take the f as another hex digit.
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

}  // namespace
}  // namespace vuqra::fulltext
