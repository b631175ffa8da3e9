/*
 * Pins which texts parse_timestamp, parse_uuid and num accept and the exact values they give, and
 * checks days_from_civil. The timestamp tables go through check_timestamps, which compares an
 * optional count, so one equality catches both a wrong value and a wrong refusal. Expected values
 * are whole days, hours and minutes added to a known midnight. Two further tests take the
 * std::chrono calendar as an independent reference over random dates; their seeds are fixed, so a
 * failure repeats with the same standard library.
 */
#include "core/lang/time.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace vuqra::lang {
namespace {

// Microseconds, the unit of Timestamp::micros, so these add directly to an expected value.
constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
// Day 19'727 times kDay.
constexpr int64_t k20240105 = 1'704'412'800'000'000;  // 2024-01-05T00:00:00Z
// Day -719'528 times kDay, the lowest midnight the date form can write.
constexpr int64_t kYear0 = -62'167'219'200'000'000;   // 0000-01-01T00:00:00Z
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Nullopt stands for a refusal. A value of another kind also ends as nullopt, but the EXPECT_NE
// has failed the test by then, so it cannot pass for an expected refusal.
std::optional<int64_t> timestamp_micros(std::string_view text) {
  const std::optional<PropValue> value = parse_timestamp(text);
  if (!value) return std::nullopt;
  const Timestamp* ts = value->as_timestamp();
  EXPECT_NE(ts, nullptr) << "not a Timestamp: " << value->debug();
  // The second branch is spelled as an optional because std::nullopt and a plain int64_t have no
  // common type.
  return ts == nullptr ? std::nullopt : std::optional<int64_t>(ts->micros);
}

// The text is a std::string with its own length, so a row can hold a zero byte.
struct TimestampCase {
  std::string text;
  std::optional<int64_t> micros;  // nullopt: refused
};

// EXPECT rather than ASSERT lets the rows after a mismatch still run; the trace names the text at
// fault, with unprintable bytes escaped.
void check_timestamps(std::initializer_list<TimestampCase> cases) {
  for (const TimestampCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(timestamp_micros(c.text), c.micros);
  }
}

// Field widths are free while the whole is 10 bytes: 2024-1-005 gives 2024, 1 and 5, but 2024-1-05
// is a byte short. A sign cannot be written, as a leading hyphen leaves an empty first run and a
// plus is no digit, so years below 0 are out of reach.
TEST(ParseTimestampTest, Dates) {
  check_timestamps({
      {"1970-01-01", 0},
      {"1969-12-31", -kDay},
      {"1970-01-02", kDay},
      {"2024-01-05", k20240105},
      {"0000-01-01", kYear0},  // year 0 is a leap year: 366 days before 0001-01-01
      {"0001-01-01", -62'135'596'800'000'000},
      {"1900-03-01", -2'203'891'200'000'000},
      {"9999-12-31", 253'402'214'400'000'000},
      // The date is the first 10 bytes, split at hyphens into three digit runs.
      {"2024-1-005", k20240105},
      {"02024-1-05", k20240105},
      {"20240-1-05", 576'545'817'600'000'000},
      {"2024-1-05", std::nullopt},  // 9 bytes
      {"2024/01/05", std::nullopt},
      {"2024.01.05", std::nullopt},
      {"2024--1-05", std::nullopt},
      {"-024-01-05", std::nullopt},
      {"+024-01-05", std::nullopt},
      {"2024-01-0510:00", std::nullopt},  // the 11th byte is no separator
      {"2024-01-5T10:00", std::nullopt},
      {"２０２４-01-05", std::nullopt},  // digits outside ASCII
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1970-01-01x", std::nullopt},
      // Month and day ranges.
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},
  });
}

// The century years tell the leap rule apart: 0, 1600, 2000 and 2400 divide by 400 and have a 29
// February, while 1900 and 2100 do not. In year 0 that day lies 31 + 28 = 59 days after 1 January.
// The 31st is asked of all four 30-day months.
TEST(ParseTimestampTest, MonthLengthsAndLeapDays) {
  check_timestamps({
      {"2000-02-29", 951'782'400'000'000},   {"2400-02-29", 13'574'563'200'000'000},
      {"2024-02-29", 1'709'164'800'000'000}, {"1600-02-29", -11'670'998'400'000'000},
      {"0000-02-29", kYear0 + 59 * kDay},    {"2024-03-01", 1'709'164'800'000'000 + kDay},
      {"1900-02-29", std::nullopt},          {"2100-02-29", std::nullopt},
      {"2023-02-29", std::nullopt},          {"2024-02-30", std::nullopt},
      {"2023-02-28", 1'677'542'400'000'000}, {"2024-01-31", k20240105 + 26 * kDay},
      {"2024-01-32", std::nullopt},          {"2024-04-30", 1'714'435'200'000'000},
      {"2024-04-31", std::nullopt},          {"2024-06-31", std::nullopt},
      {"2024-09-31", std::nullopt},          {"2024-11-31", std::nullopt},
      {"2024-12-31", 1'735'603'200'000'000}, {"2024-12-32", std::nullopt},
  });
}

// One digit and extra leading zeros both read, so 1:2:3 and 010:000:009 are times. A leap second,
// 23:59:60, is refused. Before 1970 the time still counts forward from midnight: the last
// microsecond of 1969 is -kDay + (kDay - 1) = -1.
TEST(ParseTimestampTest, TimesAndSeparators) {
  const int64_t ten = k20240105 + 10 * kHour;
  check_timestamps({
      {"2024-01-05T10:00:00Z", ten},
      {"2024-01-05 10:00:00", ten},
      {"2024-01-05t10:00", ten},
      {"2024-01-05T10:00:00z", ten},
      {"2024-01-05T10:00", ten},
      {"2024-01-05T1:2:3", k20240105 + kHour + 2 * kMinute + 3 * kSecond},
      {"2024-01-05T010:000:009", ten + 9 * kSecond},
      {"2024-01-05T00:00:00", k20240105},
      {"2024-01-05T23:59:59", k20240105 + kDay - kSecond},
      {"1969-12-31T23:59:59.999999", -1},
      {"2024-01-05  10:00", std::nullopt},  // two spaces
      {"2024-01-05\t10:00", std::nullopt},
      {"2024-01-05X10:00", std::nullopt},
      {"2024-01-05_10:00", std::nullopt},
      {"2024-01-05T", std::nullopt},
      {"2024-01-05T10", std::nullopt},
      {"2024-01-05T10:", std::nullopt},
      {"2024-01-05T10:00:", std::nullopt},
      {"2024-01-05T:00", std::nullopt},
      {"2024-01-05T10:00:00:00", std::nullopt},
      {"2024-01-05T10:00:0a", std::nullopt},
      {"2024-01-05T10: 00", std::nullopt},
      {"2024-01-05T10:00 Z", std::nullopt},
      {"2024-01-05T24:00", std::nullopt},
      {"2024-01-05T23:60", std::nullopt},
      {"2024-01-05T23:59:60", std::nullopt},
  });
}

// Digits count by position, so .12 is 120'000 microseconds and not 12. The cut digits still have
// to form a valid number: twenty nines exceed 64 bits and are refused, while nineteen zeros and a
// 1 have the value 1 and give a zero fraction.
TEST(ParseTimestampTest, Fractions) {
  const int64_t ten = k20240105 + 10 * kHour;
  check_timestamps({
      {"2024-01-05T10:00:00.5", ten + 500'000},
      {"2024-01-05T10:00:00.12", ten + 120'000},
      {"2024-01-05T10:00:00.123", ten + 123'000},
      {"2024-01-05T10:00:00.1234", ten + 123'400},
      {"2024-01-05T10:00:00.12345", ten + 123'450},
      {"2024-01-05T10:00:00.123456", ten + 123'456},
      {"2024-01-05T10:00:00.1234567", ten + 123'456},  // cut, not carried
      {"2024-01-05T10:00:00.9999999", ten + 999'999},
      {"2024-01-05T10:00:00.000001", ten + 1},
      {"2024-01-05T10:00:00.", ten},
      {"2024-01-05T10:00:00.Z", ten},
      {"2024-01-05T10:00:00.5+01:00", ten + 500'000 - kHour},
      // The fraction must be a digit run whose value fits in 64 bits.
      {"2024-01-05T10:00:00.1234567890123456789", ten + 123'456},
      {"2024-01-05T10:00:00.00000000000000000001", ten},
      {"2024-01-05T10:00:00.99999999999999999999", std::nullopt},
      {"2024-01-05T10:00:00.12a", std::nullopt},
      {"2024-01-05T10:00:00.1.2", std::nullopt},
      {"2024-01-05T10:00:00. 5", std::nullopt},
      {"2024-01-05T10:00:.5", std::nullopt},  // no seconds before the full stop
      {"2024-01-05T10:00.5", std::nullopt},   // only seconds carry a fraction
  });
}

// The offset is taken off the written time: 10:00+02:00 is 08:00 UTC, and 10:00-02:00 is 12:00
// UTC. The hyphen of a negative zone must not be mixed up with those of the date, and a zone needs
// a time before it, so TZ and T+01:00 are refused.
TEST(ParseTimestampTest, Zones) {
  const int64_t ten = k20240105 + 10 * kHour;
  check_timestamps({
      {"2024-01-05T10:00:00+02:00", ten - 2 * kHour},
      {"2024-01-05T10:00:00-02:00", ten + 2 * kHour},
      {"2024-01-05T10:00+5:30", ten - 5 * kHour - 30 * kMinute},
      {"2024-01-05T10:00+00:00", ten},
      {"2024-01-05T10:00-00:00", ten},
      {"2024-01-05T10:00+23:59", ten - 23 * kHour - 59 * kMinute},
      {"2024-01-05T10:00-023:059", ten + 23 * kHour + 59 * kMinute},
      {"2024-01-05 10:00:00.25-01:30", ten + 250'000 + 90 * kMinute},
      {"2024-01-05T10:00+24:00", std::nullopt},
      {"2024-01-05T10:00+01:60", std::nullopt},
      {"2024-01-05T10:00+0530", std::nullopt},
      {"2024-01-05T10:00+05:30:00", std::nullopt},
      {"2024-01-05T10:00+", std::nullopt},
      {"2024-01-05T10:00-", std::nullopt},
      {"2024-01-05T10:00+:30", std::nullopt},
      {"2024-01-05T10:00+05:", std::nullopt},
      {"2024-01-05T10:00+-05:00", std::nullopt},
      {"2024-01-05T10:00+05:00Z", std::nullopt},  // the Z leaves the offset in the time
      {"2024-01-05T10:00Z+05:00", std::nullopt},
      {"2024-01-05T10:00ZZ", std::nullopt},
      {"2024-01-05TZ", std::nullopt},
      {"2024-01-05T+01:00", std::nullopt},
  });
}

TEST(ParseTimestampTest, WhiteSpaceAroundIsTrimmed) {
  const int64_t ten = k20240105 + 10 * kHour;
  check_timestamps({
      {"  2024-01-05T10:00Z\t\n", ten},
      {" 1970-01-01 ", 0},
      {"\r\v\f2024-01-05 10:00\r\n", ten},
      {"\u00A02024-01-05T10:00\u3000", ten},     // no-break and ideographic spaces
      {"\u20282024-01-05T10:00\u0085", ten},     // line separator, next line
      {"2024-01-05\u00A0", k20240105},           // trimmed: the date stands alone
      {"\u200B2024-01-05T10:00", std::nullopt},  // zero width space is no White_Space
      {"\uFEFF2024-01-05T10:00", std::nullopt},  // nor is the byte order mark
      {"2024-01-05\u00A010:00", std::nullopt},   // only a plain space separates
      {"2024-01-0\u00E9", std::nullopt},         // the 10th byte starts a 2-byte character
      {"2024-01-05\xFF", std::nullopt},          // ill-formed UTF-8
      {"\xC2 2024-01-05", std::nullopt},
      {std::string("2024-01-05\0", 11), std::nullopt},
  });
}

// The extremes of the signed 64-bit count: the largest one can be written, one more cannot, and
// a date whose midnight is already beyond it is refused rather than wrapped.
TEST(ParseTimestampTest, RangeOfTheMicrosecondCount) {
  // The largest count falls on 294247-01-10 at 04:00:54.775807 UTC, but with a six-digit year the
  // 10th would make the date 11 bytes long. The first row therefore writes the 9th at
  // 04:01:54.775807 and lets the zone -23:59 add the missing 23 hours 59 minutes. The lower limit
  // cannot be reached: the earliest text is year 0 with +23:59, far inside the range.
  check_timestamps({
      {"294247-1-9T04:01:54.775807-23:59", kMax},
      {"294247-1-9T04:01:54.775808-23:59", std::nullopt},
      {"294247-1-9T23:59:59.999999-23:59", std::nullopt},
      {"294247-1-1", 9'223'371'244'800'000'000},
      {"294247-1-9", 9'223'371'244'800'000'000 + 8 * kDay},
      {"294248-1-1", std::nullopt},
      {"300000-1-1", std::nullopt},
      {"999999-1-1", std::nullopt},
      {"0000-01-01T00:00+23:59", kYear0 - 23 * kHour - 59 * kMinute},
      {"000000-1-1", kYear0},
  });
}

// Compares whole values, so the kind counts as well as the number. The ASSERT stops the test
// before an empty optional would be dereferenced.
TEST(ParseTimestampTest, GivesATimestampValue) {
  const std::optional<PropValue> value = parse_timestamp("1970-01-01T00:00:01Z");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, PropValue(Timestamp{kSecond}));
}

// A text written from a random instant by the standard calendar, in UTC or in a random zone,
// reads back as that instant.
TEST(ParseTimestampTest, WrittenInstantsReadBack) {
  using namespace std::chrono;
  std::mt19937_64 rng(20241215);
  // Years 0 to 9999 print as four digits, which keeps the written date at the 10 bytes the parser
  // expects.
  const int64_t lo = kYear0;
  const int64_t hi = 253'402'300'799'999'999;  // 9999-12-31T23:59:59.999999Z
  std::uniform_int_distribution<int64_t> instant(lo, hi);
  // Minutes, up to the widest zone the parser accepts, 23:59 or 1439 either way.
  std::uniform_int_distribution<int> zone_minutes(-(23 * 60 + 59), 23 * 60 + 59);
  for (int i = 0; i < 2000; ++i) {
    const int64_t micros = instant(rng);
    const int offset = i % 2 == 0 ? 0 : zone_minutes(rng);
    // The text shows local time, which is UTC plus the offset: the instant 08:00 in zone +02:00 is
    // written as 10:00+02:00.
    const sys_time<microseconds> local{microseconds{micros + offset * kMinute}};
    // Near either end the offset can push the local date out of years 0 to 9999, where it no
    // longer fits the 10-byte form.
    if (local < sys_days{year{0} / 1 / 1} || local >= sys_days{year{10000} / 1 / 1}) continue;
    // Rounds down, not towards zero, so the time of day is never negative: the instant -1 belongs
    // to day -1 at 23:59:59.999999.
    const sys_days day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> tod{local - day};
    // The fraction is padded to six digits because its place carries its value: 5 microseconds
    // must be .000005, as .5 would be half a second.
    std::string text = fmt::format(
        "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
        tod.minutes().count(), tod.seconds().count(), tod.subseconds().count());
    if (offset == 0) {
      text += 'Z';
    } else {
      // The sign is written apart from the hours because -30 / 60 is 0 and would lose it; -30
      // becomes -00:30.
      text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                          std::abs(offset) % 60);
    }
    SCOPED_TRACE(text);
    // Stops at the first mismatch, so a broken parser does not report up to 2000 of them.
    ASSERT_EQ(timestamp_micros(text), micros);
  }
}

TEST(DaysFromCivilTest, AgreesWithTheStandardCalendar) {
  using namespace std::chrono;
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // 10'957 days to 1 January 2000, then 31 and 29: the leap day is counted.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  std::mt19937_64 rng(7);
  // The range std::chrono::year can hold; the limit comes from the reference and not from
  // days_from_civil.
  std::uniform_int_distribution<int> years(-32'767, 32'767);
  for (int i = 0; i < 2000; ++i) {
    const int y = years(rng);
    for (unsigned m = 1; m <= 12; ++m) {
      // The std::chrono::last is qualified because the variable being declared is itself named
      // last and already hides the constant inside its own initializer.
      const year_month_day_last last{year{y} / month{m} / std::chrono::last};
      // The first, middle and last day of each month; the last comes from the calendar, so leap
      // years test 29 February.
      for (const unsigned d : {1u, 15u, static_cast<unsigned>(last.day())}) {
        SCOPED_TRACE(fmt::format("{}-{}-{}", y, m, d));
        const sys_days expected{year{y} / month{m} / day{d}};
        ASSERT_EQ(days_from_civil(y, m, d), expected.time_since_epoch().count());
      }
    }
  }
}

// The limit is on the value and not on the length: zeros in front of the largest value are
// accepted, and one more than it is refused at the usual 19 digits.
TEST(NumTest, DigitRunsWithinSigned64Bits) {
  const struct {
    std::string text;
    std::optional<int64_t> value;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"2024", 2024},
      {"9223372036854775807", kMax},
      {"00000000000000000000000000009223372036854775807", kMax},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},  // wraps to 0 in 64 bits
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"1.0", std::nullopt},
      {"１", std::nullopt},  // fullwidth digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(num(c.text), c.value);
  }
}

// The bytes stand in the order of the text, with no group swapped: 123e4567 gives 12, 3e, 45, 67.
constexpr Uuid kSample{{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56, 0x42, 0x66,
                        0x14, 0x17, 0x40, 0x0a}};

// Braces count only at the very ends while hyphens may stand anywhere, so {-...-} is accepted, but
// in -{...} the brace is no longer leading. The row from 00 to 0f would reveal bytes out of order,
// and the one starting f0e1 the two digits of a byte swapped, giving 0f.
TEST(ParseUuidTest, AcceptedAndRefusedTexts) {
  const struct {
    std::string text;
    std::optional<Uuid> uuid;  // nullopt: refused
  } cases[] = {
      {"123e4567-e89b-12d3-a456-42661417400a", kSample},
      {"123E4567-E89B-12D3-A456-42661417400A", kSample},
      {"123e4567-E89B-12d3-A456-42661417400a", kSample},
      {"123e4567e89b12d3a45642661417400a", kSample},
      {"{123e4567-e89b-12d3-a456-42661417400a}", kSample},
      {"{{123e4567-e89b-12d3-a456-42661417400a}", kSample},  // braces need not match
      {"123e4567-e89b-12d3-a456-42661417400a}}}", kSample},
      {"{123e4567e89b12d3a45642661417400a", kSample},
      {"12-3e-4567e89b12d3a456426614174-00a", kSample},
      {"--123e4567e89b12d3a4564266141740--0a--", kSample},
      {"{-123e4567e89b12d3a45642661417400a-}", kSample},
      {"  123e4567-e89b-12d3-a456-42661417400a\n", kSample},
      {"\u00A0{123e4567-e89b-12d3-a456-42661417400a}\u3000", kSample},
      {"00000000-0000-0000-0000-000000000000", Uuid{}},
      {"000102030405060708090a0b0c0d0e0f",
       Uuid{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}},
      {"f0e1d2c3b4a5968778695a4b3c2d1e0f", Uuid{{0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                                                 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f}}},
      {"123e4567-e89b-12d3-a456-42661417400", std::nullopt},    // 31 digits
      {"123e4567-e89b-12d3-a456-42661417400a0", std::nullopt},  // 33 digits
      {"123e4567-e89b-12d3-a456-42661417400g", std::nullopt},
      {"123e4567-e89b-12d3-a456+42661417400a", std::nullopt},
      {"123e4567 e89b 12d3 a456 42661417400a", std::nullopt},
      {"0x123e4567e89b12d3a45642661417400a", std::nullopt},
      {"123e4567-e89b-12d3-a456-42661417400ａ", std::nullopt},  // fullwidth letter
      {"{ 123e4567-e89b-12d3-a456-42661417400a }", std::nullopt},
      {"}123e4567-e89b-12d3-a456-42661417400a{", std::nullopt},
      {"-{123e4567-e89b-12d3-a456-42661417400a}", std::nullopt},
      {"(123e4567-e89b-12d3-a456-42661417400a)", std::nullopt},
      {"123e4567-e89b-12d3-a456-42661417400a\xFF", std::nullopt},
      {"", std::nullopt},
      {"{}", std::nullopt},
      {"----", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const std::optional<PropValue> value = parse_uuid(c.text);
    // Once both sides agree on being present, *c.uuid below is known to hold a value whenever
    // value does.
    ASSERT_EQ(value.has_value(), c.uuid.has_value());
    if (value) {
      EXPECT_EQ(*value, PropValue(*c.uuid));
    }
  }
}

}  // namespace
}  // namespace vuqra::lang
