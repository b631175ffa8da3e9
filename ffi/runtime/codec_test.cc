/*
 * Checks the codecs in both directions, against hand-written bytes, exact failure texts and their
 * own round trips. encode runs a codec's write, and decode runs its read and then demands that no
 * byte is left over. The later tests cover the flat pass of Codec<Sequence<T>>, which checks
 * bounds once per item instead of once per field. There decode_per_field reads the same bytes the
 * fully checked way, and expect_flat_matches_per_field requires equal items or the same failure
 * text from both.
 */
#include "ffi/runtime/codec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/value.h"
#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi::codec_test {
namespace {

using Bytes = std::vector<uint8_t>;

// T cannot be deduced from CppOf<T>, so callers name it; this also keeps apart interface types
// that share one C++ type, such as String and ByteString.
template <typename T>
Bytes encode(const CppOf<T>& value) {
  // finish() consumes the writer, and the bytes are copied out of the buffer it returns so that
  // they can be compared and damaged as a plain vector.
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
  // A codec stops after its own value, so only finish() notices surplus bytes; without it the junk
  // cases would pass as successes.
  auto done = r.finish();
  if (!done.ok()) return std::move(done).error();
  return value;
}

FfiPropValue str(std::string s) { return FfiPropValue{FfiPropValue::Str{std::move(s)}}; }
FfiPropValue integer(int64_t i) { return FfiPropValue{FfiPropValue::Int{i}}; }

TEST(CodecTest, WorkedExamples) {
  // Tags, lengths and counts take four bytes, most significant first: here tag 3 is followed by
  // the eight bytes of the integer 5.
  EXPECT_EQ(encode<FfiPropValue>(integer(5)), (Bytes{0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5}));
  // Reads as count 1, tag 2, length 3, then the letters themselves, with no terminator or padding.
  EXPECT_EQ(encode<Sequence<FfiPropValue>>({str("abc")}),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x61, 0x62, 0x63}));
  EXPECT_EQ(encode<FfiPropValue>(
                FfiPropValue{FfiPropValue::Uuid{0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL}}),
            (Bytes{0, 0, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // An absent optional is a single zero byte whatever it would have held, while an empty sequence
  // still writes its four-byte count.
  EXPECT_EQ(encode<Optional<StringMap<FfiPropValue>>>(std::nullopt), (Bytes{0}));
  EXPECT_EQ(encode<Sequence<FfiPropValue>>({}), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(encode<FfiVuqError>(FfiVuqError{FfiVuqError::TableNotFound{"t"}}),
            (Bytes{0, 0, 0, 2, 0, 0, 0, 1, 0x74}));
  EXPECT_EQ(encode<FfiVuqError>(FfiVuqError{FfiVuqError::DatabaseClosed{}}),
            (Bytes{0, 0, 0, 0x0c}));
  EXPECT_EQ(encode<FfiIntegrityReport>(FfiIntegrityReport{}).size(), 36u);
}

TEST(CodecTest, DecoderFailures) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  // Each input starts with the four-byte variant tag. Indexes in the UTF-8 texts count from the
  // start of the string, not of the buffer: in 0x61, 0xe2 the unfinished character begins at index
  // 1.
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
  // An empty message marks input that must decode, such as the byte run holding 0xff, which would
  // be refused in a string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = decode<FfiPropValue>(c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(got.ok());
    } else {
      // Has to be an ASSERT, since error() is read next and there is none on a successful result.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

TEST(CodecTest, LsmOptionsEdgeCases) {
  // Nineteen bytes: the 8-byte 9, the 4-byte 1, a present tag with the 4-byte 10, and a present
  // tag with the bool 0. The last field is therefore a present false, which must stay distinct
  // from an absent one.
  const Bytes full = {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 1, 0, 0, 0, 10, 1, 0};
  auto ok = decode<FfiLsmOptions>(full);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (FfiLsmOptions{9, 1, 10, false}));

  Bytes junk = full;
  junk.push_back(0);
  EXPECT_EQ(decode<FfiLsmOptions>(junk).error().message,
            "junk data left in buffer after lifting (count: 1)");
  // Ends after the zero tag of the first optional field, so the read of the second field's tag
  // finds 0 of the 1 byte it needs.
  const Bytes thirteen = {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0};
  EXPECT_EQ(decode<FfiLsmOptions>(thirteen).error().message,
            "not enough bytes remaining in buffer (0 < 1)");
  // The thirteenth byte is the first optional's tag, and only 0 and 1 are accepted there. The text
  // differs from the one for a bad bool byte.
  const Bytes bad_tag = {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 2};
  EXPECT_EQ(decode<FfiLsmOptions>(bad_tag).error().message, "unexpected tag byte for Option");
}

TEST(CodecTest, RoundTripsEveryVariant) {
  FfiMap<FfiPropValue> inner = FfiMap<FfiPropValue>::from_entries({"k"}, {integer(-1)});
  // Includes edge values: an empty string, multi-byte characters, the smallest integer, a zero
  // byte inside a byte run, and a map nested in a list. The explicit length 2 keeps the byte run
  // from ending at its leading zero.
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
  // A quiet NaN with its lowest bit set as well. NaN never equals itself, so the test compares bit
  // patterns; a codec that replaced it by a standard NaN would lose that low bit.
  const uint64_t bits = 0x7ff8000000000001ULL;
  FfiPropValue nan{FfiPropValue::Float{std::bit_cast<double>(bits)}};
  auto back = decode<FfiPropValue>(encode<FfiPropValue>(nan));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::bit_cast<uint64_t>(std::get<FfiPropValue::Float>(back->variant).value), bits);
}

TEST(CodecTest, DuplicateMapKeysKeepTheLastValue) {
  // The encoded count is 2 and both keys are "a", with the integers 1 and then 2. The decoded map
  // must hold one entry, so its size can be smaller than the count that was read.
  const Bytes bytes = {0, 0, 0, 10, 0, 0, 0, 2, 0,    0, 0, 1, 0x61, 0, 0, 0, 3, 0, 0, 0, 0,
                       0, 0, 0, 1,  0, 0, 0, 1, 0x61, 0, 0, 0, 3,    0, 0, 0, 0, 0, 0, 0, 2};
  auto got = decode<FfiPropValue>(bytes);
  ASSERT_TRUE(got.ok());
  const auto& map = std::get<FfiPropValue::Map>(got->variant).value;
  // Checked with ASSERT because the next line dereferences the result of find().
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(*map.find("a"), integer(2));
}

// `depth` Lists nested around one Null.
Bytes nested(size_t depth) {
  Bytes out;
  // One level is eight bytes, the List tag 9 and the count 1; the Null tag 1 closes the innermost
  // list.
  for (size_t i = 0; i < depth; ++i) out.insert(out.end(), {0, 0, 0, 9, 0, 0, 0, 1});
  out.insert(out.end(), {0, 0, 0, 1});
  return out;
}

TEST(CodecTest, NestingIsBounded) {
  // The Null counts as a level too. With the limit of 128 that the message names, 127 lists around
  // a Null just fit, and 128 lists make 129 levels and fail.
  EXPECT_TRUE(decode<FfiPropValue>(nested(kMaxValueDepth - 1)).ok());
  auto deep = decode<FfiPropValue>(nested(kMaxValueDepth));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "FfiPropValue nests deeper than 128 levels");
  // A sequence of values at the limit: the depth comes back down between elements.
  Bytes two = {0, 0, 0, 2};
  // If the depth were not given back after the first element, the second would start at the limit
  // and fail.
  for (int i = 0; i < 2; ++i) {
    Bytes one = nested(kMaxValueDepth - 1);
    two.insert(two.end(), one.begin(), one.end());
  }
  EXPECT_TRUE(decode<Sequence<FfiPropValue>>(two).ok());
}

