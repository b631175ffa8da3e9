/*
 * Pins down the lexer's exact output: tables of short inputs go through tokenize, and the
 * resulting tokens with their byte offsets, or the full error message, are compared with the
 * expected ones. Each row names the mode it holds for, and check_tokens and check_errors run it
 * once per mode, so a row for both also states that SQL and graph text are read alike there.
 * read_quoted, err_at and err_at_end are also called directly. PrintTo stands beside Token's
 * namespace members, outside the unnamed namespace, because GoogleTest finds it by
 * argument-dependent lookup when it prints a mismatch. The tests share no mutable state, so their
 * order does not matter.
 */
#include "core/lang/lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/overloaded.h"

namespace vuqra::lang {

// Readable token lists in failure output.
void PrintTo(const Token& t, std::ostream* os) {
  *os << std::visit(
             Overloaded{
                 [](const tok::Ident& v) { return "Ident(" + v.text + ")"; },
                 [](const tok::QuotedIdent& v) { return "QuotedIdent(" + v.text + ")"; },
                 [](const tok::Int& v) { return "Int(" + std::to_string(v.value) + ")"; },
                 [](const tok::Float& v) { return "Float(" + std::to_string(v.value) + ")"; },
                 [](const tok::Str& v) { return "Str(" + v.text + ")"; },
                 [](const tok::Bytes& v) { return "Bytes(" + std::to_string(v.data.size()) + ")"; },
                 [](const tok::Param&) { return std::string("Param"); },
                 [](const tok::ParamN& v) { return "ParamN(" + std::to_string(v.n) + ")"; },
                 [](const tok::Named& v) { return "Named(" + v.name + ")"; },
                 [](const tok::Sym& v) { return "Sym(" + std::string(v.text) + ")"; },
             },
             t.tok)
      << "@" << t.pos;
}

namespace {

// Expected for literals too large for a double. Infinity equals itself, so the defaulted token
// comparison works on it, as it would not on NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The modes a row is run in. kBoth means two runs against one expectation; a row whose tokens
// differ by mode has to be written twice, once as kSql and once as kGraph.
enum class Mode { kSql, kGraph, kBoth };

// Shorthands for the expected tokens. `pos` is a byte offset into the row's text, not a character
// column, so it moves by more than one past a non-ASCII character.
Token ident(std::string s, size_t pos) { return {tok::Ident{std::move(s)}, pos}; }
Token quoted(std::string s, size_t pos) { return {tok::QuotedIdent{std::move(s)}, pos}; }
Token int_(int64_t v, size_t pos) { return {tok::Int{v}, pos}; }
// Token equality compares doubles exactly, with no tolerance: the lexer must produce the same
// double as the C++ literal in the row.
Token float_(double v, size_t pos) { return {tok::Float{v}, pos}; }
Token str(std::string s, size_t pos) { return {tok::Str{std::move(s)}, pos}; }
Token bytes(std::string b, size_t pos) { return {tok::Bytes{std::move(b)}, pos}; }
Token param(size_t pos) { return {tok::Param{}, pos}; }
Token param_n(uint64_t n, size_t pos) { return {tok::ParamN{n}, pos}; }
Token named(std::string s, size_t pos) { return {tok::Named{std::move(s)}, pos}; }
// The token keeps a view of `s` and no copy, so the argument must outlive it; the rows pass string
// literals, which live for the whole program. Equality compares the characters, so the view need
// not point into the lexer's own table.
Token sym(std::string_view s, size_t pos) { return {tok::Sym{s}, pos}; }

// Turns a row's mode into the values for tokenize's `graph_mode` argument: false for SQL, true for
// graph queries.
std::vector<bool> graph_modes(Mode mode) {
  switch (mode) {
    case Mode::kSql:
      return {false};
    case Mode::kGraph:
      return {true};
    case Mode::kBoth:
      break;
  }
  // Reached for kBoth by the break above; the return stands after the switch so that control
  // cannot run off the end of the function.
  return {false, true};
}

// One input that must be accepted. `want` is the complete token sequence, so an extra or missing
// token at the end fails as well; an empty list means the text holds nothing but whitespace and
// comments.
struct TokCase {
  std::string text;
  Mode mode;
  std::vector<Token> want;
};

// Runs each row through tokenize in its modes and compares the whole sequence. A wrong sequence is
// recorded and the loop goes on, while an unexpected error ends the helper.
void check_tokens(const std::vector<TokCase>& cases) {
  for (const TokCase& c : cases) {
    for (const bool graph : graph_modes(c.mode)) {
      // The rows share the assertion lines below, so the trace is what tells which text and mode
      // failed.
      SCOPED_TRACE(testing::Message() << (graph ? "graph: " : "sql: ") << c.text);
      const Result<std::vector<Token>> got = tokenize(c.text, graph);
      // Has to be fatal, because the next line dereferences the result, which holds tokens only on
      // success. It returns from this helper alone: the remaining rows of the table are skipped,
      // but the calling test continues with its next table.
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// One input that must be refused. Since the position suffix is part of the comparison, a row also
// fixes which byte the lexer blames, not just that it fails.
struct ErrCase {
  std::string text;
  Mode mode;
  std::string message;  // the whole message, position suffix included
};

// The counterpart of check_tokens for refused input. tokenize ends at its first error and returns
// no tokens, so a row can say nothing about the tokens read before it except through the reported
// position.
void check_errors(const std::vector<ErrCase>& cases) {
  for (const ErrCase& c : cases) {
    for (const bool graph : graph_modes(c.mode)) {
      SCOPED_TRACE(testing::Message() << (graph ? "graph: " : "sql: ") << c.text);
      const Result<std::vector<Token>> got = tokenize(c.text, graph);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), VuqError::Kind::InvalidQuery);
      EXPECT_EQ(got.error().message(), c.message);
    }
  }
}

// Guards the order of the alternatives in Tok, which other tests here would not notice: they
// compare by type and value. The static_assert stops the build when an alternative is added or
// removed, so that the index list below is brought up to date with it.
TEST(LexerTest, VariantOrder) {
  static_assert(std::variant_size_v<Tok> == 10);
  EXPECT_EQ(Tok(tok::Ident{}).index(), 0u);
  EXPECT_EQ(Tok(tok::QuotedIdent{}).index(), 1u);
  EXPECT_EQ(Tok(tok::Int{}).index(), 2u);
  EXPECT_EQ(Tok(tok::Float{}).index(), 3u);
  EXPECT_EQ(Tok(tok::Str{}).index(), 4u);
  EXPECT_EQ(Tok(tok::Bytes{}).index(), 5u);
  EXPECT_EQ(Tok(tok::Param{}).index(), 6u);
  EXPECT_EQ(Tok(tok::ParamN{}).index(), 7u);
  EXPECT_EQ(Tok(tok::Named{}).index(), 8u);
  EXPECT_EQ(Tok(tok::Sym{}).index(), 9u);
}

// The accepted separators are space, tab, line feed, form feed and carriage return. They yield no
// token but still count in offsets: in the last row the line feed and form feed at 4 and 5 put c
// at 6.
TEST(LexerTest, WhitespaceAndEmptyText) {
  check_tokens({
      {"", Mode::kBoth, {}},
      {" \t\n\f\r  \n", Mode::kBoth, {}},
      {" a\tb\n\fc\r", Mode::kBoth, {ident("a", 1), ident("b", 3), ident("c", 6)}},
  });
  // The vertical tab and non-ASCII spaces separate nothing.
  check_errors({
      {"a\vb", Mode::kBoth, "unexpected character '\v' (at line 1, column 2)"},
      {"a\u00A0b", Mode::kBoth, "unexpected character '\u00A0' (at line 1, column 2)"},
      {"\u3000", Mode::kBoth, "unexpected character '\u3000' (at line 1, column 1)"},
  });
}

// Words keep their case and keywords come out as plain Ident tokens. Offsets count UTF-8 bytes:
// "café" takes 5 bytes, so the next word starts at 6, and "Ωmega" takes 6, which puts the one
// after it at 13.
TEST(LexerTest, Words) {
  check_tokens({
      {"select Foo_1 _x _ SeLeCt",
       Mode::kBoth,
       {ident("select", 0), ident("Foo_1", 7), ident("_x", 13), ident("_", 16),
        ident("SeLeCt", 18)}},
      // Non-ASCII letters and numeric characters (Nd, Nl, No) are identifier characters.
      {"café Ωmega 日本 x٣ Ⅻ x½",
       Mode::kBoth,
       {ident("café", 0), ident("Ωmega", 6), ident("日本", 13), ident("x٣", 20), ident("Ⅻ", 24),
        ident("x½", 28)}},
      {"a.b", Mode::kBoth, {ident("a", 0), sym(".", 1), ident("b", 2)}},
      // A bare word may hold digits after its start; a digit starts a number.
      {"t1 1t", Mode::kBoth, {ident("t1", 0), int_(1, 3), ident("t", 4)}},
  });
  // A non-ASCII byte sends the lexer to its word reader, which then finds that the character is
  // neither alphabetic nor numeric. In the second row the word a has already ended there, so the
  // error is at column 2.
  check_errors({
      {"€", Mode::kBoth, "unexpected character '€' (at line 1, column 1)"},
      {"a😀", Mode::kBoth, "unexpected character '😀' (at line 1, column 2)"},
  });
}

// Inside quotes only the opening quote character is special, and only by being doubled. For ''''
// the quote at byte 1 is followed by another, which gives one quote of content, and the one at
// byte 3 closes; six in a row hold two such pairs' worth of content, that is two quotes.
TEST(LexerTest, QuotedTexts) {
  check_tokens({
      {"\"a\"\"b\" `c``d` \"\" ``",
       Mode::kBoth,
       {quoted("a\"b", 0), quoted("c`d", 7), quoted("", 14), quoted("", 17)}},
      {"\"select\" `it's`", Mode::kBoth, {quoted("select", 0), quoted("it's", 9)}},
      {"'it''s' '' 'a\"b`c'", Mode::kBoth, {str("it's", 0), str("", 8), str("a\"b`c", 11)}},
      // No backslash escapes; line breaks and comment markers are plain content.
      {"'a\\' 'x\ny' '-- no' '/* no */' '// no'",
       Mode::kBoth,
       {str("a\\", 0), str("x\ny", 5), str("-- no", 11), str("/* no */", 19), str("// no", 30)}},
      {"'''' ''''''", Mode::kBoth, {str("'", 0), str("''", 5)}},
  });
  // The error points at the opening quote, not at the end of the text where the search gave up. In
  // 'a'' the last two quotes form a pair, so the text is still open; a quote of another kind does
  // not close it either.
  check_errors({
      {"'abc", Mode::kBoth, "unterminated quoted text (at line 1, column 1)"},
      {"x = 'a''", Mode::kBoth, "unterminated quoted text (at line 1, column 5)"},
      {"a \"b", Mode::kBoth, "unterminated quoted text (at line 1, column 3)"},
      {"`b``", Mode::kBoth, "unterminated quoted text (at line 1, column 1)"},
      {"'a\"", Mode::kBoth, "unterminated quoted text (at line 1, column 1)"},
  });
}

// Direct calls, since `open` may be anywhere in the text and `end` must let the caller resume just
// after the closing quote. In the first call the quotes at 2 and 3 are a pair and the one at 5
// closes, so `end` is 6 and the rest is left unread.
TEST(LexerTest, ReadQuoted) {
  const Result<Quoted> a = read_quoted("'a''b' rest", 0, '\'');
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->content, "a'b");
  EXPECT_EQ(a->end, 6u);
  const Result<Quoted> b = read_quoted("x\"q\"", 1, '"');
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->content, "q");
  EXPECT_EQ(b->end, 4u);
  const Result<Quoted> c = read_quoted("ab\n'cd", 3, '\'');
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "unterminated quoted text (at line 2, column 1)");
}

