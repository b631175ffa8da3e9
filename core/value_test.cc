/*
 * Pins down the behaviour of PropValue with tables of cases: a row holds inputs and the expected
 * result, and a loop runs the rows under SCOPED_TRACE so that a failure names its row. Rows rely
 * on the implicit constructors, so the C++ type of a literal picks the kind: 1 is Int, 1.0 is
 * Float and "a" is Str. Many rows come in pairs on the two sides of a limit, or show where
 * equality, the partial order and the total order disagree about the same operands. The debug form
 * also labels rows and compares sorted results, so a change to it affects several tests.
 */
#include "core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vuqra {
namespace {

using List = PropValue::List;
using Map = PropValue::Map;
using std::strong_ordering;

// total_cmp ranks this and -kNaN at opposite ends of the numbers, so the two are not
// interchangeable in the tables.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The explicit length keeps an embedded NUL; building from a bare const char* would stop at it.
std::string str(const char* s, size_t n) { return std::string(s, n); }

TEST(PropValueTest, ConstructionKinds) {
  EXPECT_EQ(PropValue().kind(), PropValue::Kind::Null);
  EXPECT_EQ(PropValue(true).kind(), PropValue::Kind::Bool);
  EXPECT_EQ(PropValue(7).kind(), PropValue::Kind::Int);
  // uint8_t is a character type underneath, yet it must take the integer constructor like wider
  // types.
  EXPECT_EQ(PropValue(uint8_t{7}).kind(), PropValue::Kind::Int);
  EXPECT_EQ(PropValue(1.5).kind(), PropValue::Kind::Float);
  // A string literal is text, never a Bool.
  EXPECT_EQ(PropValue("abc").kind(), PropValue::Kind::Str);
  EXPECT_EQ(PropValue(std::string_view("abc")).kind(), PropValue::Kind::Str);
  EXPECT_EQ(PropValue(Bytes{"abc"}).kind(), PropValue::Kind::Bytes);
  EXPECT_EQ(PropValue(Timestamp{5}).kind(), PropValue::Kind::Timestamp);
  EXPECT_EQ(PropValue(Uuid{}).kind(), PropValue::Kind::Uuid);
  EXPECT_EQ(PropValue(List{}).kind(), PropValue::Kind::List);
  EXPECT_EQ(PropValue(Map{}).kind(), PropValue::Kind::Map);
}

// Equality does not cross kinds, even for 1 and 1.0 or for "ab" as Str and as Bytes. A NaN makes
// the list around it unequal to itself, because elements are compared by the same rules.
TEST(PropValueTest, Equality) {
  struct Case {
    PropValue a;
    PropValue b;
    bool equal;
  };
  const Case cases[] = {
      {PropValue(), PropValue(), true},
      {1, 1.0, false},
      {5, Timestamp{5}, false},
      {"ab", Bytes{"ab"}, false},
      {kNaN, kNaN, false},
      {-0.0, 0.0, true},
      {"a", "a", true},
      {"a", "b", false},
      {Bytes{""}, Bytes{""}, true},
      {List{1, 2}, List{1, 2}, true},
      {List{1, 2}, List{1, 2, 3}, false},
      {List{kNaN}, List{kNaN}, false},
      {Map{{"a", 1}}, Map{{"a", 1}}, true},
      {Map{{"a", 1}}, Map{{"b", 1}}, false},
      {Map{{"a", 1}}, Map{{"a", 1.0}}, false},
      {PropValue(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.debug() + " vs " + c.b.debug());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(PropValueTest, DebugForms) {
  Uuid uuid;
  // Multiples of 17 run from 0 to exactly 255 at i = 15, giving sixteen distinct bytes, so a wrong
  // order or a signed byte would show in the text.
  for (uint8_t i = 0; i < 16; ++i) uuid.bytes[i] = static_cast<uint8_t>(i * 17);
  struct Case {
    PropValue value;
    std::string debug;
  };
  // Float rows sit on both sides of each layout limit: 0.0001 is plain but 9.999999999999999e-5 is
  // scientific, and 9999999999999998.0 is plain but 1e16 is scientific. The literal
  // 9007199254740993.0 is 2^53+1, which no double holds, so it is already rounded to
  // 9007199254740992.0 before printing. The map row lists its keys out of order and expects them
  // sorted.
  const Case cases[] = {
      {PropValue(), "Null"},
      {true, "Bool(true)"},
      {false, "Bool(false)"},
      {-42, "Int(-42)"},
      {std::numeric_limits<int64_t>::min(), "Int(-9223372036854775808)"},
      {Timestamp{0}, "Timestamp(0)"},
      {Timestamp{-1}, "Timestamp(-1)"},
      // Floats: plain notation from 1e-4 up to (not including) 1e16, scientific outside.
      {1.0, "Float(1.0)"},
      {3.0, "Float(3.0)"},
      {0.0, "Float(0.0)"},
      {-0.0, "Float(-0.0)"},
      {1234.5, "Float(1234.5)"},
      {-2.25, "Float(-2.25)"},
      {0.1, "Float(0.1)"},
      {0.0001, "Float(0.0001)"},
      {0.00012, "Float(0.00012)"},
      {1e-5, "Float(1e-5)"},
      {9.999999999999999e-5, "Float(9.999999999999999e-5)"},
      {1.5e-7, "Float(1.5e-7)"},
      {-1.5e-7, "Float(-1.5e-7)"},
      {1e15, "Float(1000000000000000.0)"},
      {9007199254740993.0, "Float(9007199254740992.0)"},
      {9999999999999998.0, "Float(9999999999999998.0)"},
      {1e16, "Float(1e16)"},
      {-1e16, "Float(-1e16)"},
      {1.2345678901234567e19, "Float(1.2345678901234567e19)"},
      {1e300, "Float(1e300)"},
      {5e-324, "Float(5e-324)"},
      {std::numeric_limits<double>::max(), "Float(1.7976931348623157e308)"},
      {kNaN, "Float(NaN)"},
      {-kNaN, "Float(NaN)"},
      {kInf, "Float(inf)"},
      {-kInf, "Float(-inf)"},
      // Text: every escape, Grapheme_Extend and non-printable characters as \u{hex}.
      {"", "Str(\"\")"},
      {str("a\0b", 3), "Str(\"a\\0b\")"},
      {"\t\r\n", "Str(\"\\t\\r\\n\")"},
      {"back\\slash", "Str(\"back\\\\slash\")"},
      {"say \"hi\" it's", "Str(\"say \\\"hi\\\" it's\")"},
      {"e\u0301", "Str(\"e\\u{301}\")"},                // combining acute: Grapheme_Extend
      {"a\u00A0b", "Str(\"a\\u{a0}b\")"},               // no-break space: Zs
      {"\u0085", "Str(\"\\u{85}\")"},                   // next line: Cc
      {"\u200B\u2028", "Str(\"\\u{200b}\\u{2028}\")"},  // Cf, Zl
      {"\x7F\x1B", "Str(\"\\u{7f}\\u{1b}\")"},          // Cc
      {"\uE000", "Str(\"\\u{e000}\")"},                 // Co
      {"\U000E0001", "Str(\"\\u{e0001}\")"},            // Cf in a supplementary plane
      {"\U0010FFFF", "Str(\"\\u{10ffff}\")"},           // Cn
      {"\u0378", "Str(\"\\u{378}\")"},                  // unassigned
      {"\u3000", "Str(\"\\u{3000}\")"},                 // ideographic space: Zs
      {"a b", "Str(\"a b\")"},
      {"h\u00E9 \u20AC \U0001F600", "Str(\"h\u00E9 \u20AC \U0001F600\")"},
      {Bytes{""}, "Bytes([])"},
      {Bytes{"\x01\x02\xFF"}, "Bytes([1, 2, 255])"},
      {uuid, "Uuid([0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255])"},
      {Uuid{}, "Uuid([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])"},
      {List{}, "List([])"},
      {List{1, PropValue(), List{}}, "List([Int(1), Null, List([])])"},
      {Map{}, "Map({})"},
      {Map{{"b", 2.5}, {"a\n", List{"x"}}},
       "Map({\"a\\n\": List([Str(\"x\")]), \"b\": Float(2.5)})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.value.debug(), c.debug);
  }
}

TEST(PropValueTest, FloatDebugFormReadsBack) {
  // The digits are the shortest that read back exactly.
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3 * 1e-4, 123456.789e10, 4.35, 1e23, 2.5e-300};
  // The values reach both layouts: 1.0 / 3 and 123456.789e10 print plainly, while 2.0 / 3 * 1e-4
  // (about 6.7e-5) and 1e23 print with an exponent.
  for (double f : values) {
    std::string text;
    append_float(text, f);
    SCOPED_TRACE(text);
    // Exact equality is intended: one digit too few would read back as a neighbouring double.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), f);
  }
}

// Expected results are addresses, so an equal copy would not pass: get_path has to return the node
// inside `value`, which must stay unchanged while the table is in use.
TEST(PropValueTest, GetPath) {
  const PropValue value = Map{
      {"list", List{"first", "second"}},
      {"map", Map{{"", 1}, {"k", Map{{"deep", true}}}}},
      {"text", "abc"},
  };
  const PropValue* first = &(*value.as_map()->at("list").as_list())[0];
  struct Case {
    std::vector<std::string> path;
    const PropValue* expected;
  };
  // The empty path yields the root. 18446744073709551615 parses but lies past the end of the list,
  // while 18446744073709551616 does not parse at all; both give nullptr. A long run of zeros is
  // still index 0. An empty segment is a real key in "map" but no index in "list", and a segment
  // applied to a scalar finds nothing.
  const Case cases[] = {
      {{}, &value},
      {{"list", "0"}, first},
      {{"list", "00"}, first},
      {{"list", "+0"}, first},
      {{"list", "+001"}, &(*value.as_map()->at("list").as_list())[1]},
      {{"list", "2"}, nullptr},
      {{"list", "-0"}, nullptr},
      {{"list", "1.0"}, nullptr},
      {{"list", ""}, nullptr},
      {{"list", "+"}, nullptr},
      {{"list", "++0"}, nullptr},
      {{"list", " 0"}, nullptr},
      {{"list", "0x0"}, nullptr},
      {{"list", "18446744073709551615"}, nullptr},
      {{"list", "18446744073709551616"}, nullptr},
      {{"list", "000000000000000000000000000000"}, first},
      {{"list", "99999999999999999999999"}, nullptr},
      {{"map", ""}, &value.as_map()->at("map").as_map()->at("")},
      {{"map", "k", "deep"}, &value.as_map()->at("map").as_map()->at("k").as_map()->at("deep")},
      {{"map", "K"}, nullptr},
      {{"missing"}, nullptr},
      {{"text", "0"}, nullptr},
      {{"list", "0", "0"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(value.get_path(c.path), c.expected);
    // Views into c.path exercise the other overload, which must return the same pointer.
    std::vector<std::string_view> views(c.path.begin(), c.path.end());
    EXPECT_EQ(value.get_path(views), c.expected);
  }
}

TEST(PropValueTest, LikeMatches) {
  struct Case {
    std::string text;
    std::string pattern;
    bool fold;
    bool matches;
  };
  // "mississippi" against "m%iss%pi" forces a retry: after the second '%', 'p' matches at index 8
  // but the next 'p' is not 'i', so the run grows and "pi" is found at 9. With "pix" the text ends
  // while 'x' is still unmatched. Folding happens before matching, so U+0130 has become two
  // characters and needs "__" rather than "_".
  const Case cases[] = {
      {"", "", false, true},
      {"a", "", false, false},
      {"", "%", false, true},
      {"anything", "%", false, true},
      {"", "_", false, false},
      {"", "%%", false, true},
      {"abc", "a_c", false, true},
      {"a_c", "a_c", false, true},
      {"abbc", "a_c", false, false},
      {"abc", "abc", false, true},
      {"abc", "ab", false, false},
      {"ab", "abc", false, false},
      {"abc", "a%", false, true},
      {"abc", "%c", false, true},
      {"abc", "%b%", false, true},
      {"abc", "%d%", false, false},
      {"aXbXc", "a%b%c", false, true},
      {"mississippi", "m%iss%pi", false, true},
      {"mississippi", "m%iss%pix", false, false},
      {"100%", "100%", false, true},  // % stays a wildcard
      {"1000", "100%", false, true},
      // Characters, not bytes.
      {"\u00E9", "_", false, true},
      {"\U0001F600", "_", false, true},
      {"\U0001F600", "__", false, false},
      {"a\u20ACc", "a_c", false, true},
      {"\u00E9t\u00E9", "%t_", false, true},
      // Case folding, full lower-case mapping per character on both sides.
      {"ABC", "a%c", false, false},
      {"ABC", "a%c", true, true},
      {"abc", "A%C", true, true},
      {"\u00C9T\u00C9", "\u00E9t\u00E9", true, true},
      {"\u00C9T\u00C9", "\u00E9t\u00E9", false, false},
      {"\u0130", "i\u0307", true, true},  // U+0130 lowers to two characters
      {"\u0130", "_", true, false},
      {"\u0130", "__", true, true},
      {"\u03A3", "\u03C3", true, true},  // no final-sigma rule
      {"STRASSE", "stra_se", true, true},
      {"\u00DF", "ss", true, false},  // upper-case expansion plays no part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " LIKE " + c.pattern + (c.fold ? " (fold)" : ""));
    EXPECT_EQ(like_matches(c.text, c.pattern, c.fold), c.matches);
  }
}

// A plain strong_ordering converts to the optional, so this serves both orderings, and a failure
// prints a word.
std::string ordering_name(std::optional<strong_ordering> o) {
  if (!o) return "none";
  if (*o < 0) return "less";
  if (*o > 0) return "greater";
  return "equal";
}

TEST(PropValueTest, CompareValues) {
  // 2^53+1 is the smallest positive integer that a double cannot hold; converted, it ties to even
  // and becomes 2^53.
  const int64_t two53p1 = (int64_t{1} << 53) + 1;
  struct Case {
    PropValue a;
    PropValue b;
    std::string expected;  // less, equal, greater or none
  };
  // "none" is distinct from "equal": it covers Null with anything, NaN, mixed kinds other than Int
  // with Float, and unequal maps. In a list the first element pair that is not a tie decides, so
  // ["x", 1] against [1, "x"] is "none" at index 0. For Uuid the first byte decides, so 1 beats 0
  // whatever follows.
  const Case cases[] = {
      {PropValue(), PropValue(), "none"},
      {PropValue(), 1, "none"},
      {1, PropValue(), "none"},
      {false, true, "less"},
      {true, true, "equal"},
      {-5, 3, "less"},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 1, "greater"},
      {1, 1.0, "equal"},
      {1.0, 1, "equal"},
      {two53p1, 9007199254740992.0, "equal"},
      {9007199254740992.0, two53p1, "equal"},
      {1, 1.5, "less"},
      {2, 1.5, "greater"},
      {1, kNaN, "none"},
      {kNaN, 1, "none"},
      {kNaN, kNaN, "none"},
      {1.0, kNaN, "none"},
      {-0.0, 0.0, "equal"},
      {0, -0.0, "equal"},
      {-kInf, kInf, "less"},
      {"a", "b", "less"},
      {"ab", "a", "greater"},
      {"", "", "equal"},
      {"\xC3\xA9", "z", "greater"},  // bytes compare unsigned
      {Bytes{"\x80"}, Bytes{"\x7F"}, "greater"},
      {Bytes{"ab"}, Bytes{"abc"}, "less"},
      {Timestamp{5}, Timestamp{6}, "less"},
      {Timestamp{5}, 5, "none"},
      {5, Timestamp{5}, "none"},
      {"a", Bytes{"a"}, "none"},
      {true, 1, "none"},
      {Uuid{{1}}, Uuid{{0, 255}}, "greater"},
      {List{1, 2}, List{1, 2, 0}, "less"},
      {List{1, 2}, List{1, 2}, "equal"},
      {List{PropValue(), 1}, List{PropValue(), 2}, "less"},
      {List{PropValue()}, List{1}, "none"},
      {List{1.5}, List{kNaN}, "none"},
      {List{1}, List{1.0}, "equal"},
      {List{List{1, "b"}}, List{List{1, "a"}}, "greater"},
      {List{"x", 1}, List{1, "x"}, "none"},
      {Map{{"a", 1}}, Map{{"a", 1}}, "equal"},
      {Map{{"a", 1}}, Map{{"a", 2}}, "none"},
      {Map{{"a", kNaN}}, Map{{"a", kNaN}}, "none"},
      {Map{}, List{}, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.debug() + " vs " + c.b.debug());
    EXPECT_EQ(ordering_name(compare_values(c.a, c.b)), c.expected);
  }
}

TEST(PropValueTest, TotalCmpPairs) {
  const int64_t two53p1 = (int64_t{1} << 53) + 1;
  // A Null that is present, as opposed to std::nullopt in a row; the two must rank the same.
  const PropValue null;
  struct Case {
    std::optional<PropValue> a;  // nullopt: absent
    std::optional<PropValue> b;
    std::string expected;
  };
  // Pairs that compare_values leaves unranked get an answer here. Different kinds go by rank, so
  // Timestamp 5 is above Int 5 and the largest Int is below the empty string. Pairs of one kind
  // may tie, as the two differing maps do. The sign of a NaN picks its end of the numbers, and Int
  // 0 behaves as 0.0, above -0.0.
  const Case cases[] = {
      {null, null, "equal"},
      {std::nullopt, null, "equal"},
      {null, std::nullopt, "equal"},
      {std::nullopt, std::nullopt, "equal"},
      {std::nullopt, false, "less"},
      {null, false, "less"},
      {1, 1.0, "equal"},
      {two53p1, 9007199254740992.0, "equal"},
      {two53p1, two53p1 - 1, "greater"},  // two Ints order exactly
      {kNaN, kInf, "greater"},
      {kNaN, std::numeric_limits<int64_t>::max(), "greater"},
      {-kNaN, -kInf, "less"},
      {kNaN, kNaN, "equal"},
      {-0.0, 0.0, "less"},
      {-0.0, 0, "less"},
      {0, -0.0, "greater"},
      {0, 0.0, "equal"},
      {std::numeric_limits<int64_t>::max(), "", "less"},
      {"\xFF", Bytes{""}, "less"},
      {Bytes{"\xFF"}, Timestamp{std::numeric_limits<int64_t>::min()}, "less"},
      {Timestamp{5}, 5, "greater"},
      {Timestamp{0}, Uuid{}, "less"},
      {Uuid{{255}}, List{}, "less"},
      {List{}, Map{}, "less"},
      {Map{{"a", 1}}, Map{{"b", 2}}, "equal"},
      {List{PropValue()}, List{1}, "equal"},
      {List{1.5}, List{kNaN}, "equal"},
      {List{1, 2}, List{1, 2, 0}, "less"},
      {true, false, "greater"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.a ? c.a->debug() : "absent") + " vs " + (c.b ? c.b->debug() : "absent"));
    // Absence reaches total_cmp as a null pointer; a present operand is borrowed from the row.
    const PropValue* a = c.a ? &*c.a : nullptr;
    const PropValue* b = c.b ? &*c.b : nullptr;
    EXPECT_EQ(ordering_name(total_cmp(a, b)), c.expected);
    // The order is antisymmetric.
    EXPECT_EQ(total_cmp(b, a), 0 <=> total_cmp(a, b));
  }
}

TEST(PropValueTest, TotalCmpSortsMixedKinds) {
  // Ascending under the total order, each strictly less than the next.
  const std::vector<PropValue> sorted = {
      PropValue(),
      false,
      true,
      -kNaN,
      -kInf,
      std::numeric_limits<int64_t>::min(),
      -1.5,
      -0.0,
      0,
      1,
      1.5,
      kInf,
      kNaN,
      "",
      "a",
      "\xC3\xA9",
      Bytes{""},
      Bytes{"\x80"},
      Timestamp{-1},
      Timestamp{0},
      Uuid{},
      Uuid{{1}},
      List{},
      List{1},
      Map{},
  };
  // Checks neighbours for strict less, so two entries that tied would fail here before the sort is
  // tried.
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    SCOPED_TRACE(sorted[i].debug() + " < " + sorted[i + 1].debug());
    EXPECT_EQ(total_cmp(sorted[i], sorted[i + 1]), strong_ordering::less);
  }
  // Starts from the exact reverse, so that the sort has to move nearly everything.
  std::vector<PropValue> shuffled(sorted.rbegin(), sorted.rend());
  std::stable_sort(shuffled.begin(), shuffled.end(),
                   [](const PropValue& a, const PropValue& b) { return total_cmp(a, b) < 0; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    SCOPED_TRACE(i);
    // Compared as text because operator== would call a NaN unequal to itself.
    EXPECT_EQ(shuffled[i].debug(), sorted[i].debug());
  }
}

TEST(PropValueTest, ValueDepth) {
  EXPECT_EQ(value_depth(1), 1u);
  EXPECT_EQ(value_depth(List{}), 1u);
  EXPECT_EQ(value_depth(Map{}), 1u);
  EXPECT_EQ(value_depth(List{1}), 2u);
  // Outer list 1, inner list 2, map 3, and the empty list in it 4; the scalars beside them reach
  // just 2.
  EXPECT_EQ(value_depth(List{1, List{Map{{"a", List{}}}}, 2}), 4u);
  EXPECT_EQ(value_depth(Map{{"a", 1}, {"b", Map{{"c", List{2}}}}}), 4u);
}

TEST(PropValueTest, ValueDepthOfVeryDeepValueDoesNotRecurse) {
  // Far deeper than any stack would allow if measured recursively.
  constexpr size_t kDepth = 200000;
  PropValue value = 1;
  // Starts at 1 because the bare scalar already has depth 1, so the loop adds kDepth - 1 lists.
  for (size_t i = 1; i < kDepth; ++i) {
    List outer;
    // Moved, since copying would recurse through the whole chain built so far.
    outer.push_back(std::move(value));
    value = PropValue(std::move(outer));
  }
  EXPECT_EQ(value_depth(value), kDepth);
  // Take it apart from the outside in so that its own destructor recurses only one level.
  while (PropValue::List* list = value.as_list()) {
    // Goes through a local because assigning to `value` replaces the list that holds this element.
    // The old list is then left with just a moved-from element to destroy.
    PropValue inner = std::move(list->front());
    value = std::move(inner);
  }
}

}  // namespace
}  // namespace vuqra
