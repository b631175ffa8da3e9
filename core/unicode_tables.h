// The generated Unicode tables behind core/unicode.h (core/unicode_tables.cc, written by
// tools/gen_unicode.py). Every table is sorted by code point. Thread-safety: constant data.
#pragma once

#include <span>

namespace vuqra::unicode::tables {

struct Range {
  char32_t first;
  char32_t last;  // inclusive
};

struct CaseSingle {
  char32_t cp;
  char32_t mapped;
};

// A mapping to two or three code points; unused slots are 0.
struct CaseMulti {
  char32_t cp;
  char32_t mapped[3];
};

extern const char kVersion[];

extern const std::span<const Range> kGraphemeExtend;
extern const std::span<const Range> kPrintable;
extern const std::span<const Range> kAlphabetic;
extern const std::span<const Range> kCased;
extern const std::span<const Range> kCaseIgnorable;
extern const std::span<const Range> kNumeric;
extern const std::span<const Range> kWhiteSpace;

// A code point maps through at most one of its direction's two tables.
extern const std::span<const CaseSingle> kLowerSingle;
extern const std::span<const CaseMulti> kLowerMulti;
extern const std::span<const CaseSingle> kUpperSingle;
extern const std::span<const CaseMulti> kUpperMulti;

}  // namespace vuqra::unicode::tables
