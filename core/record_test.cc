/*
 * Checks the stored byte layout of records from both sides: most expected bytes are put together
 * by small little-endian helpers that do not use RecordWriter, then compared with the encoder's
 * output and fed to the decoder. Failure cases compare whole VuqError values, so the message texts
 * are held fixed along with the bytes. Values nested up to, just past and far past kMaxValueDepth
 * test the depth bound in both directions. The other tests drive RecordWriter and RecordReader
 * directly, for field layout, buffer reuse and the memory a damaged count may reserve.
 */
#include "core/record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace vuqra {
namespace {

// One text serves both a field cut short and a declared length larger than the input; the reader
// does not tell them apart.
const std::string kEndOfFile = "io error: unexpected end of file";
// The 128 is spelled out here, while the tests build their values from kMaxValueDepth, so the two
// have to agree.
const std::string kTooDeep = "value nests deeper than 128 levels";

// Little-endian bytes of `v` in `width` bytes.
std::string le(uint64_t v, size_t width) {
  std::string out;
  // Lowest byte first: le(0x0102, 2) pushes 0x02, then 0x01. `width` must not exceed 8, since
  // shifting a u64 by 64 bits is undefined.
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}
std::string u32(uint32_t v) { return le(v, 4); }
std::string u64(uint64_t v) { return le(v, 8); }

std::string encoded(const PropValue& v) {
  Result<std::string> bytes = encode_value(v);
  // A fatal ASSERT needs a function returning void, so a failure is only recorded here and the
  // caller goes on with an empty string.
  EXPECT_TRUE(bytes.ok()) << bytes.error().to_string();
  return bytes.ok() ? *bytes : std::string();
}

// `depth` nested Lists, the innermost empty: a value of exactly that depth. Built by moves (an
// initializer list would copy the whole inner value at every level).
PropValue nested_lists(size_t depth) {
  PropValue v = PropValue::List{};
  // Starts at 1 because the empty list above is already one level: depth 3 wraps it twice.
  for (size_t i = 1; i < depth; ++i) {
    PropValue::List outer;
    outer.push_back(std::move(v));
    v = PropValue(std::move(outer));
  }
  return v;
}

// The stored form of `depth` nested Lists, the innermost empty.
std::string nested_list_bytes(size_t depth) {
  // Each outer level is variant index 8 and a count of 1, 12 bytes in all. The innermost level has
  // a count of 0 instead and is also 12 bytes, so the reservation below is exact. Working on bytes
  // gives very deep input without building the value in memory.
  const std::string one = u32(8) + u64(1);
  std::string out;
  out.reserve(one.size() * depth);
  for (size_t i = 1; i < depth; ++i) out += one;
  return out + u32(8) + u64(0);
}

Uuid sample_uuid() {
  Uuid u;
  // Every byte differs (0xA0, 0xA1, ...), so a swapped or shifted byte would show in a comparison.
  for (size_t i = 0; i < u.bytes.size(); ++i) u.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  return u;
}

TEST(RecordTest, ByteExamples) {
  // 4 bytes of variant index, 8 of length and 2 of text make 14. The size is passed explicitly
  // because the literal holds NUL bytes, at which a plain C string would end.
  EXPECT_EQ(encoded(PropValue("ab")), std::string("\x04\0\0\0\x02\0\0\0\0\0\0\0ab", 14));
  EXPECT_EQ(encoded(PropValue(-1)), u32(2) + std::string(8, '\xFF'));
}

TEST(RecordTest, StoredFormOfEveryKind) {
  struct Case {
    const char* name;
    PropValue value;
    std::string bytes;
  };
  const Uuid uuid = sample_uuid();
  // The map case names b before a, yet its expected bytes start with a, because entries are stored
  // in key order. A single zero byte is written as std::string(1, '\0'), since appending the
  // literal "\0" would add nothing.
  const Case cases[] = {
      {"null", PropValue(), u32(0)},
      {"true", PropValue(true), u32(1) + "\x01"},
      {"false", PropValue(false), u32(1) + std::string(1, '\0')},
      {"int min", PropValue(std::numeric_limits<int64_t>::min()), u32(2) + u64(uint64_t{1} << 63)},
      {"float 1.5", PropValue(1.5), u32(3) + u64(std::bit_cast<uint64_t>(1.5))},
      {"empty str", PropValue(""), u32(4) + u64(0)},
      {"str with nul", PropValue(std::string("a\0\xC3\xA9", 4)),
       u32(4) + u64(4) + std::string("a\0\xC3\xA9", 4)},
      {"bytes", PropValue(Bytes{std::string("\0\xFF", 2)}),
       u32(5) + u64(2) + std::string("\0\xFF", 2)},
      {"timestamp", PropValue(Timestamp{-2}), u32(6) + u64(static_cast<uint64_t>(-2))},
      {"uuid", PropValue(uuid),
       u32(7) + std::string(reinterpret_cast<const char*>(uuid.bytes.data()), 16)},
      {"list", PropValue(PropValue::List{PropValue(1), PropValue()}),
       u32(8) + u64(2) + u32(2) + u64(1) + u32(0)},
      {"map", PropValue(PropValue::Map{{"b", PropValue(true)}, {"a", PropValue()}}),
       u32(9) + u64(2) + u64(1) + "a" + u32(0) + u64(1) + "b" + u32(1) + "\x01"},
      {"nested",
       PropValue(PropValue::Map{{"k", PropValue(PropValue::List{PropValue(PropValue::Map{})})}}),
       u32(9) + u64(1) + u64(1) + "k" + u32(8) + u64(1) + u32(9) + u64(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoded(c.value), c.bytes);
    Result<PropValue> back = decode_value(c.bytes);
    // Fatal, because the next check dereferences the result.
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, c.value);
    // The size-counting pass agrees with what is written.
    RecordWriter sizer = RecordWriter::size_counter();
    sizer.put_value(c.value);
    EXPECT_EQ(sizer.size(), c.bytes.size());
  }
}

TEST(RecordTest, DecodeErrorTexts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // The huge lengths guard against wraparound. In the 2^64-8 case 12 bytes are already read, and
  // 12 + (2^64 - 8) wraps to 4, which would seem to fit the 14-byte input; the length has to be
  // compared with what remains. For text errors, the index counts from the start of the string,
  // not of the record. "a\xFF" and "b" are separate literals because b would otherwise be taken as
  // another hex digit.
  const Case cases[] = {
      {"empty input", "", kEndOfFile},
      {"short variant index", std::string(3, '\0'), kEndOfFile},
      {"variant index 10", u32(10),
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"variant index 2^32-1", u32(0xFFFFFFFF),
       "invalid value: integer `4294967295`, expected variant index 0 <= i < 10"},
      {"bool byte 2", u32(1) + "\x02", "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"bool byte 255", u32(1) + "\xFF",
       "invalid u8 while decoding bool, expected 0 or 1, found 255"},
      {"bool missing", u32(1), kEndOfFile},
      {"int cut short", u32(2) + std::string(7, '\0'), kEndOfFile},
      {"uuid cut short", u32(7) + std::string(15, '\0'), kEndOfFile},
      {"str longer than input", u32(4) + u64(3) + "ab", kEndOfFile},
      {"str length 2^64-1", u32(4) + u64(~uint64_t{0}) + "ab", kEndOfFile},
      {"str length 2^64-8", u32(4) + u64(~uint64_t{0} - 7) + "ab", kEndOfFile},
      {"str length 2^63", u32(4) + u64(uint64_t{1} << 63), kEndOfFile},
      {"bytes length 2^64-1", u32(5) + u64(~uint64_t{0}), kEndOfFile},
      {"str bad byte", u32(4) + u64(3) + "a\xFF" + "b",
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"str incomplete", u32(4) + u64(3) + "a\xE2\x82",
       "string is not valid utf8: incomplete utf-8 byte sequence from index 1"},
      {"map key bad utf8", u32(9) + u64(1) + u64(1) + "\x80" + u32(0),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"list count 2^64-1", u32(8) + u64(~uint64_t{0}) + u32(0), kEndOfFile},
      {"map count 2^64-1", u32(9) + u64(~uint64_t{0}), kEndOfFile},
      {"bad element after good ones", u32(8) + u64(3) + u32(0) + u32(1) + "\x01" + u32(11),
       "invalid value: integer `11`, expected variant index 0 <= i < 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PropValue> v = decode_value(c.bytes);
    ASSERT_FALSE(v.ok());
    // Compares the whole error with one built by VuqError::encoding, so the right text under
    // another kind of error would fail as well.
    EXPECT_EQ(v.error(), VuqError::encoding(c.message));
  }
}

TEST(RecordTest, TrailingBytesAreIgnored) {
  const std::string bytes = encoded(PropValue(7)) + "\x09\xFF junk";
  Result<PropValue> v = decode_value(bytes);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, PropValue(7));

  RecordReader reader(bytes);
  ASSERT_TRUE(reader.read_value().ok());
  // 4 bytes of variant index plus 8 of integer: the reader stops right behind the value and leaves
  // the junk unread.
  EXPECT_EQ(reader.position(), 12u);
  EXPECT_EQ(reader.remaining(), bytes.size() - 12);
}

TEST(RecordTest, MapEntriesOutOfOrderAndDuplicated) {
  const std::string bytes = u32(9) + u64(3) +                      //
                            u64(1) + "b" + u32(2) + u64(1) +       // b: 1
                            u64(1) + "a" + u32(2) + u64(2) +       // a: 2
                            u64(1) + "b" + u32(4) + u64(1) + "x";  // b: "x" (wins)
  Result<PropValue> v = decode_value(bytes);
  ASSERT_TRUE(v.ok()) << v.error().to_string();
  // Three stored entries become two keys. The later b replaces the earlier one even though its
  // type differs, so decoding and encoding again need not reproduce the input bytes.
  EXPECT_EQ(*v, PropValue(PropValue::Map{{"a", PropValue(2)}, {"b", PropValue("x")}}));
  // Written back in key order, one entry per key.
  EXPECT_EQ(encoded(*v), u32(9) + u64(2) + u64(1) + "a" + u32(2) + u64(2) + u64(1) + "b" + u32(4) +
                             u64(1) + "x");
}

TEST(RecordTest, FloatsRoundTripBitForBit) {
  const double cases[] = {
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
      std::bit_cast<double>(uint64_t{0x7FF0000000000001}),  // signalling NaN with a payload
      std::bit_cast<double>(uint64_t{0x7FF8DEADBEEF0001}),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      -0.0,
      0.0,
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::max(),
  };
  for (const double f : cases) {
    // Compared as bits, because a NaN never equals itself and -0.0 equals 0.0; comparing doubles
    // would fail the first and miss a lost sign in the second.
    const uint64_t bits = std::bit_cast<uint64_t>(f);
    SCOPED_TRACE(bits);
    const std::string bytes = encoded(PropValue(f));
    EXPECT_EQ(bytes, u32(3) + u64(bits));
    Result<PropValue> back = decode_value(bytes);
    ASSERT_TRUE(back.ok());
    ASSERT_NE(back->as_float(), nullptr);
    EXPECT_EQ(std::bit_cast<uint64_t>(*back->as_float()), bits);
  }
}

TEST(RecordTest, NestingBound) {
  {
    SCOPED_TRACE("depth 128 is accepted both ways");
    const PropValue deepest = nested_lists(kMaxValueDepth);
    // Confirms that the helper builds exactly the limit, without which the checks on either side
    // of it would prove nothing.
    ASSERT_EQ(value_depth(deepest), kMaxValueDepth);
    const std::string bytes = nested_list_bytes(kMaxValueDepth);
    EXPECT_EQ(encoded(deepest), bytes);
    Result<PropValue> back = decode_value(bytes);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, deepest);
  }
  {
    SCOPED_TRACE("depth 129 is refused both ways");
    Result<PropValue> back = decode_value(nested_list_bytes(kMaxValueDepth + 1));
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error(), VuqError::encoding(kTooDeep));
    Result<std::string> out = encode_value(nested_lists(kMaxValueDepth + 1));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), VuqError::encoding(kTooDeep));
  }
  {
    SCOPED_TRACE("a scalar below 128 levels of maps is refused");
    std::string bytes;
    // The maps take up levels 1 to 128, so the null appended after the loop sits at level 129.
    // This shows that the bound counts scalars too, not just containers.
    for (size_t i = 0; i < kMaxValueDepth; ++i) bytes += u32(9) + u64(1) + u64(1) + "k";
    bytes += u32(0);
    Result<PropValue> back = decode_value(bytes);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error(), VuqError::encoding(kTooDeep));
  }
}

