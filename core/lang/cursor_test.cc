/*
 * Drives the token walker over short statement texts and checks both what a call returns and where
 * it leaves the position. The helper sql lexes a text in SQL mode, and error_of pins the error
 * kind and hands back the message. Tables then pair texts with a result or with the exact message,
 * so wording and column are part of what is held fixed. Operands go through two steps: parsing,
 * whose errors carry a position, and binding against Params, whose errors carry none.
 */
#include "core/lang/cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuqra::lang {
namespace {

// Written in lower case while the inputs hold SELECT, so a refusal there also shows that case is
// folded in the comparison.
constexpr std::string_view kReserved[] = {"select", "from"};

// Uses SQL mode, where ':name' is a parameter; the graph-mode test calls Cursor::over directly
// instead.
Cursor sql(std::string_view text) {
  Result<Cursor> c = Cursor::over(text, false);
  EXPECT_TRUE(c.ok()) << text;
  return std::move(c).value();
}

// Checks the kind on the way, so a comparison of messages also pins InvalidQuery.
std::string error_of(const VuqError& e) {
  EXPECT_EQ(e.kind(), VuqError::Kind::InvalidQuery);
  return e.message();
}

TEST(CursorTest, KeywordsIgnoreAsciiCaseAndNeverMatchQuotedNames) {
  for (std::string_view text : {"select", "SELECT", "SeLeCt"}) {
    SCOPED_TRACE(text);
    Cursor c = sql(text);
    // is_kw only looks, hence position 0 after it; expect_kw consumes the word and moves to 1.
    EXPECT_TRUE(c.is_kw("SELECT"));
    EXPECT_EQ(c.pos, 0u);
    EXPECT_TRUE(c.expect_kw("SELECT").ok());
    EXPECT_EQ(c.pos, 1u);
  }
  Cursor quoted = sql("\"select\"");
  // A refused eat_kw must leave the token in place, because the next call still has to report it
  // at column 1.
  EXPECT_FALSE(quoted.eat_kw("SELECT"));
  EXPECT_EQ(error_of(quoted.expect_kw("SELECT").error()), "expected SELECT (at line 1, column 1)");
  Cursor empty = sql("");
  EXPECT_EQ(error_of(empty.expect_kw("FROM").error()), "expected FROM (at end of input)");
  Cursor syms = sql("( )");
  // The refused ')' moves nothing, so '(' is still there to be expected. The failed ',' likewise
  // leaves ')' at column 3 for the eat_sym after it, and only then is the end reached.
  EXPECT_FALSE(syms.eat_sym(")"));
  EXPECT_TRUE(syms.expect_sym("(").ok());
  EXPECT_EQ(error_of(syms.expect_sym(",").error()), "expected ',' (at line 1, column 3)");
  EXPECT_TRUE(syms.eat_sym(")"));
  EXPECT_EQ(error_of(syms.expect_sym(")").error()), "expected ')' (at end of input)");
}

TEST(CursorTest, NextGivesTheTokenAndStopsAtTheEnd) {
  Cursor c = sql("a 1");
  EXPECT_EQ(c.next(), Tok(tok::Ident{"a"}));
  EXPECT_EQ(c.next(), Tok(tok::Int{1}));
  // A call at the end gives nothing and must not advance: the position stays at 2, the number of
  // tokens, which at_end and peek compare against.
  EXPECT_EQ(c.next(), std::nullopt);
  EXPECT_EQ(c.pos, 2u);
}

struct TextCase {
  std::string text;
  std::string expected;  // the result, or the error message
  // Defaults to true so that success rows need two fields only; OperandErrors does not read it,
  // since its cases all fail.
  bool ok = true;
};

TEST(CursorTest, IdentRefusesReservedBareWordsOnly) {
  // Quotes are stripped and the case is kept, and a quoted name passes even when it is reserved or
  // empty. Columns count from 1 and include leading blanks, which puts the 1 in "  1" at column 3.
  // A success consumes one token and a refusal none, so a caller can try something else at the
  // same place.
  const TextCase cases[] = {
      {"users", "users"},
      {"Users", "Users"},
      {"\"select\"", "select"},
      {"`From`", "From"},
      {"\"\"", ""},
      {"SELECT", "expected a table name (at line 1, column 1)", false},
      {"  1", "expected a table name (at line 1, column 3)", false},
      {"", "expected a table name (at end of input)", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    Cursor cur = sql(c.text);
    Result<std::string> got = cur.ident("a table name", kReserved);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.value(), c.expected);
      EXPECT_EQ(cur.pos, 1u);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(error_of(got.error()), c.expected);
      EXPECT_EQ(cur.pos, 0u);
    }
  }
}

