/*
 * Turns literal text into timestamps and UUIDs, with nullopt for whatever does not fit. Both
 * parsers first trim white space, then work on views into the caller's text. A timestamp is cut
 * into a ten-byte date, a time and a zone; num reads the digits of each piece, range checks
 * follow, and the parts are joined as microseconds since 1970-01-01 UTC. Steps that could leave
 * int64_t are checked, so a huge year is refused instead of wrapping.
 */
#include "core/lang/time.h"

#include <array>
#include <string>

#include "core/unicode.h"
#include "core/utf8.h"

namespace vuqra::lang {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
constexpr size_t kDateBytes = 10;
constexpr size_t kFractionDigits = 6;  // microseconds
constexpr size_t kUuidDigits = 32;
constexpr int64_t kMaxHour = 23;
constexpr int64_t kMaxMinute = 59;
constexpr int64_t kMaxSecond = 59;

// Lets the trimming below turn decoded code points back into byte offsets.
size_t utf8_length(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

// `text` without leading and trailing White_Space. Ill-formed UTF-8 gives nothing: its bytes are
// no White_Space, so they would stay, and no literal accepts a byte outside ASCII.
std::optional<std::string_view> trim_white_space(std::string_view text) {
  if (validate_utf8(text)) return std::nullopt;
  const std::u32string cps = decode_utf8(text);
  size_t first = 0;
  size_t begin = 0;
  while (first < cps.size() && unicode::is_white_space(cps[first]))
    begin += utf8_length(cps[first++]);
  // The backward scan stops at `first`, so a text of nothing but white space gives an empty view.
  size_t last = cps.size();
  size_t end = text.size();
  while (last > first && unicode::is_white_space(cps[last - 1])) end -= utf8_length(cps[--last]);
  return text.substr(begin, end - begin);
}

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, because it indexes the table.
int64_t days_in_month(int64_t year, int64_t month) {
  static constexpr std::array<int64_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[static_cast<size_t>(month - 1)];
}

bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// The zone's offset east of UTC in seconds, from the text after its sign: hours:minutes.
std::optional<int64_t> zone_offset(std::string_view zone, bool negative) {
  const size_t colon = zone.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> hours = num(zone.substr(0, colon));
  const std::optional<int64_t> minutes = num(zone.substr(colon + 1));
  if (!hours || !minutes || !in_range(*hours, 0, kMaxHour) || !in_range(*minutes, 0, kMaxMinute)) {
    return std::nullopt;
  }
  // "+05:30" gives 5 * 3600 + 30 * 60 = 19800; a minus sign negates it.
  const int64_t offset = *hours * 3600 + *minutes * 60;
  return negative ? -offset : offset;
}

// The first six digits of a fraction, padded with zeros: its microseconds. Later digits are cut.
std::optional<int64_t> fraction_micros(std::string_view fraction) {
  if (fraction.empty()) return 0;
  // The whole fraction is read, so a non-digit after the sixth place is refused too.
  if (!num(fraction)) return std::nullopt;
  int64_t micros = 0;
  // "5" becomes 500000 and "1234567" becomes 123456.
  for (size_t i = 0; i < kFractionDigits; ++i) {
    micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  return micros;
}

// Microseconds since midnight for `hour:minute[:seconds[.fraction]]`.
std::optional<int64_t> time_of_day_micros(std::string_view time) {
  std::array<std::string_view, 3> pieces;
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t colon = time.find(':', start);
    if (count == pieces.size()) return std::nullopt;  // a fourth piece
    // With no colon left, npos as the length takes the rest of the text as the last piece.
    pieces[count++] = time.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count < 2) return std::nullopt;
  const std::optional<int64_t> hour = num(pieces[0]);
  const std::optional<int64_t> minute = num(pieces[1]);
  if (!hour || !minute || !in_range(*hour, 0, kMaxHour) || !in_range(*minute, 0, kMaxMinute)) {
    return std::nullopt;
  }
  int64_t seconds = 0;
  int64_t micros = 0;
  if (count == 3) {
    const size_t stop = pieces[2].find('.');
    const std::optional<int64_t> whole = num(pieces[2].substr(0, stop));
    if (!whole || !in_range(*whole, 0, kMaxSecond)) return std::nullopt;
    seconds = *whole;
    if (stop != std::string_view::npos) {
      const std::optional<int64_t> fraction = fraction_micros(pieces[2].substr(stop + 1));
      if (!fraction) return std::nullopt;
      micros = *fraction;
    }
  }
  // 01:02:03.5 gives 3723 seconds and 500000 microseconds, so 3723500000.
  return micros + (*hour * 3600 + *minute * 60 + seconds) * kMicrosPerSecond;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Accepts ASCII digits only: a sign, a blank or an empty text gives nothing, and so does a value
// beyond int64_t. Leading zeros are fine.
std::optional<int64_t> num(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  return value;
}

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  const int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero; the shift by 399 rounds negative years down, so yoe stays
  // within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;  // days since March 1
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080: 584388
  // + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::optional<PropValue> parse_timestamp(std::string_view text) {
  const std::optional<std::string_view> trimmed = trim_white_space(text);
  if (!trimmed || trimmed->size() < kDateBytes) return std::nullopt;
  // A date ending inside a multi-byte character holds a byte that is no digit: refused below.
  const std::string_view date = trimmed->substr(0, kDateBytes);
  const std::string_view rest = trimmed->substr(kDateBytes);

  const size_t dash1 = date.find('-');
  if (dash1 == std::string_view::npos) return std::nullopt;
  const size_t dash2 = date.find('-', dash1 + 1);
  if (dash2 == std::string_view::npos || date.find('-', dash2 + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<int64_t> year = num(date.substr(0, dash1));
  const std::optional<int64_t> month = num(date.substr(dash1 + 1, dash2 - dash1 - 1));
  const std::optional<int64_t> day = num(date.substr(dash2 + 1));
  // The month is tested before days_in_month is called, which relies on it.
  if (!year || !month || !day || !in_range(*month, 1, 12) ||
      !in_range(*day, 1, days_in_month(*year, *month))) {
    return std::nullopt;
  }
  int64_t micros;
  // Ten bytes leave room for a six-digit year, and "999999-1-1" is too many microseconds for
  // int64_t.
  if (__builtin_mul_overflow(days_from_civil(*year, *month, *day), kMicrosPerDay, &micros)) {
    return std::nullopt;
  }
  if (rest.empty()) return PropValue(Timestamp{micros});

  if (rest[0] != ' ' && rest[0] != 'T' && rest[0] != 't') return std::nullopt;
  std::string_view time = rest.substr(1);
  // A time without a zone counts as UTC.
  int64_t offset_seconds = 0;
  if (!time.empty() && (time.back() == 'Z' || time.back() == 'z')) {
    time.remove_suffix(1);
  } else if (const size_t sign = time.find_last_of("+-"); sign != std::string_view::npos) {
    const std::optional<int64_t> offset = zone_offset(time.substr(sign + 1), time[sign] == '-');
    if (!offset) return std::nullopt;
    offset_seconds = *offset;
    time = time.substr(0, sign);
  }
  const std::optional<int64_t> time_micros = time_of_day_micros(time);
  // The offset is east of UTC, so it is subtracted: 12:00+02:00 is stored as 10:00 UTC.
  if (!time_micros || __builtin_add_overflow(micros, *time_micros, &micros) ||
      __builtin_sub_overflow(micros, offset_seconds * kMicrosPerSecond, &micros)) {
    return std::nullopt;
  }
  return PropValue(Timestamp{micros});
}

std::optional<PropValue> parse_uuid(std::string_view text) {
  const std::optional<std::string_view> trimmed = trim_white_space(text);
  if (!trimmed) return std::nullopt;
  std::string_view body = *trimmed;
  while (!body.empty() && body.front() == '{') body.remove_prefix(1);
  while (!body.empty() && body.back() == '}') body.remove_suffix(1);

  Uuid uuid;
  size_t digits = 0;
  for (const char c : body) {
    if (c == '-') continue;
    const int value = hex_value(c);
    // A 33rd digit is refused before it could be written past the 16 bytes.
    if (value < 0 || digits == kUuidDigits) return std::nullopt;
    uint8_t& byte = uuid.bytes[digits / 2];
    // The even digit sets the high half and clears the low one, then the odd digit fills it: "a7"
    // gives 0xA0, then 0xA7.
    byte = static_cast<uint8_t>(digits % 2 == 0 ? value << 4 : byte | value);
    ++digits;
  }
  // Exactly 32 digits also means that each byte of uuid has been written.
  if (digits != kUuidDigits) return std::nullopt;
  return PropValue(uuid);
}

}  // namespace vuqra::lang
