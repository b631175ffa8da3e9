/*
 * Pins the catalog entry format from three sides: the exact bytes of one small table, a round trip
 * over defaults of many kinds, and the error text for damaged entries. The byte test compares both
 * directions with a hand-built string, so a layout change made alike in encoder and decoder still
 * fails there, while the round trip alone would pass. The failure test damages single bytes of a
 * valid entry, at offsets counted from the layout.
 */
#include "core/relational/schema/table_def_codec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/testing/bytes.h"

namespace vuqra {
namespace {

using namespace std::string_literals;
using testutil::hex;
using testutil::le64;

ColumnSchema col(std::string name, ColumnKind kind) {
  ColumnSchema c;
  c.name = std::move(name);
  c.kind = kind;
  return c;
}

TEST(TableDefCodecTest, Bytes) {
  TableDef def;
  def.name = "t";
  ColumnSchema v = col("v", ColumnKind::Str);
  v.nullable = true;
  v.unique = true;
  // A default that is present and holds Null, unlike no default at all: it is written as tag 1 and
  // four zero bytes, where the id column has only tag 0.
  v.default_value = PropValue();
  def.columns = {col("id", ColumnKind::Int), v};
  def.primary_key = "id";
  def.auto_increment_pk = true;
  def.indexed_columns = {"v"};
  // Pieces with zero bytes need the s suffix, since a plain literal would end at its first zero.
  const std::string expected = "\x01"s                                       // version
                               + le64(1) + "t"                               // name
                               + le64(2)                                     // columns
                               + le64(2) + "id" + "\x02\0\0\0"s + "\0\0\0"s  // id: Int, no default
                               + le64(1) + "v" + "\x04\0\0\0"s + "\x01\x01\x01"s +
                               "\0\0\0\0"s                 // v: Str, nullable, unique, default Null
                               + le64(2) + "id"            // primary_key
                               + "\x01"                    // auto_increment_pk
                               + le64(1) + le64(1) + "v";  // indexed_columns
  Result<std::string> encoded = encode_table_def(def);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(hex(*encoded), hex(expected));
  Result<TableDef> decoded = decode_table_def(expected);
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  EXPECT_EQ(*decoded, def);
}

TEST(TableDefCodecTest, RoundTrip) {
  Uuid u;
  u.bytes.fill(7);
  TableDef def;
  def.name = "everything";
  def.primary_key = "k";
  def.columns.push_back(col("k", ColumnKind::Uuid));
  const PropValue defaults[] = {
      PropValue(true),
      PropValue(int64_t{-3}),
      PropValue(-0.0),
      PropValue("caf\xc3\xa9"),
      PropValue(Bytes{"\0\xff"s}),
      PropValue(Timestamp{1}),
      PropValue(u),
      PropValue(PropValue::List{PropValue(), PropValue(int64_t{1})}),
      PropValue(PropValue::Map{{"a", PropValue("b")}}),
  };
  // Names follow the position: k already sits at index 0, so the defaults become c1 to c9, and
  // columns[3] further down is c3, the double column.
  for (const PropValue& d : defaults) {
    ColumnSchema c = col(fmt::format("c{}", def.columns.size()), d.kind());
    c.default_value = d;
    def.columns.push_back(c);
  }
  // Listed out of column order, so the comparison also shows that the order of the indexed columns
  // is kept.
  def.indexed_columns = {"c4", "c2"};
  Result<std::string> encoded = encode_table_def(def);
  ASSERT_TRUE(encoded.ok());
  Result<TableDef> decoded = decode_table_def(*encoded + "trailing bytes are ignored");
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  EXPECT_EQ(*decoded, def);

  // NaN survives bit for bit, although it makes the definition unequal to itself.
  def.columns[3].default_value = PropValue(std::numeric_limits<double>::quiet_NaN());
  encoded = encode_table_def(def);
  ASSERT_TRUE(encoded.ok());
  decoded = decode_table_def(*encoded);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*encode_table_def(*decoded), *encoded);
}

TEST(TableDefCodecTest, DecodeFailures) {
  TableDef def;
  def.name = "t";
  def.columns = {col("id", ColumnKind::Int)};
  def.primary_key = "id";
  const std::string good = *encode_table_def(def);
  // 28 in all, so the kind fills bytes 28 to 31, nullable is byte 32, unique 33 and the default's
  // tag 34. The name and column lengths used here are those of "t" and "id"; renaming either
  // shifts the offsets.
  const size_t kind_at = 1 + 8 + 1 + 8 + 8 + 2;  // version, name, count, column name
  std::string bad_kind = good;
  // The low byte of a little-endian u32 whose other bytes are zero, so the kind reads as 10, one
  // past the last valid index.
  bad_kind[kind_at] = 10;
  std::string bad_bool = good;
  bad_bool[kind_at + 4] = 2;
  std::string bad_tag = good;
  bad_tag[kind_at + 6] = 3;
  struct Case {
    std::string what;
    std::string entry;
    std::string message;
  };
  // The truncated entry loses the last byte of the indexed column count, as the table has no
  // indexed columns. The huge count is followed by no column at all, so it must end in an error
  // and not in an attempt to hold that many.
  const Case cases[] = {
      {"empty", "", "empty catalog entry"},
      {"version 2", "\x02" + good.substr(1), "unsupported catalog entry version 2"},
      {"version 0", "\0"s, "unsupported catalog entry version 0"},
      {"version 255", "\xff", "unsupported catalog entry version 255"},
      {"version only", "\x01", "io error: unexpected end of file"},
      {"truncated", good.substr(0, good.size() - 1), "io error: unexpected end of file"},
      {"kind 10", bad_kind, "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"bool 2", bad_bool, "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"option tag 3", bad_tag, "tag for enum is not valid, found 3"},
      {"huge column count", "\x01"s + le64(1) + "t" + le64(~uint64_t{0}),
       "io error: unexpected end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<TableDef> decoded = decode_table_def(c.entry);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().to_string(), VuqError::encoding(c.message).to_string());
  }
}

}  // namespace
}  // namespace vuqra