// Leading zeros do not make a number octal or too long: 007 is 7, and the range check goes by the
// value, so the greatest Int is still accepted with three zeros in front.
TEST(LexerTest, Integers) {
  check_tokens({
      {"0 007 42 9223372036854775807",
       Mode::kBoth,
       {int_(0, 0), int_(7, 2), int_(42, 6), int_(9223372036854775807, 9)}},
      {"0009223372036854775807", Mode::kBoth, {int_(9223372036854775807, 0)}},
      // A minus sign is a symbol of its own.
      {"-5", Mode::kBoth, {sym("-", 0), int_(5, 1)}},
      {"- 5", Mode::kBoth, {sym("-", 0), int_(5, 2)}},
  });
}

// The message repeats the digits as written, leading zeros included, and its position is that of
// the first digit, not of the minus before it: column 4 in the second row, where the minus is at
// 3.
TEST(LexerTest, IntegerOutOfRange) {
  check_errors({
      {"9223372036854775808", Mode::kBoth,
       "integer 9223372036854775808 is out of range (at line 1, column 1)"},
      {"a\n  -00099999999999999999999", Mode::kBoth,
       "integer 00099999999999999999999 is out of range (at line 2, column 4)"},
      {"+5", Mode::kBoth, "unexpected character '+' (at line 1, column 1)"},
  });
}

