/*
 * Turns a statement into tokens once, then reads them through one shared index, pos. The is_ calls
 * look without moving, the eat_ calls move only on a match, and the expect_ calls turn a mismatch
 * into an error. err() reports at the token pos stands on, so where pos is left decides which
 * place the user is shown. operand() parses a value by recursion: operand_at picks the form from
 * the first token, and list and map call it again one level deeper.
 */
#include "core/lang/cursor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/lang/time.h"

namespace vuqra::lang {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view kNoValue = "expected a value (literal or parameter)";
constexpr std::string_view kNoField = "expected a field name or index after '.'";

}  // namespace

// The size test comes first because std::equal reads as many bytes of b as a has. Only A to Z
// fold; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

Result<Cursor> Cursor::over(std::string_view text, bool graph_mode) {
  VUQ_ASSIGN_OR_RETURN(std::vector<Token> toks, tokenize(text, graph_mode));
  return Cursor(std::move(toks), text);
}

VuqError Cursor::err(std::string_view message) const {
  if (at_end()) return err_at_end(message);
  return err_at(src, tokens[pos].pos, message);
}

// Hands out a copy of the token, so it stays usable once pos moves. At the end pos stays put,
// which callers that step back must allow for.
std::optional<Tok> Cursor::next() {
  if (at_end()) return std::nullopt;
  return tokens[pos++].tok;
}

bool Cursor::is_kw(std::string_view word) const {
  const Token* t = peek();
  const auto* id = t == nullptr ? nullptr : std::get_if<tok::Ident>(&t->tok);
  return id != nullptr && ascii_iequals(id->text, word);
}

bool Cursor::eat_kw(std::string_view word) {
  if (!is_kw(word)) return false;
  ++pos;
  return true;
}

Status Cursor::expect_kw(std::string_view word) {
  if (eat_kw(word)) return ok_status();
  return err(fmt::format("expected {}", word));
}

bool Cursor::is_sym(std::string_view text) const {
  const Token* t = peek();
  const auto* sym = t == nullptr ? nullptr : std::get_if<tok::Sym>(&t->tok);
  return sym != nullptr && sym->text == text;
}

bool Cursor::eat_sym(std::string_view text) {
  if (!is_sym(text)) return false;
  ++pos;
  return true;
}

Status Cursor::expect_sym(std::string_view text) {
  if (eat_sym(text)) return ok_status();
  return err(fmt::format("expected '{}'", text));
}

Result<std::string> Cursor::ident(std::string_view what,
                                  std::span<const std::string_view> reserved) {
  if (const Token* t = peek()) {
    if (const auto* id = std::get_if<tok::Ident>(&t->tok)) {
      // Reserved words are refused only when unquoted; the quoted branch below takes the same word
      // as a name.
      const bool is_reserved = std::any_of(reserved.begin(), reserved.end(), [&](auto word) {
        return ascii_iequals(id->text, word);
      });
      if (!is_reserved) {
        ++pos;
        return id->text;
      }
    } else if (const auto* quoted = std::get_if<tok::QuotedIdent>(&t->tok)) {
      ++pos;
      return quoted->text;
    }
  }
  return err(fmt::format("expected {}", what));
}

Result<std::string> Cursor::path(std::string_view what,
                                 std::span<const std::string_view> reserved) {
  VUQ_ASSIGN_OR_RETURN(std::string out, ident(what, reserved));
  // Only the first segment is checked against reserved. An integer segment is written in decimal,
  // so the tokens a . 0 . b give "a.0.b".
  while (eat_sym(".")) {
    const std::optional<Tok> t = next();
    if (!t) return err(kNoField);
    out += '.';
    if (const auto* id = std::get_if<tok::Ident>(&*t)) {
      out += id->text;
    } else if (const auto* quoted = std::get_if<tok::QuotedIdent>(&*t)) {
      out += quoted->text;
    } else if (const auto* n = std::get_if<tok::Int>(&*t)) {
      out += std::to_string(n->value);
    } else {
      return err(kNoField);  // at the token after the offending one
    }
  }
  return out;
}

Result<uint64_t> Cursor::usize_lit(std::string_view what) {
  const std::optional<Tok> t = next();
  if (t) {
    const auto* n = std::get_if<tok::Int>(&*t);
    // The tokenizer delivers 9223372036854775808 as the least Int, already negated, so the sign
    // test refuses it. A written minus is a token of its own and fails as a non-Int.
    if (n != nullptr && n->value >= 0) return static_cast<uint64_t>(n->value);
  }
  // Back to the refused token, or to the last one when the input ended; the guard stops pos
  // wrapping below 0 when there are no tokens.
  if (pos > 0) --pos;
  return err(fmt::format("expected {} (a non-negative integer)", what));
}

Status Cursor::finish() {
  while (eat_sym(";")) {
  }
  if (at_end()) return ok_status();
  return err("unexpected input after the end of the statement");
}

// Answers from one token without moving: true means operand() has a form that starts this way, not
// that it will succeed, as "-" still needs a number. The word list must match the words operand_at
// accepts.
bool Cursor::at_operand() const {
  const Token* t = peek();
  if (t == nullptr) return false;
  if (const auto* id = std::get_if<tok::Ident>(&t->tok)) {
    for (std::string_view word : {"null", "true", "false", "timestamp", "uuid"}) {
      if (ascii_iequals(id->text, word)) return true;
    }
    return false;
  }
  if (std::holds_alternative<tok::Sym>(t->tok)) return is_sym("-") || is_sym("[") || is_sym("{");
  return !std::holds_alternative<tok::QuotedIdent>(t->tok);
}

Result<Operand> Cursor::operand() { return operand_at(1); }