TEST(CodecTest, LyingCountsDoNotReserveMemory) {
  // The count is 2147483647, the largest a signed 32-bit length allows, with no items behind it.
  // Since the reservation is capped by the bytes that remain, the failure comes from reading the
  // first item's tag and not from an attempt to allocate.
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
  // A kMinBytes above the real minimum would make decoders reserve too little for honest input;
  // one below it would loosen the bound on what a false count can reserve.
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

// Records of numbers and flag bytes only read through FlatCodec in a sequence; the others do not.
static_assert(Flat<FfiTraversalHit> && Flat<FfiHubRecord> && Flat<FfiLsmOptions> &&
              Flat<Optional<uint64_t>> && Flat<uint64_t>);
// A string has no largest encoded size, hence no kMaxBytes, and Optional<T> is flat only when T
// is.
static_assert(!Flat<FfiTypedNeighbor> && !Flat<FfiPathStep> && !Flat<FfiPropValue> &&
              !Flat<String> && !Flat<Optional<String>>);

// kMaxBytes is the size of each flat type's largest value.
TEST(CodecTest, FlatMaxBytesIsTheSizeOfTheLargestValue) {
  struct Case {
    const char* what;
    size_t encoded;
    size_t max_bytes;
  };
  // A hit with both ids takes 8 + 4 + (1 + 8) + (1 + 8) = 30 bytes. The flat pass compares the
  // remaining bytes with kMaxBytes once and then reads unchecked, so a value too small would let
  // it run past the buffer; one too large would only send more items to the checked reads.
  const Case cases[] = {
      {"FfiTraversalHit with both ids", encode<FfiTraversalHit>({1, 2, 3, 4}).size(),
       FlatCodec<FfiTraversalHit>::kMaxBytes},
      {"FfiLsmOptions with both options", encode<FfiLsmOptions>({1, 2, 3, true}).size(),
       FlatCodec<FfiLsmOptions>::kMaxBytes},
      {"FfiHubRecord", encode<FfiHubRecord>({1, 2}).size(), FlatCodec<FfiHubRecord>::kMaxBytes},
      {"present optional u64", encode<Optional<uint64_t>>(uint64_t{1}).size(),
       FlatCodec<Optional<uint64_t>>::kMaxBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.encoded, c.max_bytes);
  }
}

// A sequence decoded item by item through each item's checked, per-field reads: the reference
// for the flat pass of Codec<Sequence<T>>.
template <typename T>
LiftResult<std::vector<CppOf<T>>> decode_per_field(const Bytes& bytes) {
  BoundaryReader r(bytes);
  // Nothing is reserved for this count, which may be false: the loop ends at the first item that
  // fails, so a huge count costs no more than the bytes present.
  VUQ_ASSIGN_OR_RETURN(const size_t count, r.length());
  std::vector<CppOf<T>> out;
  for (size_t i = 0; i < count; ++i) {
    VUQ_ASSIGN_OR_RETURN(CppOf<T> item, Codec<T>::read(r));
    out.push_back(std::move(item));
  }
  // decode() also ends with finish(), so both sides must report leftover bytes alike.
  VUQ_TRY(r.finish());
  return out;
}

// The sequence codec and the per-field reference agree on `bytes`: the same items, or the same
// failure text.
template <typename T>
void expect_flat_matches_per_field(const Bytes& bytes) {
  const auto flat = decode<Sequence<T>>(bytes);
  const auto per_field = decode_per_field<T>(bytes);
  // Must stop here on a mismatch, because the branches below read the value or the error of both
  // results.
  ASSERT_EQ(flat.ok(), per_field.ok());
  if (flat.ok()) {
    EXPECT_EQ(*flat, *per_field);
  } else {
    EXPECT_EQ(flat.error().message, per_field.error().message);
  }
}

Bytes with_count(Bytes bytes, uint32_t count) {
  // Overwrites the leading count, most significant byte first, so `bytes` must hold at least four
  // bytes. For count 3 the shifts 24, 16, 8 and 0 give 0, 0, 0, 3. The parameter is a copy, so the
  // caller's fixture is untouched.
  for (size_t i = 0; i < kLengthBytes; ++i) {
    bytes[i] = static_cast<uint8_t>(count >> (8 * (kLengthBytes - 1 - i)));
  }
  return bytes;
}

// Every sequence of flat items, whole and damaged: cut at every byte, each byte set to an
// out-of-range flag value, counts beyond and short of the items, junk after them.
TEST(CodecTest, FlatSequencesDecodeAsThePerFieldReads) {
  using Hit = FfiTraversalHit;
  std::vector<Hit> many;
  // The remainders by 3 and 4 produce all four combinations of set and unset ids, so items of 14,
  // 22 and 30 bytes mix and a misplaced cursor shows up in the items after it. The multiplier
  // repeats i in the five low bytes of the first field.
  for (uint64_t i = 0; i < 40; ++i) {
    many.push_back({i * 0x0101010101ULL, static_cast<uint32_t>(i % 5),
                    i % 3 == 0 ? std::nullopt : std::optional<uint64_t>(i << 40),
                    i % 4 == 0 ? std::nullopt : std::optional<uint64_t>(~i)});
  }
  struct Case {
    const char* what;
    Bytes bytes;
    void (*same)(const Bytes&);
  };
  // The sizes straddle the 30 bytes that the flat pass wants for a hit: the start alone has only
  // 14 and goes entirely through the checked reads, while one hit with both ids has exactly 30 and
  // is read flat.
  const Case cases[] = {
      {"no hits", encode<Sequence<Hit>>({}), &expect_flat_matches_per_field<Hit>},
      {"the start alone", encode<Sequence<Hit>>({{7, 0, std::nullopt, std::nullopt}}),
       &expect_flat_matches_per_field<Hit>},
      {"one hit with both ids", encode<Sequence<Hit>>({{7, 1, 8, 9}}),
       &expect_flat_matches_per_field<Hit>},
      {"three hits, options set and unset",
       encode<Sequence<Hit>>({{1, 0, std::nullopt, std::nullopt}, {2, 1, 3, 1}, {4, 2, 5, 2}}),
       &expect_flat_matches_per_field<Hit>},
      {"many hits", encode<Sequence<Hit>>(many), &expect_flat_matches_per_field<Hit>},
      {"hubs", encode<Sequence<FfiHubRecord>>({{1, 10}, {2, 9}}),
       &expect_flat_matches_per_field<FfiHubRecord>},
      {"ids", encode<Sequence<uint64_t>>({1, 2, ~0ULL}), &expect_flat_matches_per_field<uint64_t>},
      {"lsm options, optional bool",
       encode<Sequence<FfiLsmOptions>>({{1, 2, std::nullopt, true}, {3, 4, 5, std::nullopt}}),
       &expect_flat_matches_per_field<FfiLsmOptions>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.same(c.bytes);
    // Cuts below four bytes break the count itself; later ones end inside an item or between two.
    for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
      SCOPED_TRACE(fmt::format("cut at {}", cut));
      c.same(Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<ptrdiff_t>(cut)));
    }
    // Starts after the count, which has its own loop below. Where the byte belongs to a number and
    // not to a flag, the input stays valid and both decoders must return the same changed value.
    for (size_t at = kLengthBytes; at < c.bytes.size(); ++at) {
      for (const uint8_t flag : {uint8_t{2}, uint8_t{0xff}}) {
        SCOPED_TRACE(fmt::format("byte {} set to {}", at, flag));
        Bytes damaged = c.bytes;
        damaged[at] = flag;
        c.same(damaged);
      }
    }
    const uint32_t count = (uint32_t{c.bytes[0]} << 24) | (uint32_t{c.bytes[1]} << 16) |
                           (uint32_t{c.bytes[2]} << 8) | c.bytes[3];
    // One item too many, the largest positive length, and a value that is negative as a signed
    // 32-bit length.
    for (const uint32_t lie : {count + 1, uint32_t{0x7fffffff}, uint32_t{0x80000000}}) {
      SCOPED_TRACE(fmt::format("count {}", lie));
      c.same(with_count(c.bytes, lie));
    }
    // Leaves the last item as junk. The guard matters for the empty sequence, where count - 1
    // would wrap to 0xffffffff.
    if (count > 0) c.same(with_count(c.bytes, count - 1));
    Bytes junk = c.bytes;
    junk.push_back(0);
    c.same(junk);
  }
}