// 2^63 has no Int of its own, but after a minus sign or "<-" (spaces and leading zeros allowed)
// it is the magnitude of the least Int, held as that Int; anywhere else it is still out of range.
TEST(LexerTest, LeastIntAfterAMinusSign) {
  // The lexer looks at the previous token, not the previous byte, which is why spaces may stand
  // between the sign and the digits. The minus keeps its own token although the number already
  // holds the negative value.
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
  check_tokens({
      {"-9223372036854775808", Mode::kBoth, {sym("-", 0), int_(kLeast, 1)}},
      {"- 0009223372036854775808", Mode::kBoth, {sym("-", 0), int_(kLeast, 2)}},
      {"x >= -9223372036854775808",
       Mode::kBoth,
       {ident("x", 0), sym(">=", 2), sym("-", 5), int_(kLeast, 6)}},
      {"x<-9223372036854775808", Mode::kBoth, {ident("x", 0), sym("<-", 1), int_(kLeast, 3)}},
      {"<- 0009223372036854775808", Mode::kBoth, {sym("<-", 0), int_(kLeast, 3)}},
      {"<--9223372036854775808", Mode::kGraph, {sym("<-", 0), sym("-", 2), int_(kLeast, 3)}},
  });
  // The exception needs both conditions: the digits must be exactly 2^63, so one more fails even
  // after a minus, and the sign must be the token directly before. An opening parenthesis, another
  // number or the ">" that follows "<-" in "<->" cancels it.
  check_errors({
      {"-9223372036854775809", Mode::kBoth,
       "integer 9223372036854775809 is out of range (at line 1, column 2)"},
      {"-(9223372036854775808", Mode::kBoth,
       "integer 9223372036854775808 is out of range (at line 1, column 3)"},
      {"5 - 1 9223372036854775808", Mode::kBoth,
       "integer 9223372036854775808 is out of range (at line 1, column 7)"},
      {"x<-9223372036854775809", Mode::kBoth,
       "integer 9223372036854775809 is out of range (at line 1, column 4)"},
      {"<-> 9223372036854775808", Mode::kBoth,
       "integer 9223372036854775808 is out of range (at line 1, column 5)"},
  });
}