// `depth` is the nesting depth of the value this operand becomes (1 at the top), bounded so that
// neither parsing nor binding can recurse without limit.
Result<Operand> Cursor::operand_at(size_t depth) {
  const Token* t = peek();
  if (t == nullptr) return err(kNoValue);
  // In [[1]] the outer list has depth 1, the inner 2 and the number 3, so scalars count as a level
  // too. An empty list at the limit still parses, since no item is asked for.
  if (depth > kMaxValueDepth) {
    return err(fmt::format("value nests deeper than {} levels", kMaxValueDepth));
  }
  const Tok& tk = t->tok;
  if (const auto* n = std::get_if<tok::Int>(&tk)) {
    ++pos;
    return Operand::lit(n->value);
  }
  if (const auto* f = std::get_if<tok::Float>(&tk)) {
    ++pos;
    return Operand::lit(f->value);
  }
  if (const auto* s = std::get_if<tok::Str>(&tk)) {
    ++pos;
    return Operand::lit(s->text);
  }
  if (const auto* b = std::get_if<tok::Bytes>(&tk)) {
    ++pos;
    return Operand::lit(Bytes{b->data});
  }
  if (std::holds_alternative<tok::Param>(tk)) {
    ++pos;
    return Operand::positional(next_positional++);
  }
  if (const auto* n = std::get_if<tok::ParamN>(&tk)) {
    ++pos;
    // Written from 1, stored from 0: an n of 1 gives index 0. next_positional is not touched, so
    // the next unnumbered placeholder counts on as if this one were absent.
    return Operand::positional(n->n - 1);
  }
  if (const auto* named = std::get_if<tok::Named>(&tk)) {
    ++pos;
    return Operand::named(named->name);
  }
  if (const auto* id = std::get_if<tok::Ident>(&tk)) {
    if (ascii_iequals(id->text, "null")) {
      ++pos;
      return Operand::lit(PropValue());
    }
    if (ascii_iequals(id->text, "true") || ascii_iequals(id->text, "false")) {
      const bool value = ascii_iequals(id->text, "true");
      ++pos;
      return Operand::lit(value);
    }
    if (ascii_iequals(id->text, "timestamp") || ascii_iequals(id->text, "uuid")) {
      return typed_literal(id->text);
    }
    return err(kNoValue);
  }
  if (is_sym("-")) return negative_number();
  if (is_sym("[")) return list(depth);
  if (is_sym("{")) return map(depth);
  return err(kNoValue);
}

Result<Operand> Cursor::typed_literal(std::string_view word) {
  const bool is_timestamp = ascii_iequals(word, "timestamp");
  const std::string_view upper = is_timestamp ? "TIMESTAMP" : "UUID";
  // From here pos stays on the token after the word until its text has parsed, so both errors
  // below point there.
  ++pos;
  const Token* t = peek();
  const auto* s = t == nullptr ? nullptr : std::get_if<tok::Str>(&t->tok);
  if (s == nullptr) return err(fmt::format("expected a quoted {} after {}", upper, word));
  std::optional<PropValue> value = is_timestamp ? parse_timestamp(s->text) : parse_uuid(s->text);
  if (!value) return err(fmt::format("invalid {} literal '{}'", upper, s->text));
  ++pos;
  return Operand::lit(std::move(*value));
}

Result<Operand> Cursor::negative_number() {
  ++pos;
  const std::optional<Tok> t = next();
  if (t) {
    if (const auto* n = std::get_if<tok::Int>(&*t)) {
      // The least Int comes already negated: its magnitude has no Int of its own.
      if (n->value == std::numeric_limits<int64_t>::min()) return Operand::lit(n->value);
      // 5 becomes -5; with the least Int handled above, the negation cannot overflow.
      return Operand::lit(-n->value);
    }
    if (const auto* f = std::get_if<tok::Float>(&*t)) return Operand::lit(-f->value);
  }
  --pos;  // back to the offending token, or to the minus when the input ended after it
  return err("expected a number after '-'");
}

Result<Operand> Cursor::list(size_t depth) {
  ++pos;
  operand::List out;
  if (eat_sym("]")) return Operand{std::move(out)};
  while (true) {
    // A comma commits to another item, so [1,] fails here, at the closing bracket.
    VUQ_ASSIGN_OR_RETURN(Operand item, operand_at(depth + 1));
    out.items.push_back(std::move(item));
    if (eat_sym("]")) return Operand{std::move(out)};
    if (!eat_sym(",")) return err("expected ','");
  }
}

Result<Operand> Cursor::map(size_t depth) {
  ++pos;
  operand::Map out;
  if (eat_sym("}")) return Operand{std::move(out)};
  while (true) {
    const std::optional<Tok> t = next();
    std::string key;
    // Words that are literals as values are plain names as keys: {true: 1} has the key "true".
    if (const auto* id = t ? std::get_if<tok::Ident>(&*t) : nullptr) {
      key = id->text;
    } else if (const auto* quoted = t ? std::get_if<tok::QuotedIdent>(&*t) : nullptr) {
      key = quoted->text;
    } else if (const auto* s = t ? std::get_if<tok::Str>(&*t) : nullptr) {
      key = s->text;
    } else {
      --pos;  // the offending token, or the last one ('{' or ',') when the input ended
      return err("expected a map key");
    }
    VUQ_TRY(expect_sym(":"));
    VUQ_ASSIGN_OR_RETURN(Operand value, operand_at(depth + 1));
    // A repeated key is added as a further entry, not merged.
    out.entries.emplace_back(std::move(key), std::move(value));
    if (eat_sym("}")) return Operand{std::move(out)};
    if (!eat_sym(",")) return err("expected ','");
  }
}

}  // namespace vuqra::lang