TEST(RecordTest, MillionNestedListTagsAreRefused) {
  // 12 million bytes of well-formed tags. Decoding has to stop at the depth bound, since one
  // recursive call per tag could exhaust the stack.
  const std::string bytes = nested_list_bytes(1'000'000);
  Result<PropValue> v = decode_value(bytes);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), VuqError::encoding(kTooDeep));
}

TEST(RecordTest, VeryDeepValueInMemoryIsRefusedByEncoding) {
  // Far deeper than a recursive encoder could survive.
  constexpr size_t kDepth = 200'000;
  // Held in a named variable so that it can be taken apart below; destroying it whole would
  // recurse through all 200,000 levels.
  PropValue value = nested_lists(kDepth);
  Result<std::string> out = encode_value(value);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), VuqError::encoding(kTooDeep));
  // Taken apart from the outside in, so that its destructor recurses only one level.
  while (PropValue::List* list = value.as_list()) {
    if (list->empty()) break;
    // Moved to a local first because the source lives inside `value`, and assigning to `value`
    // replaces the list that holds it.
    PropValue inner = std::move(list->front());
    value = std::move(inner);
  }
}

TEST(RecordTest, WriterFieldLayout) {
  // encode_record calls this lambda twice, once to count and once to write, so it must put the
  // same fields both times.
  Result<std::string> bytes = encode_record([](RecordWriter& w) {
    w.put_u8(0xAB);
    w.put_u16(0x0102);
    w.put_u32(0x03040506);
    w.put_u64(0x0708090A0B0C0D0E);
    w.put_i64(-2);
    w.put_f32(1.0f);
    w.put_f64(-0.0);
    w.put_bool(true);
    // The length counts bytes, not characters: é takes two bytes in UTF-8, so the expected prefix
    // is 3.
    w.put_text("hé");
    w.put_bytes(std::string_view("\0", 1));
    w.put_count(2);
    w.put_option_tag(false);
    w.put_option_tag(true);
    w.put_variant(3);
    w.put_raw("xyz");
  });
  ASSERT_TRUE(bytes.ok());
  const std::string expected =
      std::string("\xAB") + le(0x0102, 2) + u32(0x03040506) + u64(0x0708090A0B0C0D0E) +
      u64(static_cast<uint64_t>(-2)) + u32(std::bit_cast<uint32_t>(1.0f)) +
      u64(std::bit_cast<uint64_t>(-0.0)) + "\x01" + u64(3) + "h\xC3\xA9" + u64(1) +
      std::string(1, '\0') + u64(2) + std::string(1, '\0') + "\x01" + u32(3) + "xyz";
  EXPECT_EQ(*bytes, expected);

  RecordReader r(*bytes);
  EXPECT_EQ(*r.read_u8(), 0xAB);
  EXPECT_EQ(*r.read_u16(), 0x0102);
  EXPECT_EQ(*r.read_u32(), 0x03040506u);
  EXPECT_EQ(*r.read_u64(), 0x0708090A0B0C0D0Eu);
  EXPECT_EQ(*r.read_i64(), -2);
  EXPECT_EQ(*r.read_f32(), 1.0f);
  EXPECT_EQ(std::bit_cast<uint64_t>(*r.read_f64()), std::bit_cast<uint64_t>(-0.0));
  EXPECT_TRUE(*r.read_bool());
  EXPECT_EQ(*r.read_text(), "hé");
  EXPECT_EQ(*r.read_bytes(), std::string(1, '\0'));
  EXPECT_EQ(*r.read_count(), 2u);
  EXPECT_FALSE(*r.read_option_tag());
  EXPECT_TRUE(*r.read_option_tag());
  // 3 is the highest index allowed among 4 variants; ReaderFieldErrors covers the first one
  // refused.
  EXPECT_EQ(*r.read_variant(4), 3u);
  EXPECT_EQ(*r.read_raw(3), "xyz");
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.read_u8().error(), VuqError::encoding(kEndOfFile));
}