TEST(LexerTest, Floats) {
  // Enough digits to leave a double's range, whose largest power of ten is 308, without an
  // exponent.
  const std::string zeros(400, '0');
  // Range is judged on mantissa and exponent together. With 400 zeros after the point the 1 stands
  // for 1e-401, so e500 gives the ordinary value 1e99, while e800 gives 1e399 and thus infinity. A
  // zero mantissa stays zero under whatever exponent. 1e-320 is below the normal range but still
  // representable, so it must not become 0. A point or an e joins the number only if a digit
  // follows, after an optional sign for the e; otherwise the Int ends before it.
  check_tokens({
      {"1.5 2e3 2E+3 2e-3 0.5e1 00.25",
       Mode::kBoth,
       {float_(1.5, 0), float_(2000, 4), float_(2000, 8), float_(0.002, 13), float_(5, 18),
        float_(0.25, 24)}},
      {"1e999 1e-999 1e-320", Mode::kBoth, {float_(kInf, 0), float_(0, 6), float_(1e-320, 13)}},
      // Out of range by digits alone, or by an exponent of any length.
      {"1" + zeros + ".0", Mode::kBoth, {float_(kInf, 0)}},
      {"0." + zeros + "1", Mode::kBoth, {float_(0, 0)}},
      {"0." + zeros + "1e500", Mode::kBoth, {float_(1e99, 0)}},
      {"0." + zeros + "1e800", Mode::kBoth, {float_(kInf, 0)}},
      {"1" + zeros + "e-500", Mode::kBoth, {float_(1e-100, 0)}},
      {"1" + zeros + "e-800", Mode::kBoth, {float_(0, 0)}},
      {"1e99999999999999999999999 1e-99999999999999999999999",
       Mode::kBoth,
       {float_(kInf, 0), float_(0, 26)}},
      {"0e99999999999999999999999", Mode::kBoth, {float_(0, 0)}},
      // What follows a number that is not part of it starts the next token.
      {"1.", Mode::kBoth, {int_(1, 0), sym(".", 1)}},
      {"1e", Mode::kBoth, {int_(1, 0), ident("e", 1)}},
      {"1ex", Mode::kBoth, {int_(1, 0), ident("ex", 1)}},
      {"1e-x", Mode::kBoth, {int_(1, 0), ident("e", 1), sym("-", 2), ident("x", 3)}},
      {"1.e5", Mode::kBoth, {int_(1, 0), sym(".", 1), ident("e5", 2)}},
      {".5", Mode::kBoth, {sym(".", 0), int_(5, 1)}},
      {"1.5.3", Mode::kBoth, {float_(1.5, 0), sym(".", 3), int_(3, 4)}},
      {"12abc", Mode::kBoth, {int_(12, 0), ident("abc", 2)}},
      {"1.5e3x", Mode::kBoth, {float_(1500, 0), ident("x", 5)}},
      {"-2.5", Mode::kBoth, {sym("-", 0), float_(2.5, 1)}},
  });
}

