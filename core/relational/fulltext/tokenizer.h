// The one tokenizer of full-text indexing and querying: runs of alphanumeric characters,
// lower-cased with the full Unicode mapping (final sigma decided within the run). No
// normalisation, no accent folding, no stop words, no length limit.
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vuqra::fulltext {

// 'a'-'z', 'A'-'Z', '0'-'9', and above U+007F a character with the Alphabetic property or a
// numeric general category (Nd, Nl, No). Everything else separates tokens.
bool is_token_char(char32_t cp);

// The text's tokens in text order, duplicates kept. Bytes that are not valid UTF-8 separate like
// any other non-alphanumeric character, so a token is always valid UTF-8 and never holds 0x00.
std::vector<std::string> tokenize(std::string_view text);

namespace detail {

// Per ASCII byte: 0 separates, 1 is a token character kept as it is, 2 an upper-case letter.
inline constexpr std::array<uint8_t, 128> kAsciiTokenClass = [] {
  std::array<uint8_t, 128> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = 1;
  for (int c = '0'; c <= '9'; ++c) classes[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = 2;
  return classes;
}();

inline bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace detail

// Calls visit(std::string_view token) for each token tokenize(text) gives, in the same order; a
// view lives until visit returns. ASCII text is split and lower-cased in place of building a
// string per token (the bulk of index builds); any other text goes through tokenize.
template <typename Visit>
void for_each_token(std::string_view text, Visit&& visit) {
  if (!detail::is_ascii(text)) {
    for (const std::string& token : tokenize(text)) visit(std::string_view(token));
    return;
  }
  std::string lowered;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (detail::kAsciiTokenClass[static_cast<unsigned char>(text[i])] == 0) {
      ++i;
      continue;
    }
    const size_t start = i;
    uint8_t seen = 0;
    for (uint8_t c;
         i < n && (c = detail::kAsciiTokenClass[static_cast<unsigned char>(text[i])]) != 0; ++i) {
      seen |= c;
    }
    const std::string_view token = text.substr(start, i - start);
    if ((seen & 2) == 0) {
      visit(token);
      continue;
    }
    lowered.assign(token);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    visit(std::string_view(lowered));
  }
}

}  // namespace vuqra::fulltext
