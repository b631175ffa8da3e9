/*
 * Checks the boundary codec in both directions: exact bytes out, exact refusal texts in, and
 * values that survive a round trip. Most tests go through encode, which collects what a
 * BoundaryWriter produced, and decode, which reads one value and then insists that no byte is
 * left. Expected bytes are written out by hand where the layout itself is under test, so a
 * matching mistake in writer and reader would still show. The later tests cover limits: nesting
 * depth, counts larger than the input, smallest encoded sizes and the largest length.
 */
#include "ffi/codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/value.h"
#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi {
namespace {

using Bytes = std::vector<uint8_t>;

// Callers spell out T because it names the encoding, such as Sequence<FfiPropValue>, while the
// argument has the C++ type that CppOf maps it to.
template <typename T>
Bytes encode(const CppOf<T>& value) {
  BoundaryWriter w;
  Codec<T>::write(w, value);
  OwnedBuffer buf = std::move(w).finish();
  return Bytes(buf.bytes().begin(), buf.bytes().end());
}

// Decodes one complete value, as a top-level argument is decoded.
template <typename T>
LiftResult<CppOf<T>> decode(const Bytes& bytes) {
  BoundaryReader r(bytes);
  auto value = Codec<T>::read(r);
  if (!value.ok()) return value;
  // Runs only after a successful read: a failed one can leave bytes unread, and a complaint about
  // leftovers would hide the real cause.
  auto done = r.finish();
  if (!done.ok()) return std::move(done).error();
  return value;
}

FfiPropValue str(std::string s) { return FfiPropValue{FfiPropValue::Str{std::move(s)}}; }
FfiPropValue integer(int64_t i) { return FfiPropValue{FfiPropValue::Int{i}}; }

TEST(CodecTest, WorkedExamples) {
  // The i32 tag 3 comes first, then the 64-bit integer, both big-endian: 4 + 8 = 12 bytes.
  EXPECT_EQ(encode<FfiPropValue>(integer(5)), (Bytes{0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5}));
  // Reads as count 1, tag 2, length 3, then the three bytes of "abc".
  EXPECT_EQ(encode<Sequence<FfiPropValue>>({str("abc")}),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x61, 0x62, 0x63}));
  // A Uuid has no length prefix: the two halves follow the tag, high half first, so the bytes run
  // from 0 to 15.
  EXPECT_EQ(encode<FfiPropValue>(
                FfiPropValue{FfiPropValue::Uuid{0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL}}),
            (Bytes{0, 0, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // An absent optional is one zero byte, whereas the empty sequence below still writes its
  // four-byte count.
  EXPECT_EQ(encode<Optional<StringMap<FfiPropValue>>>(std::nullopt), (Bytes{0}));
  EXPECT_EQ(encode<Sequence<FfiPropValue>>({}), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(encode<FfiVuqError>(FfiVuqError{FfiVuqError::TableNotFound{"t"}}),
            (Bytes{0, 0, 0, 2, 0, 0, 0, 1, 0x74}));
  // A variant without fields is its tag alone.
  EXPECT_EQ(encode<FfiVuqError>(FfiVuqError{FfiVuqError::DatabaseClosed{}}),
            (Bytes{0, 0, 0, 0x0c}));
  EXPECT_EQ(encode<FfiIntegrityReport>(FfiIntegrityReport{}).size(), 36u);
}

TEST(CodecTest, DecoderFailures) {
  struct Case {
    const char* what;
    Bytes bytes;
    // The exact error text, or empty when the bytes must decode.
    std::string message;
  };
  // Tags run from 1 to 10, so 0 and 11 test both edges. In "short string" the declared length is 5
  // but 3 bytes remain, hence (3 < 5). UTF-8 positions count from the start of the text, not of
  // the buffer: 0xff can't start a character and is invalid at 0, while 0xe2 after one good byte
  // opens a sequence that the input cuts off, so it is incomplete at 1.
  const Case cases[] = {
      {"tag 0", {0, 0, 0, 0}, "Invalid FfiPropValue enum value: 0"},
      {"tag 11", {0, 0, 0, 11}, "Invalid FfiPropValue enum value: 11"},
      {"tag -1", {0xff, 0xff, 0xff, 0xff}, "Invalid FfiPropValue enum value: -1"},
      {"bool byte 2", {0, 0, 0, 5, 2}, "unexpected byte for Boolean"},
      {"short tag", {0, 0}, "not enough bytes remaining in buffer (2 < 4)"},
      {"short string",
       {0, 0, 0, 2, 0, 0, 0, 5, 0x61, 0x62, 0x63},
       "not enough bytes remaining in buffer (3 < 5)"},
      {"negative length",
       {0, 0, 0, 2, 0x80, 0, 0, 0},
       "out of range integral type conversion attempted"},
      {"invalid utf-8",
       {0, 0, 0, 2, 0, 0, 0, 1, 0xff},
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"incomplete utf-8",
       {0, 0, 0, 2, 0, 0, 0, 2, 0x61, 0xe2},
       "incomplete utf-8 byte sequence from index 1"},
      {"bytes need no utf-8", {0, 0, 0, 6, 0, 0, 0, 1, 0xff}, ""},
      {"junk", {0, 0, 0, 1, 0}, "junk data left in buffer after lifting (count: 1)"},
      {"map key utf-8",
       {0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 1, 0xc0, 0, 0, 0, 1},
       "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = decode<FfiPropValue>(c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(got.ok());
    } else {
      // ASSERT rather than EXPECT, because a value that decoded has no error to read on the next
      // line.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

TEST(CodecTest, LsmOptionsEdgeCases) {
  // Nineteen bytes: 9 in eight, 1 in four, a presence byte with the i32 10, and a presence byte
  // with the boolean 0. The last field is therefore present and false, which differs from absent.
  const Bytes full = {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 1, 0, 0, 0, 10, 1, 0};
  auto ok = decode<FfiLsmOptions>(full);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (FfiLsmOptions{9, 1, 10, false}));

  Bytes junk = full;
  junk.push_back(0);
  EXPECT_EQ(decode<FfiLsmOptions>(junk).error().message,
            "junk data left in buffer after lifting (count: 1)");
  // The thirteenth byte marks the first optional absent, so the input ends where the second
  // presence byte should be: (0 < 1).
  const Bytes thirteen = {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0};
  EXPECT_EQ(decode<FfiLsmOptions>(thirteen).error().message,
            "not enough bytes remaining in buffer (0 < 1)");
  const Bytes bad_tag = {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 2};
  EXPECT_EQ(decode<FfiLsmOptions>(bad_tag).error().message, "unexpected tag byte for Option");
}

TEST(CodecTest, RoundTripsEveryVariant) {
  FfiMap<FfiPropValue> inner = FfiMap<FfiPropValue>::from_entries({"k"}, {integer(-1)});
  // The non-ASCII text gets past the reader's ASCII shortcut into full UTF-8 validation. The Bytes
  // literal needs its explicit length 2, since a plain C string would end at the leading NUL.
  const FfiPropValue values[] = {
      FfiPropValue{FfiPropValue::Null{}},
      str(""),
      str("ü ✓"),
      integer(std::numeric_limits<int64_t>::min()),
      FfiPropValue{FfiPropValue::Float{-0.0}},
      FfiPropValue{FfiPropValue::Float{std::numeric_limits<double>::infinity()}},
      FfiPropValue{FfiPropValue::Bool{true}},
      FfiPropValue{FfiPropValue::Bytes{std::string("\0\xff", 2)}},
      FfiPropValue{FfiPropValue::Timestamp{-1}},
      FfiPropValue{FfiPropValue::Uuid{~0ULL, 1}},
      FfiPropValue{FfiPropValue::List{{str("a"), FfiPropValue{FfiPropValue::Map{inner}}}}},
  };
  for (const auto& v : values) {
    auto back = decode<FfiPropValue>(encode<FfiPropValue>(v));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
  }
}

TEST(CodecTest, NanKeepsItsBits) {
  const uint64_t bits = 0x7ff8000000000001ULL;
  FfiPropValue nan{FfiPropValue::Float{std::bit_cast<double>(bits)}};
  auto back = decode<FfiPropValue>(encode<FfiPropValue>(nan));
  ASSERT_TRUE(back.ok());
  // Compares bits because a NaN is unequal even to itself; the low bit set in `bits` would be lost
  // if the codec replaced NaNs with a standard one.
  EXPECT_EQ(std::bit_cast<uint64_t>(std::get<FfiPropValue::Float>(back->variant).value), bits);
}

TEST(CodecTest, DuplicateMapKeysKeepTheLastValue) {
  // A map (tag 10) with count 2: "a" maps to 1, then "a" again to 2. The count covers encoded
  // entries, so it may exceed the size of the decoded map.
  const Bytes bytes = {0, 0, 0, 10, 0, 0, 0, 2, 0,    0, 0, 1, 0x61, 0, 0, 0, 3, 0, 0, 0, 0,
                       0, 0, 0, 1,  0, 0, 0, 1, 0x61, 0, 0, 0, 3,    0, 0, 0, 0, 0, 0, 0, 2};
  auto got = decode<FfiPropValue>(bytes);
  ASSERT_TRUE(got.ok());
  const auto& map = std::get<FfiPropValue::Map>(got->variant).value;
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(*map.find("a"), integer(2));
}

// `depth` Lists nested around one Null.
Bytes nested(size_t depth) {
  Bytes out;
  // Each level is tag 9 and count 1, so nested(2) takes 8 + 8 + 4 = 20 bytes with the closing
  // Null.
  for (size_t i = 0; i < depth; ++i) out.insert(out.end(), {0, 0, 0, 9, 0, 0, 0, 1});
  out.insert(out.end(), {0, 0, 0, 1});
  return out;
}

TEST(CodecTest, NestingIsBounded) {
  // The Null takes a level too: 127 Lists around it reach exactly 128, and one more List passes
  // the bound.
  EXPECT_TRUE(decode<FfiPropValue>(nested(kMaxValueDepth - 1)).ok());
  auto deep = decode<FfiPropValue>(nested(kMaxValueDepth));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "FfiPropValue nests deeper than 128 levels");
  // A sequence of values at the limit: the depth comes back down between elements.
  Bytes two = {0, 0, 0, 2};
  for (int i = 0; i < 2; ++i) {
    Bytes one = nested(kMaxValueDepth - 1);
    two.insert(two.end(), one.begin(), one.end());
  }
  // Each element already uses all 128 levels, so this also shows that the outer Sequence takes
  // none itself.
  EXPECT_TRUE(decode<Sequence<FfiPropValue>>(two).ok());
}

TEST(CodecTest, LyingCountsDoNotReserveMemory) {
  // Declares 2147483647 items, the largest i32, with nothing after the count. The failure must
  // come from reading the first item's tag (0 < 4), not from an allocation.
  auto got = decode<Sequence<FfiPropValue>>({0x7f, 0xff, 0xff, 0xff});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "not enough bytes remaining in buffer (0 < 4)");
}

// kMinBytes, which bounds reservations, is the size of each type's smallest value.
TEST(CodecTest, MinBytesIsTheSizeOfTheSmallestValue) {
  struct Case {
    const char* what;
    size_t encoded;
    size_t min_bytes;
  };
  // Each value is the smallest of its type: empty containers, absent optionals, or a variant with
  // no fields. reserve_cap divides the remaining bytes by such a minimum, so one set too high
  // would reserve too little for an honest count.
  const Case cases[] = {
      {"FfiPropValue Null", encode<FfiPropValue>(FfiPropValue{}).size(),
       Codec<FfiPropValue>::kMinBytes},
      {"FfiVuqError DatabaseClosed",
       encode<FfiVuqError>(FfiVuqError{FfiVuqError::DatabaseClosed{}}).size(),
       Codec<FfiVuqError>::kMinBytes},
      {"FfiLsmOptions without options", encode<FfiLsmOptions>(FfiLsmOptions{}).size(),
       Codec<FfiLsmOptions>::kMinBytes},
      {"FfiDbStats empty", encode<FfiDbStats>(FfiDbStats{}).size(), Codec<FfiDbStats>::kMinBytes},
      {"FfiQueryResult empty", encode<FfiQueryResult>(FfiQueryResult{}).size(),
       Codec<FfiQueryResult>::kMinBytes},
      {"FfiTableCount empty", encode<FfiTableCount>(FfiTableCount{}).size(),
       Codec<FfiTableCount>::kMinBytes},
      {"empty string map", encode<StringMap<FfiPropValue>>({}).size(),
       Codec<StringMap<FfiPropValue>>::kMinBytes},
      {"absent optional", encode<Optional<String>>(std::nullopt).size(),
       Codec<Optional<String>>::kMinBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.encoded, c.min_bytes);
  }
}

TEST(CodecTest, LengthsBeyondTheEncodingAreBrokenInvariants) {
  // The limit is inclusive. Only the number is passed, so no run of that length has to be built.
  EXPECT_NO_THROW(check_encoded_length(kMaxEncodedLength));
  EXPECT_THROW(check_encoded_length(kMaxEncodedLength + 1), std::length_error);
}

}  // namespace
}  // namespace vuqra::ffi
