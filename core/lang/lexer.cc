#include "core/lang/lexer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "core/unicode.h"
#include "core/utf8.h"

namespace vuqra::lang {
namespace {

// Searched in order: every two-character symbol precedes the one-character ones, so the longer
// symbol wins.
constexpr std::string_view kSymbols[] = {"->", "<-", "==", "!=", "<>", "<=", ">=", "(",
                                         ")",  "[",  "]",  "{",  "}",  ",",  ".",  ";",
                                         "*",  "=",  "<",  ">",  "-",  "|"};
// Not in the table: a colon that starts no named parameter.
constexpr std::string_view kColon = ":";

// A decimal exponent beyond this is out of every float's range already; parsing saturates here so
// an exponent of any length cannot overflow.
constexpr int64_t kExponentCap = int64_t{1} << 40;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool starts_name(char c) { return is_letter(c) || c == '_'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

uint8_t hex_value(char c) {
  if (is_digit(c)) return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(c - 'A' + 10);
}

// The byte length of the identifier character at `p`, 0 when the character there is none.
size_t ident_char_len(std::string_view text, size_t p) {
  const char c = text[p];
  if (static_cast<unsigned char>(c) < 0x80) return (starts_name(c) || is_digit(c)) ? 1 : 0;
  const Utf8Char ch = decode_utf8_char(text, p);
  return (unicode::is_alphabetic(ch.cp) || unicode::is_numeric(ch.cp)) ? ch.len : 0;
}

size_t skip_ident_chars(std::string_view text, size_t p) {
  while (p < text.size()) {
    const size_t len = ident_char_len(text, p);
    if (len == 0) break;
    p += len;
  }
  return p;
}

size_t skip_digits(std::string_view text, size_t p) {
  while (p < text.size() && is_digit(text[p])) ++p;
  return p;
}

// The value of a float literal out of the double range: infinity when it is too large, zero when
// too small. `place` is one more than the decimal power of the first non-zero mantissa digit.
double out_of_range_float(std::string_view int_digits, std::string_view frac_digits,
                          int64_t exponent) {
  int64_t place = 0;
  if (const size_t i = int_digits.find_first_not_of('0'); i != std::string_view::npos) {
    place = static_cast<int64_t>(int_digits.size() - i);
  } else if (const size_t j = frac_digits.find_first_not_of('0'); j != std::string_view::npos) {
    place = -static_cast<int64_t>(j);
  } else {
    return 0.0;
  }
  return place + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

class Lexer {
 public:
  Lexer(std::string_view text, bool graph_mode) : text_(text), graph_mode_(graph_mode) {}

  Result<std::vector<Token>> run() {
    std::vector<Token> tokens;
    while (true) {
      VUQ_TRY(skip_space_and_comments());
      if (p_ == text_.size()) return tokens;
      const size_t start = p_;
      // "<-" ends in a minus too: x<-9223372036854775808 compares x with the least Int (in a
      // pattern no number follows the arrow).
      after_minus_ = !tokens.empty() && (tokens.back().tok == Tok{tok::Sym{"-"}} ||
                                         tokens.back().tok == Tok{tok::Sym{"<-"}});
      VUQ_ASSIGN_OR_RETURN(Tok tok, next_token());
      tokens.push_back(Token{std::move(tok), start});
    }
  }

 private:
  size_t remaining() const { return text_.size() - p_; }
  // The byte i places after p_, or NUL beyond the end: every look-ahead test is false for NUL.
  char peek(size_t i) const { return p_ + i < text_.size() ? text_[p_ + i] : '\0'; }

  Status skip_space_and_comments() {
    while (true) {
      while (p_ < text_.size() && is_space(text_[p_])) ++p_;
      if (remaining() < 2) return ok_status();
      const std::string_view pair = text_.substr(p_, 2);
      if (pair == (graph_mode_ ? "//" : "--")) {
        const size_t lf = text_.find('\n', p_ + 2);
        p_ = lf == std::string_view::npos ? text_.size() : lf;
      } else if (pair == "/*") {
        const size_t close = text_.find("*/", p_ + 2);
        if (close == std::string_view::npos) return err_at(text_, p_, "unterminated comment");
        p_ = close + 2;
      } else {
        return ok_status();
      }
    }
  }

  Result<Tok> next_token() {
    const char c = text_[p_];
    if ((c == 'x' || c == 'X') && peek(1) == '\'') return hex_literal();
    if (starts_name(c) || static_cast<unsigned char>(c) >= 0x80) return bare_word();
    if (is_digit(c)) return number();
    switch (c) {
      case '"':
      case '`': {
        VUQ_ASSIGN_OR_RETURN(std::string content, quoted(c));
        return Tok{tok::QuotedIdent{std::move(content)}};
      }
      case '\'': {
        VUQ_ASSIGN_OR_RETURN(std::string content, quoted(c));
        return Tok{tok::Str{std::move(content)}};
      }
      case '$':
        if (starts_name(peek(1))) return named();
        return numbered_param();
      case '?':
        return numbered_param();
      case ':':
        if (!graph_mode_ && starts_name(peek(1))) return named();
        ++p_;
        return Tok{tok::Sym{kColon}};
      default:
        break;
    }
    for (const std::string_view sym : kSymbols) {
      if (text_.substr(p_).starts_with(sym)) {
        p_ += sym.size();
        return Tok{tok::Sym{sym}};
      }
    }
    return unexpected_char();
  }

  // No token starts at p_. An ill-formed UTF-8 sequence is shown as U+FFFD so that the message
  // stays valid text.
  VuqError unexpected_char() const {
    const Utf8Char ch = decode_utf8_char(text_, p_);
    std::string shown;
    append_utf8(shown, ch.cp);
    return err_at(text_, p_, fmt::format("unexpected character '{}'", shown));
  }

  Result<Tok> bare_word() {
    const size_t end = skip_ident_chars(text_, p_);
    if (end == p_) return unexpected_char();
    std::string word(text_.substr(p_, end - p_));
    p_ = end;
    return Tok{tok::Ident{std::move(word)}};
  }

  Result<std::string> quoted(char quote) {
    VUQ_ASSIGN_OR_RETURN(Quoted q, read_quoted(text_, p_, quote));
    p_ = q.end;
    return std::move(q.content);
  }

  Result<Tok> hex_literal() {
    const size_t x = p_;
    VUQ_ASSIGN_OR_RETURN(Quoted q, read_quoted(text_, x + 1, '\''));
    const std::string& hex = q.content;
    if (hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), is_hex)) {
      return err_at(text_, x, "invalid hex in x'...' literal");
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>((hex_value(hex[i]) << 4) | hex_value(hex[i + 1])));
    }
    p_ = q.end;
    return Tok{tok::Bytes{std::move(bytes)}};
  }