// A writer kept and cleared between records, unreserved or reserved short or long, gives each
// record's exact bytes: growth keeps what was written, and nothing of a longer record before it
// shows in a shorter one.
TEST(RecordTest, ReusedWriterGivesEachRecordExactly) {
  const std::string long_text(500, 'q');
  // The 500-character text comes first so that its leftovers would show in the short records after
  // it, and the last value is one byte longer than the first.
  const std::vector<PropValue> values = {PropValue(long_text), PropValue(7), PropValue("ab"),
                                         PropValue(), PropValue(PropValue::List{PropValue(1.5)}),
                                         PropValue(long_text + "z")};
  // Reserving 3 leaves room for the first u8 but not for the variant index after it, so the buffer
  // grows with one byte already written. 4096 exceeds the largest record here, 522 bytes, so that
  // round never grows.
  for (const size_t reserved : {size_t{0}, size_t{3}, size_t{4096}}) {
    SCOPED_TRACE(reserved);
    RecordWriter w;
    w.reserve(reserved);
    for (const PropValue& v : values) {
      w.clear();
      EXPECT_EQ(w.size(), 0u);
      w.put_u8(1);
      w.put_value(v);
      w.put_u64(0x0102030405060708);
      const std::string expected = "\x01" + encoded(v) + u64(0x0102030405060708);
      EXPECT_EQ(w.size(), expected.size());
      EXPECT_EQ(w.bytes(), expected);
    }
    Result<std::string> last = std::move(w).finish();
    ASSERT_TRUE(last.ok());
    // finish() has to return only the bytes written, not the whole room: 522 bytes even when 4096
    // were reserved.
    EXPECT_EQ(*last, "\x01" + encoded(values.back()) + u64(0x0102030405060708));
  }
}

