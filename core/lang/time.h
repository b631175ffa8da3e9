// The texts of the typed TIMESTAMP and UUID literals of both query languages, turned into values:
// a refused text gives nothing, and the operand parser reports it. Also the day count and digit
// reader they are built from. Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/value.h"

namespace vuqra::lang {

// A Timestamp (microseconds since 1970-01-01T00:00:00 UTC, proleptic Gregorian, negative before
// 1970) for a text `date[(' '|'T'|'t')time[zone]]`, trimmed of Unicode White_Space first:
// - date: the first 10 bytes, three hyphen-separated digit runs year-month-day (so 2024-1-005
//   and 20240-1-05 are dates too); the day must exist in that month and year.
// - time: hour:minute[:seconds[.fraction]]; 0-23, 0-59, 0-59; the first six fraction digits are
//   the microseconds, the rest are cut off; a full stop alone is a zero fraction.
// - zone: Z or z, or a sign with hours:minutes (0-23, 0-59); none means UTC.
// Nothing when the text has another form, or when the value leaves the signed 64-bit range.
std::optional<PropValue> parse_timestamp(std::string_view text);

// A Uuid for a text of 32 hexadecimal digits (either case), trimmed of Unicode White_Space, with
// any number of leading '{' and trailing '}' and hyphens anywhere; the first two digits give byte
// 0. Nothing for any other text.
std::optional<PropValue> parse_uuid(std::string_view text);

// The day number of a proleptic Gregorian date, 0 for 1970-01-01 and negative before it. Meant for
// months 1 to 12, days 1 to 31 and years within +-10^15 (outside those the arithmetic can
// overflow).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

// The value of a text of one or more ASCII digits (no sign, no spaces, leading zeros allowed);
// nothing for any other text or for a value beyond the signed 64-bit range.
std::optional<int64_t> num(std::string_view text);

}  // namespace vuqra::lang