TEST(LexerTest, HexLiterals) {
  // The first expected value passes its length because it starts with a NUL byte, at which a plain
  // C string would end. An empty literal is valid and gives no bytes, and the digits may mix upper
  // and lower case.
  check_tokens({
      {"x'00FF'", Mode::kBoth, {bytes(std::string("\x00\xFF", 2), 0)}},
      {"X'ab' x''", Mode::kBoth, {bytes("\xAB", 0), bytes("", 6)}},
      {"a x'0102aBcD'", Mode::kBoth, {ident("a", 0), bytes("\x01\x02\xAB\xCD", 2)}},
      // Only a lone x right before the quote makes a hex literal.
      {"x 'ab' xy'ab' 'ab'x",
       Mode::kBoth,
       {ident("x", 0), str("ab", 2), ident("xy", 7), str("ab", 9), str("ab", 14), ident("x", 18)}},
  });
  // Bad content is reported at the x, but a missing closing quote at the opening quote: column 4
  // in the last row, where the x is at 3. A doubled quote is undoubled first, so x'ab''cd' has the
  // five characters ab'cd and fails; spaces and signs are no hex digits.
  check_errors({
      {"x'abc'", Mode::kBoth, "invalid hex in x'...' literal (at line 1, column 1)"},
      {"a, x'zz'", Mode::kBoth, "invalid hex in x'...' literal (at line 1, column 4)"},
      {"X'+1'", Mode::kBoth, "invalid hex in x'...' literal (at line 1, column 1)"},
      {"x' 01'", Mode::kBoth, "invalid hex in x'...' literal (at line 1, column 1)"},
      {"x'ab''cd'", Mode::kBoth, "invalid hex in x'...' literal (at line 1, column 1)"},
      {"  x'ab", Mode::kBoth, "unterminated quoted text (at line 1, column 4)"},
  });
}

