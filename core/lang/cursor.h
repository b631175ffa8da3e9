// Cursor: the token walker both query parsers share: keyword and symbol tests, names and dotted
// paths, counts, the end-of-statement check, positioned errors and the operand grammar (literals,
// typed TIMESTAMP/UUID literals, parameters, lists and maps).
// Thread-safety: belongs to one parse on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lang/lexer.h"
#include "core/lang/operand.h"
#include "core/result.h"

namespace vuqra::lang {

// True when `a` and `b` are equal ignoring ASCII case.
bool ascii_iequals(std::string_view a, std::string_view b);

struct Cursor {
  std::vector<Token> tokens;
  std::string_view src;  // the statement text, for error positions; must outlive the cursor
  size_t pos = 0;        // index of the current token; tokens.size() at the end
  // The 0-based position the next bare '?' receives; numbered parameters leave it alone.
  uint64_t next_positional = 0;

  Cursor(std::vector<Token> toks, std::string_view text) : tokens(std::move(toks)), src(text) {}

  // A cursor over `text` lexed in SQL (`graph_mode` false) or graph mode.
  static Result<Cursor> over(std::string_view text, bool graph_mode);

  bool at_end() const { return pos >= tokens.size(); }
  // The token `ahead` places after the current one, or nullptr past the end.
  const Token* peek(size_t ahead = 0) const {
    return pos + ahead < tokens.size() ? &tokens[pos + ahead] : nullptr;
  }

  // InvalidQuery with the position of the current token, or "(at end of input)".
  VuqError err(std::string_view message) const;

  // The current token's kind and value, moving past it; nothing at the end.
  std::optional<Tok> next();

  // Keywords: bare words only, ASCII case ignored.
  bool is_kw(std::string_view word) const;
  bool eat_kw(std::string_view word);
  Status expect_kw(std::string_view word);  // "expected {word}"
  bool is_sym(std::string_view text) const;
  bool eat_sym(std::string_view text);
  Status expect_sym(std::string_view text);  // "expected '{text}'"

  // A bare word not in `reserved` (ASCII case ignored), or any quoted name, as written.
  Result<std::string> ident(std::string_view what, std::span<const std::string_view> reserved);
  // ident('.' (word | quoted name | integer))*, joined with full stops.
  Result<std::string> path(std::string_view what, std::span<const std::string_view> reserved);
  // An integer literal (never negative: a minus is a symbol of its own).
  Result<uint64_t> usize_lit(std::string_view what);
  // Skips trailing ';' and fails if anything else follows.
  Status finish();

  // True when the current token can start an operand.
  bool at_operand() const;
  Result<Operand> operand();

 private:
  Result<Operand> operand_at(size_t depth);
  Result<Operand> typed_literal(std::string_view word);
  Result<Operand> negative_number();
  Result<Operand> list(size_t depth);
  Result<Operand> map(size_t depth);
};

}  // namespace vuqra::lang
