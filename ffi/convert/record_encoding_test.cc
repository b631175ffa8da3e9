/*
 * Holds put_record_row to the bytes that decode_row followed by put_row gives for the same record.
 * record_row_bytes runs the direct path and decoded_row_bytes the reference path, each giving
 * nullopt when its path refuses the record. The tests compare the two over hand-made cases,
 * damaged copies of one record and random rows.
 */
#include "ffi/convert/record_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/record.h"
#include "core/relational/rows/row_codec.h"
#include "ffi/convert/value_encoding.h"

namespace vuqra::ffi::record_encoding_test {
namespace {

// finish() consumes the writer, hence the rvalue parameter. The bytes are copied into a string
// because buf, which owns them, ends with this function.
std::string bytes_of(BoundaryWriter&& w) {
  OwnedBuffer buf = std::move(w).finish();
  return std::string(reinterpret_cast<const char*>(buf.bytes().data()), buf.bytes().size());
}

// What the decoding path writes for the row: nullopt when the record does not decode.
std::optional<std::string> decoded_row_bytes(const PropValue& pk, std::string_view record,
                                             const std::optional<std::vector<std::string>>& keep) {
  Result<ColumnMap> values = decode_row(record);
  if (!values.ok()) return std::nullopt;
  Row row{pk, std::move(values).value()};
  // No list keeps all columns, while an empty list erases them all; the two must not be confused.
  if (keep) {
    erase_if(row.values, [&](const auto& entry) {
      return std::find(keep->begin(), keep->end(), entry.first) == keep->end();
    });
  }
  BoundaryWriter w;
  put_row(w, row);
  return bytes_of(std::move(w));
}

// put_record_row after a prefix: the row's bytes, or nullopt when it declined, in which case it
// must have appended nothing.
std::optional<std::string> record_row_bytes(const PropValue& pk, std::string_view record,
                                            const std::optional<std::vector<std::string>>& keep) {
  // Starting from a writer that already holds bytes shows that a refusal truncates to the row's
  // start and not to zero.
  static constexpr std::string_view kPrefix = "pre";
  BoundaryWriter w;
  w.put_raw(kPrefix);
  // With keep_all true the list is not consulted, so an empty one will do.
  const bool written = keep ? put_record_row(w, pk, record, false, *keep)
                            : put_record_row(w, pk, record, true, {});
  std::string out = bytes_of(std::move(w));
  EXPECT_EQ(out.substr(0, kPrefix.size()), kPrefix);
  if (!written) {
    EXPECT_EQ(out.size(), kPrefix.size()) << "a declined record must leave the output as it was";
    return std::nullopt;
  }
  return out.substr(kPrefix.size());
}

// A record of the entries in the order given (repeats and disorder included).
std::string record_of(const std::vector<std::pair<std::string, PropValue>>& entries) {
  // The entries go straight to the RecordWriter, since passing them through a ColumnMap would lose
  // the repeats and the disorder that some cases need.
  Result<std::string> record = encode_record([&](RecordWriter& w) {
    w.put_count(entries.size());
    for (const auto& [name, value] : entries) {
      w.put_text(name);
      w.put_value(value);
    }
  });
  EXPECT_TRUE(record.ok());
  return *record;
}

// Covers each kind put_payload writes, under ascending names, with values at the edges: a NaN, a
// negative timestamp, multi-byte and empty text, a multi-byte name and the smallest int64.
std::vector<std::pair<std::string, PropValue>> scalar_entries() {
  return {{"a", PropValue()},
          {"b", PropValue(true)},
          {"c", PropValue(int64_t{-7})},
          {"d", PropValue(std::numeric_limits<double>::quiet_NaN())},
          {"e", PropValue(Timestamp{-1})},
          {"f", PropValue(std::string("na\xC3\xAFve"))},
          {"g", PropValue(std::string())},
          {"h\xE2\x82\xAC", PropValue(std::numeric_limits<int64_t>::min())}};
}

TEST(RecordEncoding, WritesWhatTheDecodingPathWritesOrDeclines) {
  const std::optional<std::vector<std::string>> all;
  using Keep = std::optional<std::vector<std::string>>;
  PropValue::List list;
  list.push_back(PropValue(int64_t{1}));
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, PropValue>> entries;
    Keep keep;
    bool written;
  };
  std::vector<std::pair<std::string, PropValue>> with_list = scalar_entries();
  // The value that cannot be written goes last, under "z", so with no projection eight columns are
  // already in the output and have to be rolled back.
  with_list.emplace_back("z", PropValue(list));
  std::vector<std::pair<std::string, PropValue>> with_bytes = scalar_entries();
  with_bytes.emplace_back("z", PropValue(Bytes{"\x01\x02"}));
  std::vector<std::pair<std::string, PropValue>> with_map = scalar_entries();
  with_map.emplace_back("z", PropValue(PropValue::Map{}));
  std::vector<std::pair<std::string, PropValue>> with_uuid = scalar_entries();
  with_uuid.emplace_back("z", PropValue(Uuid{}));
  // The projection case lists f before c and adds a name the record lacks. The output follows the
  // record's order, c then f, and leaves the missing name out.
  const std::vector<Case> cases = {
      {"every scalar kind and text", scalar_entries(), all, true},
      {"no columns", {}, all, true},
      {"a projection", scalar_entries(), Keep({"f", "c", "missing"}), true},
      {"an empty projection", scalar_entries(), Keep(std::vector<std::string>{}), true},
      {"names out of order", {{"b", PropValue(int64_t{1})}, {"a", PropValue(int64_t{2})}}, all,
       false},
      {"a repeated name", {{"a", PropValue(int64_t{1})}, {"a", PropValue(int64_t{2})}}, all, false},
      {"a list", with_list, all, false},
      {"a list outside the projection", with_list, Keep({"c"}), false},
      {"bytes", with_bytes, all, false},
      {"a map", with_map, all, false},
      {"a uuid", with_uuid, all, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string record = record_of(c.entries);
    const PropValue pk(std::string("key"));
    std::optional<std::string> got = record_row_bytes(pk, record, c.keep);
    EXPECT_EQ(got.has_value(), c.written);
    // Declined or not, the decoding path gives these rows; written ones byte for byte.
    std::optional<std::string> want = decoded_row_bytes(pk, record, c.keep);
    // Required of the declined cases too: names out of order or repeated still decode, so
    // declining them only sends the row down the other path.
    ASSERT_TRUE(want.has_value());
    if (got) {
      EXPECT_EQ(*got, *want);
    }
  }
}

TEST(RecordEncoding, DamagedRecordsAreDeclinedUnlessTheyDecodeTheSame) {
  std::vector<std::pair<std::string, PropValue>> entries = scalar_entries();
  const std::string record = record_of(entries);
  const PropValue pk(int64_t{42});
  const std::optional<std::vector<std::string>> all;
  size_t declined = 0;
  // A damaged copy need not be declined: a flipped bit inside an integer's payload just makes
  // another valid record. What matters is that the decoding path then accepts it as well and gives
  // the same bytes.
  auto check = [&](const std::string& bytes) {
    std::optional<std::string> got = record_row_bytes(pk, bytes, all);
    if (!got) {
      ++declined;
      return;
    }
    std::optional<std::string> want = decoded_row_bytes(pk, bytes, all);
    ASSERT_TRUE(want.has_value()) << "written for a record that does not decode";
    EXPECT_EQ(*got, *want);
  };
  // Covers each proper prefix, from no bytes at all to one byte short of the whole.
  for (size_t n = 0; n < record.size(); ++n) check(record.substr(0, n));
  for (size_t i = 0; i < record.size(); ++i) {
    // These flip the lowest bit, the highest bit and all eight: 0x07 becomes 0x06, 0x87 and 0xF8.
    for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::string changed = record;
      changed[i] = static_cast<char>(changed[i] ^ flip);
      check(changed);
    }
  }
  // The truncations number exactly record.size(), so even if all are declined the strict
  // comparison needs at least one declined flip as well.
  EXPECT_GT(declined, record.size());  // every truncation at least
}

TEST(RecordEncoding, RandomRowsAndProjections) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 rng(37);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // The empty name sorts first and exercises the first-column exception in walk_columns; "a" and
  // "ab" test ordering where one name is a prefix of the next.
  static constexpr const char* kNames[] = {"", "a", "ab", "b", "id", "name", "z\xC3\xA9"};
  for (int round = 0; round < 500; ++round) {
    ColumnMap values;
    for (const char* name : kNames) {
      if (pick(3) == 0) continue;
      switch (pick(6)) {
        case 0:
          values.insert_or_assign(name, PropValue());
          break;
        case 1:
          values.insert_or_assign(name, PropValue(pick(2) == 0));
          break;
        case 2:
          // Numbers from -1000 to 1000 are shifted by at most 49 bits, reaching about 5.6e17 in
          // size, which still fits an int64.
          values.insert_or_assign(name, PropValue(int64_t{pick(2001) - 1000} << pick(50)));
          break;
        case 3:
          // Integers from -500 to 499 scaled by powers of two from -20 to 19, giving fractions as
          // well as large values, all exact in a double.
          values.insert_or_assign(name, PropValue(std::ldexp(pick(1000) - 500, pick(40) - 20)));
          break;
        case 4:
          values.insert_or_assign(name, PropValue(Timestamp{pick(100000)}));
          break;
        default:
          values.insert_or_assign(name, PropValue(std::string(static_cast<size_t>(pick(20)), 'x')));
      }
    }
    Result<std::string> record = encode_row(values);
    ASSERT_TRUE(record.ok());
    std::optional<std::vector<std::string>> keep;
    // In about half the rounds keep stays unset and the whole row is written. Otherwise names are
    // drawn from the full list, so some may be absent from this row.
    if (pick(2) == 0) {
      keep.emplace();
      for (const char* name : kNames) {
        if (pick(2) == 0) keep->push_back(name);
      }
    }
    const PropValue pk(int64_t{round});
    std::optional<std::string> got = record_row_bytes(pk, *record, keep);
    // encode_row was given only scalar and text values from a map with unique names, so declining
    // any of these rows is a failure.
    ASSERT_TRUE(got.has_value()) << "round " << round;
    EXPECT_EQ(*got, *decoded_row_bytes(pk, *record, keep)) << "round " << round;
  }
}

}  // namespace
}  // namespace vuqra::ffi::record_encoding_test
