/*
 * Answers property questions and case mappings for single code points by binary search in constant
 * tables. A property holds when the code point lies in one of its table's ranges. A case mapping
 * is sought in the one-to-one table, then in the one-to-many table, and otherwise the code point
 * maps to itself. Every search relies on the tables staying sorted.
 */
#include "core/unicode.h"

#include <algorithm>

#include "core/unicode_tables.h"

namespace vuqra::unicode {
namespace {

using tables::CaseMulti;
using tables::CaseSingle;
using tables::Range;

bool in_ranges(std::span<const Range> ranges, char32_t cp) {
  // The first range that ends at or after cp is the only one that can hold it.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), cp,
                             [](const Range& r, char32_t c) { return r.last < c; });
  // The search has settled the upper end, so only the start is left to test. With ranges 10-20 and
  // 30-40, 25 lands on the second and fails since 30 > 25, while 45 lands on end().
  return it != ranges.end() && it->first <= cp;
}

template <typename Entry>
const Entry* find_entry(std::span<const Entry> table, char32_t cp) {
  auto it = std::lower_bound(table.begin(), table.end(), cp,
                             [](const Entry& e, char32_t c) { return e.cp < c; });
  // The search may stop at a larger code point, hence the equality test; null means this table has
  // no mapping.
  return it != table.end() && it->cp == cp ? &*it : nullptr;
}

void append_mapped(std::span<const CaseSingle> singles, std::span<const CaseMulti> multis,
                   char32_t cp, std::u32string& out) {
  if (const CaseSingle* s = find_entry(singles, cp)) {
    out.push_back(s->mapped);
  } else if (const CaseMulti* m = find_entry(multis, cp)) {
    for (char32_t c : m->mapped) {
      if (c != 0) out.push_back(c);
    }
  } else {
    out.push_back(cp);
  }
}

}  // namespace

const char* version() { return tables::kVersion; }

bool is_grapheme_extend(char32_t cp) { return in_ranges(tables::kGraphemeExtend, cp); }
bool is_printable(char32_t cp) { return in_ranges(tables::kPrintable, cp); }
bool is_alphabetic(char32_t cp) { return in_ranges(tables::kAlphabetic, cp); }
bool is_cased(char32_t cp) { return in_ranges(tables::kCased, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(tables::kCaseIgnorable, cp); }
bool is_numeric(char32_t cp) { return in_ranges(tables::kNumeric, cp); }
bool is_white_space(char32_t cp) { return in_ranges(tables::kWhiteSpace, cp); }

void append_lower(char32_t cp, std::u32string& out) {
  append_mapped(tables::kLowerSingle, tables::kLowerMulti, cp, out);
}

void append_upper(char32_t cp, std::u32string& out) {
  append_mapped(tables::kUpperSingle, tables::kUpperMulti, cp, out);
}

}  // namespace vuqra::unicode
