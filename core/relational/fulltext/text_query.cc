#include "core/relational/fulltext/text_query.h"

#include <algorithm>
#include <cstddef>

#include "core/relational/fulltext/tokenizer.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace vuqra::fulltext {
namespace {

constexpr char kPrefixMark = '*';
constexpr unsigned char kLastAscii = 0x7F;

void add_word(std::string_view word, std::vector<QueryTerm>& terms) {
  const size_t kept = word.find_last_not_of(kPrefixMark);
  const bool prefix = kept != word.size() - 1;
  std::vector<std::string> tokens =
      tokenize(kept == std::string_view::npos ? std::string_view() : word.substr(0, kept + 1));
  for (size_t i = 0; i < tokens.size(); ++i) {
    QueryTerm term{std::move(tokens[i]), prefix && i + 1 == tokens.size()};
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) {
      terms.push_back(std::move(term));
    }
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= kLastAscii; });
}

// The ASCII characters with the White_Space property: TAB to CR, and SPACE.
bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What tokenize keeps of ASCII text: letters and digits.
bool is_ascii_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// add_word for an ASCII word: its tokens are lower-cased in place of building a code-point copy
// and a token list, so a one-word query allocates its term list and nothing else.
void add_ascii_word(std::string_view word, std::vector<QueryTerm>& terms) {
  const size_t kept = word.find_last_not_of(kPrefixMark);
  if (kept == std::string_view::npos) return;
  const bool prefix = kept != word.size() - 1;
  word = word.substr(0, kept + 1);
  size_t i = 0;
  while (i < word.size()) {
    if (!is_ascii_token_char(word[i])) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < word.size() && is_ascii_token_char(word[end])) ++end;
    const bool last =
        std::none_of(word.begin() + static_cast<ptrdiff_t>(end), word.end(), is_ascii_token_char);
    QueryTerm term{std::string(word.substr(i, end - i)), prefix && last};
    for (char& c : term.token) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) {
      terms.push_back(std::move(term));
    }
    i = end;
  }
}

}  // namespace

std::vector<QueryTerm> parse_text_query(std::string_view query) {
  std::vector<QueryTerm> terms;
  if (is_ascii(query)) {
    size_t i = 0;
    while (i < query.size()) {
      if (is_ascii_white_space(query[i])) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < query.size() && !is_ascii_white_space(query[end])) ++end;
      add_ascii_word(query.substr(i, end - i), terms);
      i = end;
    }
    return terms;
  }
  // Words are found on code points, then handed on as the UTF-8 bytes they came from.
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
