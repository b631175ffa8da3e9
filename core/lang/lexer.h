// The lexer both query languages share: statement text to positioned tokens, and the positioned
// error form ("... (at line L, column C)") of the whole front end. It knows no keywords.
// Thread-safety: pure functions; tokens are value types that own their texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace vuqra::lang {

// The kinds of token; their order in `Tok` is fixed.
namespace tok {

struct Ident {  // a bare word, keywords included, as written
  std::string text;
  friend bool operator==(const Ident&, const Ident&) = default;
};
struct QuotedIdent {  // a name in double quotes or backquotes, quotes removed, pairs undoubled
  std::string text;
  friend bool operator==(const QuotedIdent&, const QuotedIdent&) = default;
};
// Never negative (a minus sign is a `Sym` of its own), but for 2^63 right after a minus sign or
// "<-", which is held as the least Int: the value the minus makes of it.
struct Int {
  int64_t value = 0;
  friend bool operator==(const Int&, const Int&) = default;
};
struct Float {
  double value = 0;
  friend bool operator==(const Float&, const Float&) = default;
};
struct Str {  // a text in single quotes
  std::string text;
  friend bool operator==(const Str&, const Str&) = default;
};
struct Bytes {       // x'..' hex literal
  std::string data;  // raw bytes
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
struct Param {  // a bare question mark
  friend bool operator==(const Param&, const Param&) = default;
};
struct ParamN {  // ?N or $N, N >= 1 as written
  uint64_t n = 0;
  friend bool operator==(const ParamN&, const ParamN&) = default;
};
struct Named {  // $name, or :name in SQL; the name without its sigil
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};
struct Sym {  // punctuation; `text` views one of the lexer's static symbol texts
  std::string_view text;
  friend bool operator==(const Sym&, const Sym&) = default;
};

}  // namespace tok

using Tok = std::variant<tok::Ident, tok::QuotedIdent, tok::Int, tok::Float, tok::Str, tok::Bytes,
                         tok::Param, tok::ParamN, tok::Named, tok::Sym>;

struct Token {
  Tok tok;
  // Byte offset of the token's first byte: the x of a hex literal, the sigil of a parameter, the
  // opening quote of a quoted text.
  size_t pos = 0;
  friend bool operator==(const Token&, const Token&) = default;
};

// Splits one statement (`graph_mode` false: SQL) or graph query (true) into tokens. The mode
// picks the line-comment form ("--" or "//") and whether ":name" is a named parameter (SQL only).
// Only whitespace and comments give an empty sequence. The first error ends the call.
Result<std::vector<Token>> tokenize(std::string_view text, bool graph_mode);

struct Quoted {
  std::string content;  // doubled quote characters undoubled
  size_t end = 0;       // byte offset just after the closing quote
};

// Reads the quoted text whose opening `quote` stands at byte `open`. A doubled quote stands for
// one; there are no backslash escapes.
Result<Quoted> read_quoted(std::string_view text, size_t open, char quote);

// InvalidQuery "{message} (at line {}, column {})" for byte `offset` of `text` (clamped to its
// end): lines count line feeds, columns count characters since the last line feed, both from 1.
VuqError err_at(std::string_view text, size_t offset, std::string_view message);

// InvalidQuery "{message} (at end of input)", for an error where the tokens ran out.
VuqError err_at_end(std::string_view message);

}  // namespace vuqra::lang
