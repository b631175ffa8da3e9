// Unicode character properties and per-code-point case mappings, from tables generated out of the
// Unicode Character Database and committed, so tokens, case folds and stored indexes never shift
// with the machine. Thread-safety: pure functions over constant tables.
#pragma once

#include <string>

namespace vuqra::unicode {

// The Unicode version the tables were generated from.
const char* version();

bool is_grapheme_extend(char32_t cp);
// Printable: general category not Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs, except U+0020 which is.
bool is_printable(char32_t cp);
bool is_alphabetic(char32_t cp);
// The Cased and Case_Ignorable properties, which decide where a capital sigma is word-final.
bool is_cased(char32_t cp);
bool is_case_ignorable(char32_t cp);
// General category Nd, Nl or No.
bool is_numeric(char32_t cp);
bool is_white_space(char32_t cp);

// Full lower/upper-case mapping of one code point, without context (one code point can map to
// several, e.g. U+0130 lowers to two); appended to `out`. Unmapped code points append themselves.
void append_lower(char32_t cp, std::u32string& out);
void append_upper(char32_t cp, std::u32string& out);

}  // namespace vuqra::unicode