TEST(LexerTest, Parameters) {
  // ParamN holds the value, so ?1 and ?001 give equal tokens but for their offsets. After a sigil
  // only digits are taken, so $2.5 is parameter 2, a point and 5, not a float. A name must start
  // with an ASCII letter or underscore but may go on with other identifier characters, as in $a名1.
  // The largest number is that of a uint64_t.
  check_tokens({
      {"? ?1 ?001 $1 $_x $name $a名1",
       Mode::kBoth,
       {param(0), param_n(1, 2), param_n(1, 5), param_n(1, 10), named("_x", 13), named("name", 17),
        named("a名1", 23)}},
      {"?2? ?1a $2.5",
       Mode::kBoth,
       {param_n(2, 0), param(2), param_n(1, 4), ident("a", 6), param_n(2, 8), sym(".", 10),
        int_(5, 11)}},
      {"$18446744073709551615 ?018446744073709551615",
       Mode::kBoth,
       {param_n(18446744073709551615u, 0), param_n(18446744073709551615u, 22)}},
      {"a=?", Mode::kBoth, {ident("a", 0), sym("=", 1), param(2)}},
      // The colon: a named parameter in SQL before a letter or underscore, else a symbol.
      {"x = :name :_y",
       Mode::kSql,
       {ident("x", 0), sym("=", 2), named("name", 4), named("_y", 10)}},
      {"x = :name :_y",
       Mode::kGraph,
       {ident("x", 0), sym("=", 2), sym(":", 4), ident("name", 5), sym(":", 10), ident("_y", 11)}},
      {":1 : x", Mode::kBoth, {sym(":", 0), int_(1, 1), sym(":", 3), ident("x", 5)}},
      {":名", Mode::kBoth, {sym(":", 0), ident("名", 1)}},
      {"(n:Person {a: 1})",
       Mode::kGraph,
       {sym("(", 0), ident("n", 1), sym(":", 2), ident("Person", 3), sym("{", 10), ident("a", 11),
        sym(":", 12), int_(1, 14), sym("}", 15), sym(")", 16)}},
      // A non-ASCII letter starts a bare word but no parameter name.
      {"名前", Mode::kBoth, {ident("名前", 0)}},
  });
  // A lone "?" is a parameter, but a lone "$" is an error, and the digits must follow it directly.
  // $名前 gets the message about numbers because a sigil not followed by an ASCII name start is read
  // as a numbered parameter.
  check_errors({
      {"$", Mode::kBoth, "expected a parameter number after '$' (at line 1, column 1)"},
      {"a = $ 1", Mode::kBoth, "expected a parameter number after '$' (at line 1, column 5)"},
      {"$名前", Mode::kBoth, "expected a parameter number after '$' (at line 1, column 1)"},
      {"$-1", Mode::kBoth, "expected a parameter number after '$' (at line 1, column 1)"},
      {"?18446744073709551616", Mode::kBoth, "parameter number out of range (at line 1, column 1)"},
      {"a $99999999999999999999999", Mode::kBoth,
       "parameter number out of range (at line 1, column 3)"},
      {"$0", Mode::kBoth, "parameters are numbered from 1 (at line 1, column 1)"},
      {"a, ?000", Mode::kBoth, "parameters are numbered from 1 (at line 1, column 4)"},
  });
}

