/*
 * Splits text into lower-cased tokens. tokenize decodes the text to code points, cuts it into
 * maximal runs of token characters and hands each run whole to lower_piece, which lowers it and
 * encodes it back to UTF-8. The run is also the limit of the context that decides the form of a
 * sigma.
 */
#include "core/relational/fulltext/tokenizer.h"

#include <cstddef>

#include "core/unicode.h"
#include "core/utf8.h"

namespace vuqra::fulltext {
namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kLastAscii = 0x7F;

bool is_ascii_alnum(char32_t cp) {
  return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
}

// A capital sigma at `at` is final when a cased letter precedes it and none follows it, within
// the piece; case-ignorable characters in between are skipped. A character that is both cased
// and case-ignorable counts as the cased letter.
bool is_final_sigma(std::u32string_view piece, size_t at) {
  bool preceded = false;
  // The test comes before the decrement, so the walk ends after index 0 and a sigma at the start
  // of the piece has nothing before it.
  for (size_t i = at; i-- > 0;) {
    if (unicode::is_cased(piece[i])) {
      preceded = true;
      break;
    }
    // A character that is neither cased nor ignorable ends the search: in "A1Σ" the digit hides
    // the 'A', so the sigma is not final.
    if (!unicode::is_case_ignorable(piece[i])) break;
  }
  if (!preceded) return false;
  for (size_t i = at + 1; i < piece.size(); ++i) {
    if (unicode::is_cased(piece[i])) return false;
    if (!unicode::is_case_ignorable(piece[i])) break;
  }
  return true;
}

std::string lower_piece(std::u32string_view piece) {
  std::u32string lowered;
  lowered.reserve(piece.size());
  for (size_t i = 0; i < piece.size(); ++i) {
    const char32_t cp = piece[i];
    // Decided on the original piece, not on lowered, whose indexes can shift: U+0130 lowers to two
    // code points.
    if (cp == kCapitalSigma) {
      lowered.push_back(is_final_sigma(piece, i) ? kFinalSigma : kSmallSigma);
    } else if (cp <= kLastAscii) {
      lowered.push_back(cp >= U'A' && cp <= U'Z' ? cp + (U'a' - U'A') : cp);
    } else {
      unicode::append_lower(cp, lowered);
    }
  }
  std::string out;
  // Only a lower bound, as a code point above U+007F takes more than one byte.
  out.reserve(lowered.size());
  for (char32_t cp : lowered) append_utf8(out, cp);
  return out;
}

}  // namespace

bool is_token_char(char32_t cp) {
  // ASCII is settled by ranges alone, without a property lookup.
  if (cp <= kLastAscii) return is_ascii_alnum(cp);
  return unicode::is_alphabetic(cp) || unicode::is_numeric(cp);
}

std::vector<std::string> tokenize(std::string_view text) {
  const std::u32string cps = decode_utf8(text);
  const std::u32string_view all(cps);
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < all.size()) {
    if (!is_token_char(all[i])) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < all.size() && is_token_char(all[end])) ++end;
    tokens.push_back(lower_piece(all.substr(i, end - i)));
    i = end;
  }
  return tokens;
}

}  // namespace vuqra::fulltext
