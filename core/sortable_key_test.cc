/*
 * Pins the key encoding down from both sides: exact bytes with a round trip, values that have no
 * key, order between neighbours, malformed keys, and inputs that decoding accepts although
 * encoding would not give them back. The larger tests loop over case tables and use SCOPED_TRACE
 * so that a failure names its row. Errors are compared by their full text, so rewording one in the
 * encoder or decoder means changing it here too.
 */
#include "core/sortable_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/testing/bytes.h"

namespace vuqra {
namespace {

using namespace std::string_literals;
using testutil::hex;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The first byte differs from the fill, so a key with its bytes reversed would not match the
// expected hex.
Uuid uuid_of(uint8_t fill) {
  Uuid u;
  u.bytes.fill(fill);
  u.bytes[0] = 0x01;
  return u;
}

constexpr std::string_view kNulMessage =
    "strings used as a primary key or indexed value cannot contain a NUL byte";
constexpr std::string_view kKindMessage =
    "only Int/Str/Timestamp/Uuid values can be used as a primary key or indexed column";

// The hex is written out, not computed, so a change of the stored format fails here even when
// encoding and decoding still agree with each other.
TEST(SortableKeyTest, Bytes) {
  struct Case {
    std::string what;
    PropValue value;
    std::string hex;
  };
  // 258 is 0x0102, so its two low bytes differ and show the big-endian order, which 0 or -1 could
  // not.
  const Case cases[] = {
      {"Int min", PropValue(kMin), "00 00 00 00 00 00 00 00"},
      {"Int -1", PropValue(int64_t{-1}), "7F FF FF FF FF FF FF FF"},
      {"Int 0", PropValue(int64_t{0}), "80 00 00 00 00 00 00 00"},
      {"Int 1", PropValue(int64_t{1}), "80 00 00 00 00 00 00 01"},
      {"Int max", PropValue(kMax), "FF FF FF FF FF FF FF FF"},
      {"Timestamp -1", PropValue(Timestamp{-1}), "7F FF FF FF FF FF FF FF"},
      {"Timestamp 258", PropValue(Timestamp{258}), "80 00 00 00 00 00 01 02"},
      {"Str ab", PropValue("ab"), "61 62 00"},
      {"Str empty", PropValue(""), "00"},
      {"Str multi-byte", PropValue("\xc3\xa9"), "C3 A9 00"},
      {"Uuid", PropValue(uuid_of(0xAB)), "01 AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> key = sortable_key(c.value);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(hex(*key), c.hex);
    Result<std::string> encoded = sortable_encode(c.value);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(*encoded, *key);
    Result<PropValue> decoded = decode_sortable(c.value.kind(), *key);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, c.value);
  }
}

TEST(SortableKeyTest, NoKey) {
  struct Case {
    std::string what;
    PropValue value;
    std::string_view message;
  };
  // The s suffix keeps the NUL inside the literal: "a\0b"s has three characters, where a
  // conversion from const char* would stop after the first.
  const Case cases[] = {
      {"Str with NUL", PropValue("a\0b"s), kNulMessage},
      {"Str of NUL", PropValue("\0"s), kNulMessage},
      {"Null", PropValue(), kKindMessage},
      {"Bool", PropValue(true), kKindMessage},
      {"Float", PropValue(1.0), kKindMessage},
      {"Bytes", PropValue(Bytes{"ab"}), kKindMessage},
      {"List", PropValue(PropValue::List{PropValue(int64_t{1})}), kKindMessage},
      {"Map", PropValue(PropValue::Map{}), kKindMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(sortable_key(c.value).has_value());
    Result<std::string> encoded = sortable_encode(c.value);
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().to_string(), VuqError::encoding(std::string(c.message)).to_string());
  }
}

TEST(SortableKeyTest, KeyOrderIsValueOrder) {
  // The integers cross the sign change and the carry from 255 to 256, where little-endian bytes
  // would sort wrongly. Among the strings, "a" precedes "a0" because its terminator 00 is below
  // 30, and 7F precedes C3 only when bytes compare as unsigned.
  const std::vector<PropValue> ascending[] = {
      {PropValue(kMin), PropValue(kMin + 1), PropValue(int64_t{-256}), PropValue(int64_t{-1}),
       PropValue(int64_t{0}), PropValue(int64_t{1}), PropValue(int64_t{255}),
       PropValue(int64_t{256}), PropValue(kMax)},
      {PropValue(""), PropValue("a"), PropValue("a0"), PropValue("ab"), PropValue("abc"),
       PropValue("b"), PropValue("\x7f"), PropValue("\xc3\xa9")},
  };
  for (const std::vector<PropValue>& values : ascending) {
    // Comparing neighbours is enough, since byte order is transitive.
    for (size_t i = 1; i < values.size(); ++i) {
      SCOPED_TRACE(values[i].debug());
      EXPECT_LT(*sortable_key(values[i - 1]), *sortable_key(values[i]));
    }
  }
}

TEST(SortableKeyTest, DecodeFailures) {
  struct Case {
    std::string what;
    PropValue::Kind kind;
    std::string key;
    std::string message;
  };
  // The terminator is stripped before the UTF-8 check, so "a\xc3\0"s ends in a lone lead byte and
  // counts as incomplete, not invalid. In "a\xe2\x82x\0"s the x breaks a sequence after two good
  // bytes, hence 2 bytes from index 1. The Float key has the length of an Int key, so its kind
  // alone gets it refused.
  const Case cases[] = {
      {"Int of 7 bytes", PropValue::Kind::Int, std::string(7, '\x80'), "corrupt sortable int key"},
      {"Int of 9 bytes", PropValue::Kind::Int, std::string(9, '\x80'), "corrupt sortable int key"},
      {"Timestamp empty", PropValue::Kind::Timestamp, "", "corrupt sortable int key"},
      {"Str empty", PropValue::Kind::Str, "", "empty sortable str key"},
      {"Str without terminator", PropValue::Kind::Str, "ab", "sortable str key missing terminator"},
      {"Str invalid utf-8", PropValue::Kind::Str, "a\xff\0"s,
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"Str cut inside a sequence", PropValue::Kind::Str, "a\xc3\0"s,
       "incomplete utf-8 byte sequence from index 1"},
      {"Str bad continuation", PropValue::Kind::Str, "a\xe2\x82x\0"s,
       "invalid utf-8 sequence of 2 bytes from index 1"},
      {"Uuid of 15 bytes", PropValue::Kind::Uuid, std::string(15, 'u'),
       "corrupt sortable uuid key"},
      {"Float", PropValue::Kind::Float, std::string(8, '\0'),
       "only Int/Str/Timestamp/Uuid columns support sortable decoding"},
      {"Null", PropValue::Kind::Null, "",
       "only Int/Str/Timestamp/Uuid columns support sortable decoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<PropValue> decoded = decode_sortable(c.kind, c.key);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().to_string(), VuqError::encoding(c.message).to_string());
  }
}

TEST(SortableKeyTest, DecodeKeepsInnerNulAndKind) {
  // Only the last byte is taken as the terminator, and the inner NUL is valid UTF-8, so it stays
  // in the value; sortable_key would refuse that same value.
  Result<PropValue> decoded = decode_sortable(PropValue::Kind::Str, "a\0b\0"s);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, PropValue("a\0b"s));
  // Int 5 and Timestamp 5 share the same eight bytes, so the kind argument alone decides which one
  // comes back.
  decoded = decode_sortable(PropValue::Kind::Timestamp, *sortable_key(PropValue(int64_t{5})));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, PropValue(Timestamp{5}));
}

}  // namespace
}  // namespace vuqra