TEST(LexerTest, Symbols) {
  // Matching looks only at the bytes from the current position on: "-->" does not begin with a
  // two-character symbol, so it gives "-" and then "->". In "1..2" the first point is not followed
  // by a digit, so the number ends at 1 and both points become symbols.
  check_tokens({
      {"-> <- == != <> <= >= ( ) [ ] { } , . ; * = < > - |",
       Mode::kBoth,
       {sym("->", 0),  sym("<-", 3), sym("==", 6), sym("!=", 9), sym("<>", 12), sym("<=", 15),
        sym(">=", 18), sym("(", 21), sym(")", 23), sym("[", 25), sym("]", 27),  sym("{", 29),
        sym("}", 31),  sym(",", 33), sym(".", 35), sym(";", 37), sym("*", 39),  sym("=", 41),
        sym("<", 43),  sym(">", 45), sym("-", 47), sym("|", 49)}},
      // The longest symbol wins, left to right.
      {"<->", Mode::kBoth, {sym("<-", 0), sym(">", 2)}},
      {"=>", Mode::kBoth, {sym("=", 0), sym(">", 1)}},
      {"<=>", Mode::kBoth, {sym("<=", 0), sym(">", 2)}},
      {"a<-1", Mode::kBoth, {ident("a", 0), sym("<-", 1), int_(1, 3)}},
      {"-->", Mode::kGraph, {sym("-", 0), sym("->", 1)}},
      {"<--", Mode::kGraph, {sym("<-", 0), sym("-", 2)}},
      {"(a)-[r:T*1..2]->(b)",
       Mode::kGraph,
       {sym("(", 0), ident("a", 1), sym(")", 2), sym("-", 3), sym("[", 4), ident("r", 5),
        sym(":", 6), ident("T", 7), sym("*", 8), int_(1, 9), sym(".", 10), sym(".", 11),
        int_(2, 12), sym("]", 13), sym("->", 14), sym("(", 16), ident("b", 17), sym(")", 18)}},
  });
  // "!" exists only as part of "!=", and "/" only where it opens a comment, so on their own both
  // are errors like the characters that no symbol uses.
  check_errors({
      {"a\nb == c !", Mode::kBoth, "unexpected character '!' (at line 2, column 8)"},
      {"!", Mode::kBoth, "unexpected character '!' (at line 1, column 1)"},
      {"a + b", Mode::kBoth, "unexpected character '+' (at line 1, column 3)"},
      {"a % b", Mode::kBoth, "unexpected character '%' (at line 1, column 3)"},
      {"a & b", Mode::kBoth, "unexpected character '&' (at line 1, column 3)"},
      {"a / b", Mode::kBoth, "unexpected character '/' (at line 1, column 3)"},
      {"a#", Mode::kBoth, "unexpected character '#' (at line 1, column 2)"},
  });
}

TEST(LexerTest, Comments) {
  check_tokens({
      {"-- only a comment", Mode::kSql, {}},
      {"-- only a comment",
       Mode::kGraph,
       {sym("-", 0), sym("-", 1), ident("only", 3), ident("a", 8), ident("comment", 10)}},
      {"a--b", Mode::kSql, {ident("a", 0)}},
      {"a--b", Mode::kGraph, {ident("a", 0), sym("-", 1), sym("-", 2), ident("b", 3)}},
      {"a -- c\nb --", Mode::kSql, {ident("a", 0), ident("b", 7)}},
      {"a // c\nb //", Mode::kGraph, {ident("a", 0), ident("b", 7)}},
      {"a // c\r\nb", Mode::kGraph, {ident("a", 0), ident("b", 8)}},
      // Block comments, in both modes; they do not nest and "/*/" does not close itself.
      {"a /* x\n y */ b", Mode::kBoth, {ident("a", 0), ident("b", 13)}},
      {"a/**/b", Mode::kBoth, {ident("a", 0), ident("b", 5)}},
      {"/*/ b */c", Mode::kBoth, {ident("c", 8)}},
      {"/* a /* b */ c", Mode::kBoth, {ident("c", 13)}},
      {"/* ' */ 'x'", Mode::kBoth, {str("x", 8)}},
      {"/* -- */ a -- /* b", Mode::kSql, {ident("a", 9)}},
      {"/**/", Mode::kBoth, {}},
  });
  check_errors({
      {"a / b", Mode::kSql, "unexpected character '/' (at line 1, column 3)"},
      {"a // b", Mode::kSql, "unexpected character '/' (at line 1, column 3)"},
      {"a\n  /* x", Mode::kBoth, "unterminated comment (at line 2, column 3)"},
      {"/*/", Mode::kBoth, "unterminated comment (at line 1, column 1)"},
      {"/* a */ */", Mode::kBoth, "unexpected character '/' (at line 1, column 10)"},
  });
}

