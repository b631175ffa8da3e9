// Search hits kept as stored records and copied across into the boundary encoding, byte for byte
// against the same records decoded and written as rows: for every value kind, and for records
// the copy leaves to the decoder (maps, names repeated or out of order, damaged bytes).
#include "ffi/convert/hit_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/record.h"
#include "core/relational/rows/row_codec.h"
#include "ffi/convert/value_encoding.h"

namespace vuqra::ffi::hit_encoding_test {
namespace {

// A record of these entries in this order, names repeated or unordered as given.
std::string record_of(const std::vector<std::pair<std::string, PropValue>>& entries) {
  // Written entry by entry, since going through a ColumnMap would sort the names and drop repeats
  // before they reached the record. The count must match the entries that follow, so a repeated
  // name counts twice.
  Result<std::string> record = encode_record([&](RecordWriter& w) {
    w.put_count(entries.size());
    for (const auto& [name, value] : entries) {
      w.put_text(name);
      w.put_value(value);
    }
  });
  EXPECT_TRUE(record.ok());
  return record.ok() ? *record : std::string();
}

PropValue list_of(std::vector<PropValue> items) { return PropValue(PropValue::List(std::move(items))); }

struct Case {
  std::string name;
  std::vector<std::pair<std::string, PropValue>> entries;
  bool copied;  // whether put_stored_columns takes it, rather than the decoder
};

std::vector<Case> cases() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Uuid uuid;
  // Gives a different value at each position, starting 0xA5, 0xA4, 0xA7, so a shifted or reversed
  // copy would show.
  for (size_t i = 0; i < uuid.bytes.size(); ++i) uuid.bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
  std::vector<PropValue> vector;
  // The values run from 2^-64 up to 128 * 2^63 = 2^70, so both exponent and fraction bits vary
  // along the list and a slip in byte order cannot pass unseen.
  for (int i = 0; i < 128; ++i) vector.push_back(PropValue(std::ldexp(1.0 + i, i - 64)));
  const PropValue map(PropValue::Map{{"b", PropValue(1)}, {"a", list_of({PropValue(2.5)})}});
  // In the cases marked true the names ascend strictly by bytes, as the copy requires, so a name
  // added to one must keep that order. The cases marked false each break one condition of the
  // copy: a map at the top or inside a list, two equal names, or b before a.
  return {
      {"no columns", {}, true},
      {"every scalar",
       {{"a null", PropValue()},
        {"b false", PropValue(false)},
        {"b true", PropValue(true)},
        {"c int max", PropValue(std::numeric_limits<int64_t>::max())},
        {"c int min", PropValue(std::numeric_limits<int64_t>::min())},
        {"d -0", PropValue(-0.0)},
        {"d inf", PropValue(-kInf)},
        {"d nan", PropValue(-std::nan(""))},
        {"e empty", PropValue(std::string())},
        {"e text", PropValue("größer 関係 😀")},
        {"f bytes", PropValue(Bytes{std::string("\x00\xff\x80", 3)})},
        {"g time", PropValue(Timestamp{-1234567})},
        {"h uuid", PropValue(uuid)}},
       true},
      {"a vector and nested lists",
       {{"emb", PropValue(PropValue::List(vector))},
        {"empty", list_of({})},
        {"nested", list_of({PropValue(1), list_of({PropValue("ü"), list_of({PropValue()})}),
                            PropValue(Bytes{"xy"})})}},
       true},
      {"a map", {{"a", PropValue(1)}, {"m", map}}, false},
      {"a map in a list", {{"l", list_of({map})}}, false},
      {"a name repeated: the later value stays",
       {{"a", PropValue(1)}, {"a", PropValue("two")}}, false},
      {"names out of order", {{"b", PropValue(1)}, {"a", PropValue(2)}}, false},
  };
}

std::vector<uint8_t> bytes_of(const Encoded<Sequence<FfiScoredRow>>& written) {
  return {written.bytes().begin(), written.bytes().end()};
}

TEST(HitEncodingTest, StoredRecordsWriteTheBytesOfTheirDecodedRows) {
  // The scores are used in turn, so the fifth case starts again at 0.5. They are compared as
  // bytes, which tells -0.0 from 0.0 and lets a NaN match itself.
  const double scores[] = {0.5, -0.0, std::nan(""), -std::numeric_limits<double>::infinity()};
  std::vector<RecordHit> all;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string record = record_of(c.entries);
    BoundaryWriter w;
    // Gives the writer earlier content, so a refused record must bring the size back to exactly
    // these four bytes and not merely leave an empty buffer.
    w.put_int(int32_t{7});
    EXPECT_EQ(put_stored_columns(w, record), c.copied);
    // A record left to the decoder leaves nothing behind.
    if (!c.copied) {
      EXPECT_EQ(w.size(), sizeof(int32_t));
    }

    // The size of all serves as both this hit's key and the index of its score, so it has to be
    // read before the push_back below.
    Result<RecordHit> hit =
        record_hit_of(PropValue(static_cast<int64_t>(all.size())), record,
                      scores[all.size() % std::size(scores)]);
    ASSERT_TRUE(hit.ok());
    // Copies the hit before it is moved into all; the other way round, one would hold a moved-from
    // hit.
    const std::vector<RecordHit> one{*hit};
    all.push_back(std::move(*hit));
    // The expected side decodes the record and encodes the row from its values. Both sides must
    // agree whether the record was copied or left to the decoder.
    Result<std::vector<ScoredRow>> rows = scored_rows_of(one);
    ASSERT_TRUE(rows.ok());
    Result<Encoded<Sequence<FfiScoredRow>>> copied = encode_vector_hits(VectorHits(one));
    ASSERT_TRUE(copied.ok());
    EXPECT_EQ(bytes_of(*copied), bytes_of(encode_scored_rows(*rows)));
  }
  // All together, in one buffer.
  Result<std::vector<ScoredRow>> rows = scored_rows_of(all);
  ASSERT_TRUE(rows.ok());
  // Refused records are followed by further hits in this buffer, so anything left behind by a
  // failed copy would shift the bytes after it.
  Result<Encoded<Sequence<FfiScoredRow>>> copied = encode_vector_hits(VectorHits(all));
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(bytes_of(*copied), bytes_of(encode_scored_rows(*rows)));
}