// The texts the flat pass must keep, spelled out for one fixture.
TEST(CodecTest, FlatSequenceFailureTexts) {
  // Both hits have both ids, so each takes 30 bytes and the whole is 4 + 60 = 64. Within a hit the
  // optional tags sit at offset 12, after the 8-byte and 4-byte fields, and at 12 + 1 + 8 = 21.
  const Bytes hits = encode<Sequence<FfiTraversalHit>>({{2, 1, 3, 1}, {4, 2, 5, 2}});
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  Bytes bad_tag = hits;
  bad_tag[kLengthBytes + 30 + 12] = 2;  // the second hit's via_edge_id tag
  Bytes bad_parent = hits;
  bad_parent[kLengthBytes + 21] = 0xff;  // the first hit's parent_id tag
  // Cutting three bytes leaves 27 for the second hit, under the 30 needed, so the checked reads
  // take it and find 5 of the last id's 8 bytes. A bad tag in the second hit is met by the flat
  // pass, which drops the item and rewinds for the checked read to word the error.
  const Case cases[] = {
      {"cut in the last id", Bytes(hits.begin(), hits.end() - 3),
       "not enough bytes remaining in buffer (5 < 8)"},
      {"cut before the second hit", Bytes(hits.begin(), hits.begin() + kLengthBytes + 30),
       "not enough bytes remaining in buffer (0 < 8)"},
      {"bad tag in the second hit", bad_tag, "unexpected tag byte for Option"},
      {"bad tag in the first hit", bad_parent, "unexpected tag byte for Option"},
      {"count past the items", with_count(hits, 3), "not enough bytes remaining in buffer (0 < 8)"},
      {"count short of the items", with_count(hits, 1),
       "junk data left in buffer after lifting (count: 30)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = decode<Sequence<FfiTraversalHit>>(c.bytes);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(CodecTest, LengthsBeyondTheEncodingAreBrokenInvariants) {
  // Passing bare numbers tests the limit without building a value that large. Exceeding it throws,
  // unlike malformed input, which comes back as an error result.
  EXPECT_NO_THROW(check_encoded_length(kMaxEncodedLength));
  EXPECT_THROW(check_encoded_length(kMaxEncodedLength + 1), std::length_error);
}

}  // namespace
}  // namespace vuqra::ffi::codec_test