TEST(LexerTest, ErrorColumnsCountCharacters) {
  // Columns differ from token offsets here: in the second row the euro sign is at column 4, after
  // two characters and a space, though eight bytes of its line precede it.
  check_errors({
      // Two-byte and three-byte characters before the error count as one column each.
      {"é!", Mode::kBoth, "unexpected character '!' (at line 1, column 2)"},
      {"éé\n日本 €", Mode::kBoth, "unexpected character '€' (at line 2, column 4)"},
      {"'日本' 'x", Mode::kBoth, "unterminated quoted text (at line 1, column 6)"},
      // CRLF: the carriage return ends the previous line; a lone one starts none.
      {"a\r\n!", Mode::kBoth, "unexpected character '!' (at line 2, column 1)"},
      {"a\r\nb\r\n  !", Mode::kBoth, "unexpected character '!' (at line 3, column 3)"},
      {"a\r!", Mode::kBoth, "unexpected character '!' (at line 1, column 3)"},
      {"\n\n\n!", Mode::kBoth, "unexpected character '!' (at line 4, column 1)"},
  });
}

TEST(LexerTest, IllFormedUtf8) {
  // A byte that starts no well-formed character is reported as U+FFFD, and no read goes past the
  // end of a truncated sequence.
  check_errors({
      {"\xFF", Mode::kBoth, "unexpected character '\uFFFD' (at line 1, column 1)"},
      {"a\x80z", Mode::kBoth, "unexpected character '\uFFFD' (at line 1, column 2)"},
      {"ab \xE6\x97", Mode::kBoth, "unexpected character '\uFFFD' (at line 1, column 4)"},
      {"$a\xC3", Mode::kBoth, "unexpected character '\uFFFD' (at line 1, column 3)"},
  });
  // Inside quotes the bytes are content, kept as they are.
  check_tokens({{"'\xFF'", Mode::kBoth, {str("\xFF", 0)}}});
}

TEST(LexerTest, ErrAt) {
  const struct {
    std::string text;
    size_t offset;
    std::string want;
  } cases[] = {
      {"", 0, "m (at line 1, column 1)"},
      {"abc", 2, "m (at line 1, column 3)"},
      {"ab\ncd", 3, "m (at line 2, column 1)"},
      {"ab\ncd", 2, "m (at line 1, column 3)"},
      {"日本語", 6, "m (at line 1, column 3)"},
      // An offset past the end stands at the end.
      {"ab\n", 99, "m (at line 2, column 1)"},
      {"ab", 99, "m (at line 1, column 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " @" << c.offset);
    const VuqError e = err_at(c.text, c.offset, "m");
    EXPECT_EQ(e.kind(), VuqError::Kind::InvalidQuery);
    EXPECT_EQ(e.message(), c.want);
  }
  // A message held in a std::string converts to the view parameter and gives an equal error; the
  // text is formatted into the error before the call returns.
  const std::string owned = "expected FROM";
  EXPECT_EQ(err_at("a b", 2, owned), err_at("a b", 2, std::string_view(owned)));
  EXPECT_EQ(err_at("a b", 2, owned).message(), "expected FROM (at line 1, column 3)");
}

// This form takes no statement text, so the message carries no line or column, but the error kind
// is the same as for positioned errors.
TEST(LexerTest, ErrAtEnd) {
  const VuqError e = err_at_end("expected FROM");
  EXPECT_EQ(e.kind(), VuqError::Kind::InvalidQuery);
  EXPECT_EQ(e.message(), "expected FROM (at end of input)");
}

}  // namespace
}  // namespace vuqra::lang
