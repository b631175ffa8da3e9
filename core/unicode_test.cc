#include "core/unicode.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string_view>

namespace vuqra::unicode {
namespace {

struct PropertyCase {
  char32_t cp;
  bool expected;
};

void check_property(bool (*property)(char32_t), std::initializer_list<PropertyCase> cases) {
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(fmt::format("U+{:04X}", static_cast<uint32_t>(c.cp)));
    EXPECT_EQ(property(c.cp), c.expected);
  }
}

TEST(UnicodeTest, Version) { EXPECT_EQ(std::string_view(version()), "15.0.0"); }

TEST(UnicodeTest, GraphemeExtend) {
  check_property(is_grapheme_extend,
                 {{0x0300, true},    // combining grave, first of its block
                  {0x0301, true},    // combining acute
                  {0x036F, true},    // last of the block
                  {0x0370, false},   // just after it
                  {0x200C, true},    // zero width non-joiner
                  {0x200D, false},   // zero width joiner is not
                  {0xFE0F, true},    // variation selector 16
                  {0x0488, true},    // enclosing mark (Me)
                  {0xFF9E, true},    // halfwidth voiced mark: Other_Grapheme_Extend
                  {0x1F3FB, false},  // emoji modifiers are not
                  {0xE0100, true},   // variation selector 17
                  {0x0041, false},
                  {0x0000, false},
                  {0x10FFFF, false}});
}

TEST(UnicodeTest, Printable) {
  check_property(is_printable, {{0x0020, true},  // space: the one printable separator
                                {0x0041, true},   {0x007E, true},  {0x007F, false},  // Cc
                                {0x0000, false},                                     // Cc
                                {0x0085, false},                                     // Cc
                                {0x00A0, false},                                     // Zs
                                {0x00A1, true},   {0x00AD, false},  // soft hyphen: Cf
                                {0x0301, true},   // Mn is printable (escaped as Grapheme_Extend)
                                {0x0378, false},  // unassigned: Cn
                                {0x2028, false},  // Zl
                                {0x2029, false},  // Zp
                                {0x3000, false},  // Zs
                                {0x4E00, true},   // inside a ranged block of UnicodeData
                                {0x9FFF, true},   // its last code point
                                {0xAC00, true},   // Hangul syllable, ranged too
                                {0xD800, false},  // Cs
                                {0xE000, false},  // Co
                                {0xFEFF, false},  // Cf
                                {0xFFFD, true},   {0xFFFF, false},  // noncharacter: Cn
                                {0x1F600, true},  {0x20000, true}, {0xE0001, false},  // Cf
                                {0xF0000, false},                                     // Co
                                {0x10FFFF, false}});
}

TEST(UnicodeTest, Cased) {
  check_property(is_cased, {{U'A', true},
                            {U'z', true},
                            {U'0', false},
                            {0x00AA, true},   // feminine ordinal: Other_Lowercase
                            {0x01C5, true},   // titlecase Dz
                            {0x03A3, true},   // capital sigma
                            {0x02B0, true},   // modifier small h: Other_Lowercase
                            {0x05D0, false},  // Hebrew alef has no case
                            {0x4E00, false},
                            {0x0301, false}});
}

TEST(UnicodeTest, CaseIgnorable) {
  check_property(is_case_ignorable, {{U'\'', true},  // apostrophe: Word_Break MidNumLet
                                     {U'.', true},
                                     {U':', true},
                                     {0x00AD, true},  // soft hyphen: Cf
                                     {0x0301, true},  // Mn
                                     {0x02B0, true},  // Lm
                                     {U'A', false},
                                     {U'-', false},
                                     {U'0', false}});
}

TEST(UnicodeTest, Alphabetic) {
  check_property(is_alphabetic, {{U'a', true},
                                 {U'Z', true},
                                 {U'0', false},
                                 {U'_', false},
                                 {0x00AA, true},  // feminine ordinal indicator
                                 {0x00E9, true},
                                 {0x0345, true},  // combining ypogegrammeni: Other_Alphabetic
                                 {0x0301, false},
                                 {0x05D0, true},  // Hebrew alef
                                 {0x2160, true},  // Roman numeral one: Nl
                                 {0x4E00, true},
                                 {0x1F600, false}});
}

TEST(UnicodeTest, Numeric) {
  check_property(is_numeric, {{U'0', true},
                              {U'9', true},
                              {U'a', false},
                              {0x00B2, true},   // superscript two: No
                              {0x00BD, true},   // one half: No
                              {0x0660, true},   // Arabic-Indic zero: Nd
                              {0x2160, true},   // Roman numeral one: Nl
                              {0x3007, true},   // ideographic zero: Nl
                              {0x4E00, false},  // CJK "one" is a letter
                              {0x1D7CE, true},  // mathematical bold zero
                              {0x1F100, true}});
}

TEST(UnicodeTest, WhiteSpace) {
  check_property(is_white_space, {{U' ', true},
                                  {U'\t', true},
                                  {U'\n', true},
                                  {0x000B, true},
                                  {0x000D, true},
                                  {0x001C, false},
                                  {0x0085, true},
                                  {0x00A0, true},
                                  {0x1680, true},
                                  {0x200B, false},  // zero width space is not
                                  {0x2028, true},
                                  {0x3000, true},
                                  {0xFEFF, false},
                                  {U'a', false}});
}

TEST(UnicodeTest, CaseMappings) {
  struct Case {
    char32_t cp;
    std::u32string lower;
    std::u32string upper;
  };
  const Case cases[] = {
      {U'A', U"a", U"A"},
      {U'a', U"a", U"A"},
      {U'0', U"0", U"0"},
      {0x00C9, U"\u00E9", U"\u00C9"},
      {0x00DF, U"\u00DF", U"SS"},       // sharp s upper-cases to two
      {0x0130, U"i\u0307", U"\u0130"},  // dotted capital I lowers to two
      {0x0131, U"\u0131", U"I"},        // dotless i
      {0x03A3, U"\u03C3", U"\u03A3"},   // no final-sigma rule
      {0x03C2, U"\u03C2", U"\u03A3"},
      {0x0390, U"\u0390", U"\u0399\u0308\u0301"},  // three code points
      {0x01C5, U"\u01C6", U"\u01C4"},              // title-case digraph
      {0x1E9E, U"\u00DF", U"\u1E9E"},              // capital sharp s
      {0xFB00, U"\uFB00", U"FF"},                  // ligature ff
      {0x1F88, U"\u1F80", U"\u1F08\u0399"},        // unconditional special casing
      {0x0149, U"\u0149", U"\u02BCN"},
      {0x2160, U"\u2170", U"\u2160"},
      {0x10400, U"\U00010428", U"\U00010400"},  // Deseret
      {0x1E921, U"\U0001E943", U"\U0001E921"},  // Adlam
      {0x4E00, U"\u4E00", U"\u4E00"},
      {0x10FFFF, U"\U0010FFFF", U"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("U+{:04X}", static_cast<uint32_t>(c.cp)));
    std::u32string lower = U"<";
    append_lower(c.cp, lower);
    EXPECT_EQ(lower, U"<" + c.lower);  // appends, keeping what is there
    std::u32string upper;
    append_upper(c.cp, upper);
    EXPECT_EQ(upper, c.upper);
  }
}

}  // namespace
}  // namespace vuqra::unicode
