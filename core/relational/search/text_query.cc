/*
 * Splits a query at Unicode white space, then tokenizes each word with the index's tokenizer, so
 * query and stored terms are cut alike. Stars ending a word make its last token a prefix.
 */
#include "core/relational/search/text_query.h"

#include <algorithm>
#include <cstddef>

#include "core/relational/search/tokenizer.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace vuqra::fulltext {
namespace {

constexpr char kPrefixMark = '*';

void add_word(std::string_view word, std::vector<QueryTerm>& terms) {
  // For "foo**" kept is 2 while the last index is 4, so the word is a prefix; a word of stars
  // alone gives npos and yields no tokens.
  const size_t kept = word.find_last_not_of(kPrefixMark);
  const bool prefix = kept != word.size() - 1;
  std::vector<std::string> tokens =
      tokenize(kept == std::string_view::npos ? std::string_view() : word.substr(0, kept + 1));
  for (size_t i = 0; i < tokens.size(); ++i) {
    QueryTerm term{std::move(tokens[i]), prefix && i + 1 == tokens.size()};
    // Equality covers the prefix flag, so cat and cat* both stay.
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) {
      terms.push_back(std::move(term));
    }
  }
}

}  // namespace

std::vector<QueryTerm> parse_text_query(std::string_view query) {
  // Words are found on code points, then handed on as the UTF-8 bytes they came from.
  std::vector<QueryTerm> terms;
  std::string word;
  for (char32_t cp : decode_utf8(query)) {
    if (unicode::is_white_space(cp)) {
      if (!word.empty()) add_word(word, terms);
      word.clear();
    } else {
      append_utf8(word, cp);
    }
  }
  if (!word.empty()) add_word(word, terms);
  return terms;
}

}  // namespace vuqra::fulltext