TEST(RecordTest, ReaderFieldErrors) {
  {
    RecordReader r("\x02");
    // The same bad byte 2 is reported differently here than by a bool value, so the two reads are
    // not interchangeable.
    EXPECT_EQ(r.read_option_tag().error(),
              VuqError::encoding("tag for enum is not valid, found 2"));
  }
  {
    const std::string bytes = u32(3);
    RecordReader r(bytes);
    // Index 3 is the first one outside 0 <= i < 3.
    EXPECT_EQ(r.read_variant(3).error(),
              VuqError::encoding("invalid value: integer `3`, expected variant index 0 <= i < 3"));
  }
  {
    RecordReader r("abc");
    EXPECT_EQ(r.read_u32().error(), VuqError::encoding(kEndOfFile));
  }
}

TEST(RecordTest, EmbeddedValuesAndSequences) {
  const PropValue value(PropValue::List{PropValue("x"), PropValue(Timestamp{5})});
  Result<std::string> bytes = encode_record([&](RecordWriter& w) {
    w.put_text("row");
    // This count and the two values after it form, written by hand, the layout that read_sequence
    // reads back below.
    w.put_count(2);
    w.put_value(value);
    w.put_value(PropValue());
    w.put_option_tag(true);
    w.put_value(PropValue(3.25));
  });
  ASSERT_TRUE(bytes.ok());
  RecordReader r(*bytes);
  EXPECT_EQ(*r.read_text(), "row");
  Result<std::vector<PropValue>> items =
      r.read_sequence<PropValue>([](RecordReader& rr) { return rr.read_value(); });
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(*items, (std::vector<PropValue>{value, PropValue()}));
  EXPECT_TRUE(*r.read_option_tag());
  EXPECT_EQ(*r.read_value(), PropValue(3.25));
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(RecordTest, DamagedCountsReserveLittle) {
  // 3 MiB of input, so that even at one byte per item the remaining input allows more items than
  // kMaxReserveBytes does, and the fixed cap decides.
  const std::string big(3 * kMaxReserveBytes, '\0');
  const RecordReader big_reader(big);
  EXPECT_EQ(big_reader.reserve_cap<uint64_t>(3), 3u);
  // 2^20 / 8 = 131072 items.
  EXPECT_EQ(big_reader.reserve_cap<uint64_t>(~uint64_t{0}), kMaxReserveBytes / 8);
  EXPECT_LE(big_reader.reserve_cap<PropValue>(~uint64_t{0}) * sizeof(PropValue), kMaxReserveBytes);
  const RecordReader small_reader(std::string_view(big).substr(0, 10));
  // Here the input decides: 10 bytes at one byte per item allow 10 items, and at four bytes per
  // item 10 / 4 rounds down to 2.
  EXPECT_EQ(small_reader.reserve_cap<uint64_t>(~uint64_t{0}), 10u);
  EXPECT_EQ(small_reader.reserve_cap<uint64_t>(~uint64_t{0}, 4), 2u);

  // The count claims 2^64-1 items, but 16 bytes remain, so at most 16 are reserved. Two items are
  // read and the third hits the end of the input.
  const std::string bytes = u64(~uint64_t{0}) + u64(1) + u64(2);
  RecordReader r(bytes);
  Result<std::vector<uint64_t>> items =
      r.read_sequence<uint64_t>([](RecordReader& rr) { return rr.read_u64(); });
  ASSERT_FALSE(items.ok());
  EXPECT_EQ(items.error(), VuqError::encoding(kEndOfFile));
}

TEST(RecordTest, EncodingAMapOfEveryKindRoundTrips) {
  PropValue::Map row;
  row["id"] = PropValue(42);
  row["score"] = PropValue(-0.5);
  row["name"] = PropValue("naïve");
  // A length of 300 (0x012C) needs a second length byte, unlike the short strings around it.
  row["blob"] = PropValue(Bytes{std::string(300, '\x7F')});
  row["at"] = PropValue(Timestamp{1'700'000'000'000'000});
  row["uid"] = PropValue(sample_uuid());
  row["tags"] = PropValue(PropValue::List{PropValue("a"), PropValue(true), PropValue()});
  row["none"] = PropValue();
  row["flag"] = PropValue(false);
  row["nested"] = PropValue(PropValue::Map{{"x", PropValue(PropValue::List{})}});
  const PropValue value(std::move(row));
  const std::string bytes = encoded(value);
  Result<PropValue> back = decode_value(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, value);
  // Encoding the decoded copy must give identical bytes, so the stored form depends on the value
  // alone and not on how its map was filled.
  EXPECT_EQ(encoded(*back), bytes);
}

}  // namespace
}  // namespace vuqra
