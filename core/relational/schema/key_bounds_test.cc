/*
 * Checks the conversion from value ranges to key ranges in three ways. A table pins the exact
 * bytes of both sides for chosen bounds, an exhaustive pass over boundary integers shows that no
 * admitted value falls outside its key range, and a last test covers string prefixes. The describe
 * overloads render bounds and errors as text, so one string comparison serves successes and
 * failures alike. Ordering is tested through admits_as_lower and admits_as_upper with keys built
 * by sortable_key and index_key.
 */
#include "core/relational/schema/key_bounds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/relational/schema/keys.h"
#include "core/sortable_key.h"
#include "core/testing/bytes.h"

namespace vuqra {
namespace {

using namespace std::string_literals;
using testutil::hex;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// "Included 61 62", "Excluded 80", "Unbounded": readable in failures.
std::string describe(const Bound& bound) {
  if (const auto* in = std::get_if<Included>(&bound)) return "Included " + hex(in->key);
  if (const auto* ex = std::get_if<Excluded>(&bound)) return "Excluded " + hex(ex->key);
  return "Unbounded";
}

// Errors become their text, which lets a table row expect a message in the place of a bound.
std::string describe(const Result<Bound>& bound) {
  return bound.ok() ? describe(*bound) : bound.error().to_string();
}

// Each bound is used once as a lower and once as an upper bound, since the same value cuts at
// different keys. Excluded 5 starts at the key of 6 as a lower bound but stops at the key of 5 as
// an upper one.
TEST(ValueBoundsTest, KeyBounds) {
  Uuid top;
  // With every byte FF no byte can be raised, so this key has no successor.
  top.bytes.fill(0xFF);
  const std::string nul_message =
      "encoding error: strings used as a primary key or indexed value cannot contain a NUL byte";
  const std::string kind_message =
      "encoding error: only Int/Str/Timestamp/Uuid values can be used as a primary key or indexed "
      "column";
  struct Case {
    std::string what;
    ValueBound bound;
    std::string lower;
    std::string upper;
  };
  // The successor drops trailing FF bytes and raises the last remaining one. For -1 the key 7F FF
  // FF FF FF FF FF FF becomes the single byte 80, which still sorts before the key of 0, 80 00 00
  // 00 00 00 00 00. For the largest Int nothing remains to raise, so that side opens to Unbounded.
  const Case cases[] = {
      {"Included 5", IncludedValue{PropValue(int64_t{5})}, "Included 80 00 00 00 00 00 00 05",
       "Excluded 80 00 00 00 00 00 00 06"},
      {"Excluded 5", ExcludedValue{PropValue(int64_t{5})}, "Included 80 00 00 00 00 00 00 06",
       "Excluded 80 00 00 00 00 00 00 05"},
      {"Included 255 carries", IncludedValue{PropValue(int64_t{255})},
       "Included 80 00 00 00 00 00 00 FF", "Excluded 80 00 00 00 00 00 01"},
      {"Excluded -1", ExcludedValue{PropValue(int64_t{-1})}, "Included 80",
       "Excluded 7F FF FF FF FF FF FF FF"},
      {"Included i64 max widens above", IncludedValue{PropValue(kMax)},
       "Included FF FF FF FF FF FF FF FF", "Unbounded"},
      {"Excluded i64 max widens below", ExcludedValue{PropValue(kMax)}, "Unbounded",
       "Excluded FF FF FF FF FF FF FF FF"},
      {"Excluded Timestamp max", ExcludedValue{PropValue(Timestamp{kMax})}, "Unbounded",
       "Excluded FF FF FF FF FF FF FF FF"},
      {"Included i64 min", IncludedValue{PropValue(kMin)}, "Included 00 00 00 00 00 00 00 00",
       "Excluded 00 00 00 00 00 00 00 01"},
      {"Excluded all-FF Uuid", ExcludedValue{PropValue(top)}, "Unbounded",
       "Excluded FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
      {"Included Str ab", IncludedValue{PropValue("ab")}, "Included 61 62 00", "Excluded 61 62 01"},
      {"Excluded Str ab", ExcludedValue{PropValue("ab")}, "Included 61 62 01", "Excluded 61 62 00"},
      {"Unbounded", Unbounded{}, "Unbounded", "Unbounded"},
      {"Float", IncludedValue{PropValue(1.5)}, kind_message, kind_message},
      {"Null", ExcludedValue{PropValue()}, kind_message, kind_message},
      {"Str with NUL", IncludedValue{PropValue("a\0"s)}, nul_message, nul_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(lower_bound_bytes(c.bound)), c.lower);
    EXPECT_EQ(describe(upper_bound_bytes(c.bound)), c.upper);
  }
}

// The key range may admit more than the value range, never less: every index entry (value, pk)
// whose value the value bounds admit lies inside the key bounds, and so does the row key itself.
TEST(ValueBoundsTest, NeverNarrowerThanTheValueRange) {
  // Neighbours around the sign change, the byte carry at 255 and both ends of the range, where
  // successors change length or do not exist.
  const int64_t values[] = {kMin, kMin + 1, -256, -1, 0, 1, 5, 255, 256, kMax - 1, kMax};
  auto bounds_of = [](int64_t v) {
    return std::vector<ValueBound>{IncludedValue{PropValue(v)}, ExcludedValue{PropValue(v)},
                                   Unbounded{}};
  };
  // The reference answer, computed on plain integers without any key. It dereferences as_int, so
  // the bounds passed in must hold Int values.
  auto admits = [](const ValueBound& b, int64_t v, bool lower) {
    if (const auto* in = std::get_if<IncludedValue>(&b)) {
      return lower ? v >= *in->value.as_int() : v <= *in->value.as_int();
    }
    if (const auto* ex = std::get_if<ExcludedValue>(&b)) {
      return lower ? v > *ex->value.as_int() : v < *ex->value.as_int();
    }
    return true;
  };
  for (int64_t lo : values) {
    for (int64_t hi : values) {
      for (const ValueBound& lower : bounds_of(lo)) {
        for (const ValueBound& upper : bounds_of(hi)) {
          // Dereferenced without a check because every Int has a sortable key.
          const Bound lower_key = *lower_bound_bytes(lower);
          const Bound upper_key = *upper_bound_bytes(upper);
          for (int64_t v : values) {
            // Only admitted values are tested. A rejected value may still lie inside the key
            // range, as happens for Excluded kMax as a lower bound, which is Unbounded.
            if (!admits(lower, v, true) || !admits(upper, v, false)) continue;
            SCOPED_TRACE(
                fmt::format("{} in [{}, {}]", v, describe(lower_key), describe(upper_key)));
            const std::string row_key = *sortable_key(PropValue(v));
            // The smallest and largest Int primary keys give the first and last entries under the
            // value, so the whole group between them is covered.
            for (const std::string& key : {row_key, *index_key(PropValue(v), PropValue(kMax)),
                                           *index_key(PropValue(v), PropValue(kMin))}) {
              EXPECT_TRUE(admits_as_lower(lower_key, key));
              EXPECT_TRUE(admits_as_upper(upper_key, key));
            }
          }
        }
      }
    }
  }
}

TEST(StrPrefixBoundsTest, Ranges) {
  struct Case {
    std::string prefix;
    std::string lower;
    std::string upper;
  };
  // A prefix has no terminator, unlike a full Str key: "ab" gives 61 62 here but 61 62 00 as a
  // value. The prefix 61 FF drops its last byte and ends before 62.
  const Case cases[] = {
      {"", "Unbounded", "Unbounded"},
      {"ab", "Included 61 62", "Excluded 61 63"},
      {"a\xff", "Included 61 FF", "Excluded 62"},
      {"\xff", "Included FF", "Unbounded"},
      {"a\0"s, "Included 61 00", "Excluded 61 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.prefix));
    auto [lower, upper] = sortable_str_prefix_bounds(c.prefix);
    EXPECT_EQ(describe(lower), c.lower);
    EXPECT_EQ(describe(upper), c.upper);
  }

  // Index entries of values with the prefix fall inside, their neighbours outside.
  auto [lower, upper] = sortable_str_prefix_bounds("ab");
  // "ab" itself is stored as 61 62 00 plus the primary key, so it sorts above the lower bound 61
  // 62. The others continue with a higher byte and still stay below 61 63.
  for (const char* inside : {"ab", "ab\x01", "abc", "ab\xc3\xa9"}) {
    SCOPED_TRACE(inside);
    const std::string key = *index_key(PropValue(inside), PropValue(int64_t{1}));
    EXPECT_TRUE(admits_as_lower(lower, key) && admits_as_upper(upper, key));
  }
  // "aa" gives 61 61 00 and sorts below 61 62, while "ac" gives 61 63 00 and sorts above the
  // excluded end 61 63.
  for (const char* outside : {"a", "aa", "ac", "b"}) {
    SCOPED_TRACE(outside);
    const std::string key = *index_key(PropValue(outside), PropValue(int64_t{1}));
    EXPECT_FALSE(admits_as_lower(lower, key) && admits_as_upper(upper, key));
  }
}

}  // namespace
}  // namespace vuqra