  // $name, or :name in SQL: p_ is at the sigil, an ASCII letter or underscore follows.
  Result<Tok> named() {
    const size_t end = skip_ident_chars(text_, p_ + 1);
    std::string name(text_.substr(p_ + 1, end - p_ - 1));
    p_ = end;
    return Tok{tok::Named{std::move(name)}};
  }

  // ?, ?N or $N: p_ is at the sigil.
  Result<Tok> numbered_param() {
    const size_t sigil = p_;
    const size_t first = sigil + 1;
    const size_t end = skip_digits(text_, first);
    if (end == first) {
      if (text_[sigil] == '$') {
        return err_at(text_, sigil, "expected a parameter number after '$'");
      }
      p_ = first;
      return Tok{tok::Param{}};
    }
    uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(text_.data() + first, text_.data() + end, n);
    if (ec == std::errc::result_out_of_range) {
      return err_at(text_, sigil, "parameter number out of range");
    }
    if (n == 0) return err_at(text_, sigil, "parameters are numbered from 1");
    p_ = end;
    return Tok{tok::ParamN{n}};
  }

  Result<Tok> number() {
    const size_t start = p_;
    const size_t int_end = skip_digits(text_, start);
    size_t end = int_end;
    size_t frac_end = int_end;
    if (end + 1 < text_.size() && text_[end] == '.' && is_digit(text_[end + 1])) {
      frac_end = skip_digits(text_, end + 1);
      end = frac_end;
    }
    size_t exp_start = end;  // first digit of the exponent, when there is one
    if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      size_t d = end + 1;
      if (d < text_.size() && (text_[d] == '+' || text_[d] == '-')) ++d;
      if (d < text_.size() && is_digit(text_[d])) {
        exp_start = d;
        end = skip_digits(text_, d);
      }
    }
    const std::string_view digits = text_.substr(start, end - start);
    p_ = end;
    if (end == int_end) {
      int64_t value = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec == std::errc::result_out_of_range) {
        // Negated, 2^63 is the least Int; the minus is a token of its own, so only the lexer
        // sees the two together.
        if (after_minus_ && without_leading_zeros(digits) == kLeastIntMagnitude) {
          return Tok{tok::Int{std::numeric_limits<int64_t>::min()}};
        }
        return err_at(text_, start, fmt::format("integer {} is out of range", digits));
      }
      return Tok{tok::Int{value}};
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
      const std::string_view int_digits = text_.substr(start, int_end - start);
      const std::string_view frac_digits =
          frac_end > int_end ? text_.substr(int_end + 1, frac_end - int_end - 1) : "";
      value = out_of_range_float(int_digits, frac_digits, exponent_of(exp_start, end));
    }
    return Tok{tok::Float{value}};
  }

  // The signed exponent whose digits span [first, end) (none when first == end), saturated.
  int64_t exponent_of(size_t first, size_t end) const {
    int64_t e = 0;
    for (size_t i = first; i < end; ++i) e = std::min(kExponentCap, e * 10 + (text_[i] - '0'));
    return text_[first - 1] == '-' ? -e : e;
  }

  static std::string_view without_leading_zeros(std::string_view digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  }

  // The digits of 2^63, the magnitude of the least Int.
  static constexpr std::string_view kLeastIntMagnitude = "9223372036854775808";

  std::string_view text_;
  bool graph_mode_;
  size_t p_ = 0;
  bool after_minus_ = false;  // the token before the one being read is "-" or "<-"
};

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view text, bool graph_mode) {
  return Lexer(text, graph_mode).run();
}

Result<Quoted> read_quoted(std::string_view text, size_t open, char quote) {
  std::string content;
  size_t p = open + 1;
  while (true) {
    const size_t q = text.find(quote, p);
    if (q == std::string_view::npos) return err_at(text, open, "unterminated quoted text");
    content.append(text.substr(p, q - p));
    if (q + 1 < text.size() && text[q + 1] == quote) {
      content.push_back(quote);
      p = q + 2;
    } else {
      return Quoted{std::move(content), q + 1};
    }
  }
}

VuqError err_at(std::string_view text, size_t offset, std::string_view message) {
  const size_t q = std::min(offset, text.size());
  const std::string_view before = text.substr(0, q);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t lf = before.rfind('\n');
  size_t column = 1;
  for (size_t i = lf == std::string_view::npos ? 0 : lf + 1; i < q;
       i += decode_utf8_char(text, i).len) {
    ++column;
  }
  return VuqError::invalid_query(fmt::format("{} (at line {}, column {})", message, line, column));
}

VuqError err_at_end(std::string_view message) {
  return VuqError::invalid_query(fmt::format("{} (at end of input)", message));
}

}  // namespace vuqra::lang