TEST(HitEncodingTest, DamagedRecordsFailAsTheDecoderFails) {
  const std::string whole = record_of({{"emb", list_of({PropValue(1.5), PropValue(2)})},
                                       {"name", PropValue("größer")}});
  std::string bad_kind = whole;
  // The column count takes 8 bytes, the length of the first name 8 more and the name itself 3, so
  // offset 19 is where the value's kind is stored. 99 is beyond the last kind.
  bad_kind[8 + 8 + 3] = 99;  // the variant index of "emb"
  std::string bad_text = whole;
  // The byte 0xff is not valid anywhere in UTF-8. The record keeps its length, so only the check
  // of the text can refuse it.
  bad_text[bad_text.size() - 1] = '\xff';  // the last byte of "größer"
  // The first cut ends inside the column count, the second one byte short of the end of the text.
  const std::string damaged[] = {whole.substr(0, 3), whole.substr(0, whole.size() - 1),
                                 bad_kind, bad_text};
  for (const std::string& record : damaged) {
    Result<ColumnMap> decoded = decode_row(record);
    ASSERT_FALSE(decoded.ok());
    // The damage is caught when the hit is made, so no RecordHit exists for such a record, and the
    // caller gets the same error decode_row gives.
    Result<RecordHit> hit = record_hit_of(PropValue(1), record, 1.0);
    ASSERT_FALSE(hit.ok());
    EXPECT_EQ(hit.error(), decoded.error());
  }
}

}  // namespace
}  // namespace vuqra::ffi::hit_encoding_test