TEST(CursorTest, PathJoinsSegments) {
  // Reserved words are refused in the first segment only. An index is joined by its value, so 007
  // becomes 7, and a quoted segment is joined as it is, so a."x.y" and a.x.y give the same path.
  // 0.1 reads as one float, not as two indexes. A bad segment is already taken when its error is
  // built, so the position names the token that follows: for "a.'s' b" that is b at column 7.
  const TextCase cases[] = {
      {"a.b.c", "a.b.c"},
      {"a.0.b", "a.0.b"},
      {"a.007", "a.7"},
      {"a.select", "a.select"},
      {"a.\"x.y\"", "a.x.y"},
      {"a", "a"},
      {"a.0.1", "expected a field name or index after '.' (at end of input)", false},
      {"a.", "expected a field name or index after '.' (at end of input)", false},
      {"a.'s' b", "expected a field name or index after '.' (at line 1, column 7)", false},
      {"select.a", "expected a column (at line 1, column 1)", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    Cursor cur = sql(c.text);
    Result<std::string> got = cur.path("a column", kReserved);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.value(), c.expected);
      EXPECT_TRUE(cur.at_end());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(error_of(got.error()), c.expected);
    }
  }
}

TEST(CursorTest, UsizeLit) {
  Cursor ok = sql("LIMIT 42");
  // Steps over LIMIT by hand, because usize_lit reads the number alone.
  ok.pos = 1;
  EXPECT_EQ(ok.usize_lit("a limit").value(), 42u);
  // "-1" is refused at its minus, column 7, since the sign is a separate symbol. When the number
  // is missing, the error points at the last token, here LIMIT at column 1; a text with no tokens
  // gives "at end of input".
  const TextCase cases[] = {
      {"LIMIT -1", "expected a limit (a non-negative integer) (at line 1, column 7)", false},
      {"LIMIT", "expected a limit (a non-negative integer) (at line 1, column 1)", false},
      {"LIMIT 1.5", "expected a limit (a non-negative integer) (at line 1, column 7)", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    Cursor cur = sql(c.text);
    cur.pos = 1;
    Result<uint64_t> got = cur.usize_lit("a limit");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(error_of(got.error()), c.expected);
  }
  Cursor empty = sql("");
  EXPECT_EQ(error_of(empty.usize_lit("a limit").error()),
            "expected a limit (a non-negative integer) (at end of input)");
}

TEST(CursorTest, FinishSkipsSemicolonsOnly) {
  Cursor ok = sql("x;;;");
  ok.pos = 1;
  EXPECT_TRUE(ok.finish().ok());
  Cursor bad = sql("x; y");
  bad.pos = 1;
  // The ';' has been skipped by then, so the error names y at column 4.
  EXPECT_EQ(error_of(bad.finish().error()),
            "unexpected input after the end of the statement (at line 1, column 4)");
}

TEST(CursorTest, AtOperand) {
  // Only the current token is looked at: a lone '-' or a bare uuid counts as a start, even though
  // operand would then fail on it. A quoted "null" is a name and not the literal.
  const std::pair<std::string_view, bool> cases[] = {
      {"1", true},     {"1.5", true},       {"'s'", true},  {"x'00'", true}, {"?", true},
      {"?1", true},    {"$a", true},        {":a", true},   {"NULL", true},  {"True", true},
      {"false", true}, {"TimeStamp", true}, {"uuid", true}, {"-", true},     {"[", true},
      {"{", true},     {"\"null\"", false}, {"x", false},   {"(", false},    {"", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(sql(text).at_operand(), expected);
  }
}

struct OperandCase {
  std::string text;
  PropValue value;
};

Params sample_params() {
  Params p;
  p.positional = {PropValue("p1"), PropValue("p2"), PropValue("p3")};
  // Two keys that differ in case only: $name must bind to "named", so parameter names, unlike
  // keywords, are case-sensitive.
  p.named = {{"name", PropValue("named")}, {"Name", PropValue("other")}};
  return p;
}

TEST(CursorTest, OperandsParseAndBind) {
  Uuid uuid;
  // Byte i is i in both hex digits, 0x10 * i + i: 0x11 for 1, 0xaa for 10, 0xff for 15. That is
  // the text of the UUID case below.
  for (uint8_t i = 0; i < 16; ++i) uuid.bytes[i] = static_cast<uint8_t>(0x10 * (i % 16) + i);
  // The byte string is built with an explicit length, as its first byte is zero and would end a C
  // string. Timestamps count microseconds. Map keys may be reserved words, and the later of two
  // equal keys wins: {b: 1, a: 2, b: 3} keeps b as 3. A '?' inside a map takes the next position
  // just as one at the top does.
  const OperandCase cases[] = {
      {"42", PropValue(42)},
      {"2.5", PropValue(2.5)},
      {"'hi'", PropValue("hi")},
      {"x'00ff'", PropValue(Bytes{std::string("\x00\xff", 2)})},
      {"NULL", PropValue()},
      {"True", PropValue(true)},
      {"false", PropValue(false)},
      {"-5", PropValue(-5)},
      {"-2.5", PropValue(-2.5)},
      {"- 9223372036854775807", PropValue(-9223372036854775807)},
      {"timestamp '2024-01-05T10:00:00Z'", PropValue(Timestamp{1'704'448'800'000'000})},
      {"UUID '00112233445566778899aabbccddeeff'", PropValue(uuid)},
      {"?", PropValue("p1")},
      {"?3", PropValue("p3")},
      {"$2", PropValue("p2")},
      {"$name", PropValue("named")},
      {":name", PropValue("named")},
      {"[]", PropValue(PropValue::List{})},
      {"{}", PropValue(PropValue::Map{})},
      {"[1, [2, 3], {a: 4}]",
       PropValue(PropValue::List{1, PropValue::List{2, 3}, PropValue::Map{{"a", 4}}})},
      {"{select: 1, \"B\": ?, 'c d': [$name]}",
       PropValue(PropValue::Map{{"B", "p1"}, {"c d", PropValue::List{"named"}}, {"select", 1}})},
      {"{b: 1, a: 2, b: 3}", PropValue(PropValue::Map{{"a", 2}, {"b", 3}})},
  };
  const Params params = sample_params();
  for (const OperandCase& c : cases) {
    SCOPED_TRACE(c.text);
    Cursor cur = sql(c.text + " ;");
    Result<Operand> op = cur.operand();
    ASSERT_TRUE(op.ok()) << op.error().message();
    // Succeeds only if the operand consumed its own tokens to the last one, leaving just the ';'.
    EXPECT_TRUE(cur.finish().ok());
    Result<PropValue> value = op.value().bind(params);
    ASSERT_TRUE(value.ok()) << value.error().message();
    EXPECT_EQ(value.value(), c.value) << value.value().debug();
  }
}

TEST(CursorTest, OperandErrors) {
  // Typed literals repeat the word as it was typed, so "Uuid" stays "Uuid" in the message. Errors
  // inside nested values keep the position of the inner token: the x in "[{a: [x]}]" is at column
  // 7. A missing map key at the end of the text is reported at the last token, such as the comma
  // at column 6 of "{a: 1,".
  const TextCase cases[] = {
      {"", "expected a value (literal or parameter) (at end of input)"},
      {"\"null\"", "expected a value (literal or parameter) (at line 1, column 1)"},
      {"nothing", "expected a value (literal or parameter) (at line 1, column 1)"},
      {")", "expected a value (literal or parameter) (at line 1, column 1)"},
      {"- ?", "expected a number after '-' (at line 1, column 3)"},
      {"-x", "expected a number after '-' (at line 1, column 2)"},
      {"1, -", "expected a number after '-' (at line 1, column 4)"},
      {"timestamp 5", "expected a quoted TIMESTAMP after timestamp (at line 1, column 11)"},
      {"Uuid", "expected a quoted UUID after Uuid (at end of input)"},
      {"timestamp '2024-13-01'", "invalid TIMESTAMP literal '2024-13-01' (at line 1, column 11)"},
      {"uuid 'abc'", "invalid UUID literal 'abc' (at line 1, column 6)"},
      {"[1 2]", "expected ',' (at line 1, column 4)"},
      {"[1,]", "expected a value (literal or parameter) (at line 1, column 4)"},
      {"[1, [2,", "expected a value (literal or parameter) (at end of input)"},
      {"[1", "expected ',' (at end of input)"},
      {"{1: 2}", "expected a map key (at line 1, column 2)"},
      {"{a 1}", "expected ':' (at line 1, column 4)"},
      {"{a: 1 b: 2}", "expected ',' (at line 1, column 7)"},
      {"{a: 1,", "expected a map key (at line 1, column 6)"},
      {"{", "expected a map key (at line 1, column 1)"},
      {"{a:}", "expected a value (literal or parameter) (at line 1, column 4)"},
      {"[{a: [x]}]", "expected a value (literal or parameter) (at line 1, column 7)"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    Cursor cur = sql(c.text);
    // Position 2 skips the 1 and the comma, so the operand is the lone minus. Nothing follows it,
    // and the error names the minus itself at column 4.
    if (c.text == "1, -") cur.pos = 2;
    Result<Operand> op = cur.operand();
    ASSERT_FALSE(op.ok());
    EXPECT_EQ(error_of(op.error()), c.expected);
  }
  // A refused word is not consumed.
  Cursor word = sql("nothing");
  EXPECT_FALSE(word.operand().ok());
  EXPECT_EQ(word.pos, 0u);
}

TEST(CursorTest, BareParametersCountIndependentlyOfNumberedOnes) {
  Cursor cur = sql("?2, ?, $1, ?, ?");
  std::vector<Operand> ops;
  while (!cur.at_end()) {
    ops.push_back(cur.operand().value());
    // The result is ignored on purpose of the loop: after the last operand there is no comma and
    // at_end stops it.
    cur.eat_sym(",");
  }
  // Positions are 0-based here: ?2 is 1 and $1 is 0, while the three bare marks take 0, 1 and 2 in
  // turn. A bare mark may therefore share a position with a numbered one.
  EXPECT_EQ(ops, (std::vector<Operand>{Operand::positional(1), Operand::positional(0),
                                       Operand::positional(0), Operand::positional(1),
                                       Operand::positional(2)}));
  EXPECT_EQ(cur.next_positional, 3u);
}

TEST(CursorTest, BindFailuresCarryNoPosition) {
  Params two;
  two.positional = {PropValue(1), PropValue(2)};
  two.named = {{"Name", PropValue(1)}};
  Params three;
  three.positional = {PropValue(1), PropValue(2), PropValue(3)};
  struct BindCase {
    std::string text;
    const Params* params;
    std::string expected;
  };
  // Messages count from 1, so the fourth bare '?' at position 3 is called parameter 4. The named
  // cases also show that "Name" does not satisfy $name. With two unbound parameters in one map,
  // the error is about $x under a.
  const BindCase cases[] = {
      {"?3", &two, "parameter 3 is not bound (2 positional parameter(s) given)"},
      {"[?, ?, ?, ?]", &three, "parameter 4 is not bound (3 positional parameter(s) given)"},
      {"$name", &two, "named parameter 'name' is not bound"},
      {":name", &three, "named parameter 'name' is not bound"},
      {"{a: $x, b: ?9}", &two, "named parameter 'x' is not bound"},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The cursor is a temporary that ends with this statement, so the operand has to be bindable
    // without it.
    Result<Operand> op = sql(c.text).operand();
    ASSERT_TRUE(op.ok()) << op.error().message();
    Result<PropValue> value = op.value().bind(*c.params);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(error_of(value.error()), c.expected);
  }
  // Unused values are ignored, and one parameter binds any number of times.
  const Operand op = sql("$1").operand().value();
  EXPECT_EQ(op.bind(three).value(), PropValue(1));
  EXPECT_EQ(op.bind(three).value(), PropValue(1));
}

TEST(CursorTest, GraphModeKnowsNoColonParameters) {
  Result<Cursor> dollar = Cursor::over("$name", true);
  ASSERT_TRUE(dollar.ok());
  EXPECT_EQ(dollar.value().operand().value(), Operand::named("name"));
  // Lexing succeeds because ':' is a symbol in graph patterns, as in (n:P); it is operand that
  // refuses it.
  Result<Cursor> colon = Cursor::over(":name", true);
  ASSERT_TRUE(colon.ok());
  Result<Operand> op = colon.value().operand();
  ASSERT_FALSE(op.ok());
  EXPECT_EQ(error_of(op.error()), "expected a value (literal or parameter) (at line 1, column 1)");
}

TEST(CursorTest, NestingIsBounded) {
  // Exactly at the limit: kMaxValueDepth empty lists inside each other still parse and bind.
  std::string deepest(kMaxValueDepth, '[');
  deepest += std::string(kMaxValueDepth, ']');
  Result<Operand> ok = sql(deepest).operand();
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_TRUE(ok.value().bind(Params{}).ok());

  // One more bracket outside moves the innermost '[' to column 129, and the error points at that
  // bracket.
  std::string too_deep = "[" + deepest + "]";
  Result<Operand> bad = sql(too_deep).operand();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(error_of(bad.error()), "value nests deeper than 128 levels (at line 1, column 129)");

  // A scalar inside the deepest allowed list counts as one level more, so this fails although the
  // same lists pass when empty.
  std::string scalar = std::string(kMaxValueDepth, '[') + "1" + std::string(kMaxValueDepth, ']');
  EXPECT_FALSE(sql(scalar).operand().ok());
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(sql(std::string(100000, '{') + "").operand().ok());
  // The lists are never closed; the depth check on an opening bracket ends the descent after 128
  // levels.
  EXPECT_FALSE(sql(std::string(100000, '[')).operand().ok());
}

}  // namespace
}  // namespace vuqra::lang
