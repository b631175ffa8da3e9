/*
 * Checks the stored bytes of a row and that decode_row gives the same answer whichever of its
 * paths a record takes. Byte strings built with le64 fix the layout, round trips cover scalar and
 * compound values, and damaged records fix the error text. decode_row keeps a thread_local
 * template of column names, so tests run on one thread hand that state on to each other; the last
 * test therefore compares each result with one from a fresh thread.
 */
#include "core/relational/rows/row_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/bytes.h"

namespace vuqra {
namespace {

using namespace std::string_literals;
using testutil::le64;

TEST(RowCodecTest, BytesInNameOrder) {
  const ColumnMap row = {{"b", PropValue(int64_t{-1})}, {"a", PropValue("x")}};
  // The initializer names b first while these bytes start with a, so the order comes from the map
  // and not from insertion. Kind index 4 is a text and 2 an integer, and -1 is stored as eight
  // 0xff bytes.
  const std::string expected = le64(2) + le64(1) + "a" + "\x04\0\0\0"s + le64(1) + "x" + le64(1) +
                               "b" + "\x02\0\0\0"s + std::string(8, '\xff');
  Result<std::string> encoded = encode_row(row);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, expected);
  Result<ColumnMap> decoded = decode_row(expected);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, row);
  EXPECT_EQ(*encode_row({}), le64(0));
}

TEST(RowCodecTest, DecodeSortsAndLaterDuplicateWins) {
  // The entries are b = Null, a = true, b = false. The literals with zero bytes need the s suffix,
  // since a plain literal would end at the first of them.
  const std::string stored = le64(3) + le64(1) + "b" + "\x00\0\0\0"s + le64(1) + "a" +
                             "\x01\0\0\0\x01"s + le64(1) + "b" + "\x01\0\0\0\x00"s;
  Result<ColumnMap> decoded = decode_row(stored);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, (ColumnMap{{"a", PropValue(true)}, {"b", PropValue(false)}}));
}

// Rows of scalars decode without the record reader; a compound value met after some columns
// hands the whole record to it. Both give every column.
TEST(RowCodecTest, EveryKindRoundTrips) {
  const ColumnMap scalars = {
      {"b", PropValue(true)},
      {"f", PropValue(-0.5)},
      {"i", PropValue(int64_t{7})},
      {"n", PropValue()},
      {"s", PropValue("h\xc3\xa9llo, a text longer than sixteen bytes")},
      {"t", PropValue(Timestamp{-3})}};
  ColumnMap mixed = scalars;
  // In name order l comes after b, f and i, so the fast decoder has three columns in hand when it
  // gives up, and these must not leak into the result.
  mixed.emplace("l", PropValue(PropValue::List{PropValue(int64_t{1}), PropValue("x")}));
  mixed.emplace("m", PropValue(PropValue::Map{{"k", PropValue(false)}}));
  mixed.emplace("u", PropValue(Bytes{"\x00\x01"s}));
  for (const ColumnMap& row : {scalars, mixed}) {
    SCOPED_TRACE(row.size());
    Result<std::string> encoded = encode_row(row);
    ASSERT_TRUE(encoded.ok());
    Result<ColumnMap> decoded = decode_row(*encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, row);
  }
}

TEST(RowCodecTest, DecodeFailures) {
  struct Case {
    std::string what;
    std::string stored;
    std::string message;
  };
  // Variant index 10 is the first past the ten kinds, 0 to 9.
  const Case cases[] = {
      {"empty", "", "io error: unexpected end of file"},
      {"missing entry", le64(1), "io error: unexpected end of file"},
      {"bad name", le64(1) + le64(1) + "\xff" + "\0\0\0\0"s,
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"bad variant", le64(1) + le64(1) + "a" + "\x0a\0\0\0"s,
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<ColumnMap> decoded = decode_row(c.stored);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().to_string(), VuqError::encoding(c.message).to_string());
  }
}

// Decoding remembers the names of recent rows to build the next row's map from them. Rows whose
// names, order, count or value kinds change from one to the next, and damaged rows among them,
// decode exactly as each does alone on a thread that has decoded nothing before.
TEST(RowCodecTest, RowsOfChangingShapesDecodeAsAlone) {
  const ColumnMap a1 = {{"id", PropValue(int64_t{1})}, {"tag", PropValue("x")}};
  const ColumnMap a2 = {{"id", PropValue(int64_t{2})},
                             {"tag", PropValue("a text longer than sixteen bytes")}};
  const ColumnMap a_null = {{"id", PropValue()}, {"tag", PropValue(-1.5)}};
  // The name tak has the length of tag and differs only in its last byte, so the comparison has to
  // reach that byte to tell the shapes apart.
  const ColumnMap b = {{"id", PropValue(int64_t{3})}, {"tak", PropValue("y")}};
  const ColumnMap fewer = {{"id", PropValue(int64_t{4})}};
  const ColumnMap more = {
      {"id", PropValue(int64_t{5})}, {"tag", PropValue("z")}, {"zz", PropValue(true)}};
  const ColumnMap compound = {{"id", PropValue(PropValue::List{PropValue(int64_t{1})})},
                                   {"tag", PropValue("w")}};
  auto encoded = [](const ColumnMap& row) { return encode_row(row).value(); };
  std::string bad_text = encoded(a1);
  bad_text.back() = '\xff';  // the last byte of the text "x"
  const std::string repeated =
      le64(2) + le64(2) + "id" + "\x02\0\0\0"s + le64(1) + le64(2) + "id" + "\x02\0\0\0"s + le64(9);
  const std::string truncated = encoded(a2).substr(0, encoded(a2).size() - 3);
  // The order drives the name template through its states. By the third record it holds id and
  // tag, whatever earlier tests left. The first b misses once and the a1 after it hits, so nothing
  // is rebuilt; two b in a row then rebuild it with id and tak, and the next a1 and fewer are two
  // misses that rebuild it with id alone. Damaged and compound records leave the names alone,
  // since only a row decode_intact_row accepts reaches remember_shape.
  const std::vector<std::string> records = {
      encoded(a1), encoded(a2), encoded(a1),   encoded(a_null), bad_text,          encoded(a2),
      encoded(b),  encoded(a1), encoded(b),    encoded(b),      encoded(a1),       encoded(fewer),
      encoded(a1), encoded(a1), encoded(more), encoded(a1),     encoded(compound), repeated,
      encoded(a1), truncated,   encoded(a2)};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    std::optional<Result<ColumnMap>> alone;
    std::thread([&] { alone = decode_row(records[i]); }).join();
    Result<ColumnMap> decoded = decode_row(records[i]);
    ASSERT_EQ(decoded.ok(), alone->ok());
    if (decoded.ok()) {
      EXPECT_EQ(*decoded, **alone);
    } else {
      EXPECT_EQ(decoded.error().to_string(), alone->error().to_string());
    }
  }
}

}  // namespace
}  // namespace vuqra
