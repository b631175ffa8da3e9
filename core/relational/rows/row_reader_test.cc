#include "core/relational/rows/row_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/relational/rows/row_codec.h"
#include "core/relational/schema/schema_builder.h"
#include "core/sortable_key.h"
#include "core/testing/bytes.h"

namespace vuqra {
namespace {

using namespace std::string_literals;
using testutil::le64;

TableSchema schema() {
  return TableSchemaBuilder("t", "id")
      .column({"id", ColumnKind::Int, false, false, {}})
      .column({"a", ColumnKind::Int, true, false, {}})
      .column({"b", ColumnKind::Str, true, false, {}})
      .column({"c", ColumnKind::Int, true, false, {}})
      .column({"m", ColumnKind::Map, true, false, {}})
      .build()
      .value();
}

// The reader keeps the asked columns of the row it last loaded, whichever of them each record
// holds: one reader goes through records whose asked columns come and go, turn compound and
// repeat, and after each its row is the whole decode cut down to the asked columns.
TEST(RowReaderTest, RowHoldsTheAskedColumnsOfEachRecordInTurn) {
  const TableSchema t = schema();
  const std::vector<std::string_view> asked = {"m.k", "b", "a", "id", "a"};
  RowReader reader(t, asked);
  const std::string dup_a = le64(3) + le64(1) + "a" + "\x02\0\0\0"s + le64(1) + le64(1) + "c" +
                            "\x02\0\0\0"s + le64(9) + le64(1) + "a" + "\x02\0\0\0"s + le64(2);
  const struct {
    const char* name;
    std::string record;
  } cases[] = {
      {"all scalars", encode_row({{"a", 1}, {"b", "x"}, {"c", 5}}).value()},
      {"one dropped", encode_row({{"b", "y"}, {"c", 6}}).value()},
      {"compound added",
       encode_row({{"a", 2}, {"b", "z"}, {"m", PropValue::Map{{"k", 1}}}}).value()},
      {"same again", encode_row({{"a", 3}, {"b", "w"}, {"m", PropValue::Map{{"k", 2}}}}).value()},
      {"none", encode_row({}).value()},
      {"only unasked", encode_row({{"c", 7}}).value()},
      {"scalar where compound was", encode_row({{"a", 4}, {"m", 7}}).value()},
      {"repeated name, the later stays", dup_a},
      {"all back", encode_row({{"a", 5}, {"b", "v"}, {"m", PropValue()}}).value()},
  };
  int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = sortable_encode(PropValue(++id)).value();
    ASSERT_TRUE(reader.load(key, c.record).ok());
    ColumnMap expected = decode_row(c.record).value();
    erase_if(expected,
             [](const auto& e) { return e.first != "a" && e.first != "b" && e.first != "m"; });
    EXPECT_EQ(reader.row().pk, PropValue(id));
    EXPECT_EQ(reader.row().values, expected);
    for (std::string_view name : {"a", "b", "m"}) {
      SCOPED_TRACE(name);
      auto held = expected.find(name);
      const PropValue* value = reader.value(*reader.slot(name));
      ASSERT_EQ(value == nullptr, held == expected.end());
      if (value != nullptr) {
        EXPECT_EQ(*value, held->second);
      }
    }
    EXPECT_EQ(reader.materialize(c.record).value(),
              (Row{PropValue(id), decode_row(c.record).value()}));
  }
  EXPECT_FALSE(reader.slot("c").has_value());
  EXPECT_FALSE(reader.slot("id").has_value());
}

// One reader over records whose names repeat, change and break at the same positions: each load
// succeeds or fails exactly as decoding the record whole does (a broken name that follows a good
// one at its position is still refused), and a good record after a broken one reads right.
TEST(RowReaderTest, NamesRepeatedFromTheRecordBeforeAreCheckedLikeNew) {
  const TableSchema t = schema();
  const std::vector<std::string_view> asked = {"a", "b"};
  RowReader reader(t, asked);
  const auto record = [](std::string_view first, std::string_view second) {
    return le64(2) + le64(first.size()) + std::string(first) + "\x02\0\0\0"s + le64(7) +
           le64(second.size()) + std::string(second) + "\x04\0\0\0"s + le64(1) + "x";
  };
  const struct {
    const char* name;
    std::string record;
  } cases[] = {
      {"good", record("a", "b")},
      {"same names", record("a", "b")},
      {"second name not UTF-8, same length", record("a", "\xff")},
      {"good again", record("a", "b")},
      {"names swapped", record("b", "a")},
      {"first name a broken lead byte", record("\xc3", "a")},
      {"unasked names", record("c", "m")},
      {"second name truncated", record("c", "m").substr(0, 8 + 8 + 1 + 4 + 8 + 4)},
      {"good last", record("a", "b")},
  };
  int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = sortable_encode(PropValue(++id)).value();
    const Result<ColumnMap> whole = decode_row(c.record);
    const Status loaded = reader.load(key, c.record);
    ASSERT_EQ(loaded.ok(), whole.ok());
    if (!whole.ok()) {
      EXPECT_EQ(loaded.error().to_string(), whole.error().to_string());
      continue;
    }
    ColumnMap expected = whole.value();
    erase_if(expected, [](const auto& e) { return e.first != "a" && e.first != "b"; });
    EXPECT_EQ(reader.row().values, expected);
  }
}

// Columns the query does not read are still checked whole: for every kind of payload, intact or
// damaged, a key-only reader's check and a reader asking for another column agree with the
// whole decode, the error text included.
TEST(RowReaderTest, UnreadColumnsGiveTheErrorsOfTheWholeDecode) {
  const TableSchema t = schema();
  const auto column = [](std::string_view name, uint32_t kind, std::string_view payload) {
    std::string out = le64(name.size()) + std::string(name);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((kind >> (8 * i)) & 0xff);
    return out + std::string(payload);
  };
  const auto text = [](std::string_view bytes) { return le64(bytes.size()) + std::string(bytes); };
  const std::string a = column("a", 2, le64(5));
  const struct {
    const char* name;
    std::string column;
  } cases[] = {
      {"null", column("z", 0, "")},
      {"bool", column("z", 1, "\x01")},
      {"bool of 2", column("z", 1, "\x02")},
      {"bool cut", column("z", 1, "")},
      {"int cut", column("z", 2, "1234567")},
      {"float", column("z", 3, le64(0x3ff0000000000000ull))},
      {"long ASCII text", column("z", 4, text("abcdefghijklmnopq"))},
      {"long text, valid non-ASCII", column("z", 4, text("abcdefgh\xc3\xa9ijklmnop"))},
      {"long text, bad byte after eight", column("z", 4, text("abcdefghi\xffjklm"))},
      {"text ending inside a sequence", column("z", 4, text("abcdefghijk\xe2\x82"))},
      {"text longer than the record", column("z", 4, le64(40) + "abc")},
      {"bytes, not UTF-8", column("z", 5, text("\xff\xfe"))},
      {"bytes cut", column("z", 5, le64(9) + "12345678")},
      {"timestamp", column("z", 6, le64(77))},
      {"uuid cut", column("z", 7, std::string(15, 'u'))},
      {"uuid", column("z", 7, std::string(16, 'u'))},
      {"list of a bool of 3", column("z", 8, le64(1) + "\x01\0\0\0"s + "\x03")},
      {"map", column("z", 9, le64(1) + text("k") + "\x04\0\0\0"s + text("v"))},
      {"kind index 10", column("z", 10, le64(1))},
      {"kind cut", le64(1) + "z\x02\0"s},
      {"name not UTF-8", column("\xc3(", 2, le64(1))},
  };
  const std::vector<std::string_view> nothing;
  const std::vector<std::string_view> only_a = {"a"};
  RowReader key_only(t, nothing);
  RowReader reads_a(t, only_a);
  const std::string key = sortable_encode(PropValue(int64_t{1})).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The damaged column before and after a good one, so the walk meets it in either place.
    for (const std::string& record : {le64(2) + a + c.column, le64(2) + c.column + a}) {
      const Result<ColumnMap> whole = decode_row(record);
      for (RowReader* reader : {&key_only, &reads_a}) {
        const Status checked =
            reader == &key_only ? reader->check(record) : reader->load(key, record);
        ASSERT_EQ(checked.ok(), whole.ok());
        if (!whole.ok()) {
          EXPECT_EQ(checked.error().to_string(), whole.error().to_string());
        }
      }
    }
  }
}

// A reader that has learnt its table's row shape reads the asked columns where the shape puts
// them. Each record below is read intact, then cut short anywhere or with one byte set to a few
// values anywhere, the intact record read between so that each damaged copy meets the learnt
// shape: every load must succeed or fail as the whole decode does, with its error text, and give
// the asked columns the whole decode holds.
TEST(RowReaderTest, ShapedReadsAgreeWithTheWholeDecodeOnDamagedRecords) {
  const TableSchema t = schema();
  const std::vector<std::string_view> asked = {"a", "b", "c"};
  const std::string dup_a = le64(3) + le64(1) + "a" + "\x02\0\0\0"s + le64(1) + le64(1) + "b" +
                            "\x04\0\0\0"s + le64(2) + "hi" + le64(1) + "a" + "\x02\0\0\0"s +
                            le64(2);
  const std::vector<std::string> records = {
      encode_row({{"a", 7}, {"b", "tag-0001"}, {"c", -3}, {"n", "name-1"}}).value(),
      encode_row({{"a", PropValue(true)},
                  {"b", PropValue()},
                  {"c", PropValue(2.5)},
                  {"t", PropValue(Timestamp{42})},
                  {"u", PropValue(Uuid{})},
                  {"y", PropValue(Bytes{std::string("\x00\xff", 2)})},
                  {"z", "exactly8"}})
          .value(),
      encode_row({{"b", "text longer than sixteen bytes"}, {"c", 1}}).value(),
      dup_a,
      // Last: past a few records in a row that its shape cannot take, a reader stops trying it.
      encode_row({{"a", 1}, {"b", "caf\xc3\xa9"}}).value(),
  };
  const char fills[] = {'\x00', '\x01', '\x02', '\x04', '\x80', '\xff'};
  RowReader reader(t, asked);
  const std::string key = sortable_encode(PropValue(int64_t{1})).value();
  const auto agrees = [&](const std::string& record) {
    const Result<ColumnMap> whole = decode_row(record);
    const Status loaded = reader.load(key, record);
    ASSERT_EQ(loaded.ok(), whole.ok());
    if (!whole.ok()) {
      EXPECT_EQ(loaded.error().to_string(), whole.error().to_string());
      return;
    }
    ColumnMap expected = whole.value();
    erase_if(expected,
             [](const auto& e) { return e.first != "a" && e.first != "b" && e.first != "c"; });
    ASSERT_EQ(reader.row().values, expected);
  };
  for (const std::string& intact : records) {
    std::vector<std::string> damaged;
    for (size_t n = 0; n < intact.size(); ++n) damaged.push_back(intact.substr(0, n));
    for (size_t i = 0; i < intact.size(); ++i) {
      for (char fill : fills) {
        std::string copy = intact;
        copy[i] = fill;
        if (copy != intact) damaged.push_back(std::move(copy));
      }
    }
    for (const std::string& bytes : damaged) {
      SCOPED_TRACE(testing::Message()
                   << intact.size() << "-byte record as " << bytes.size() << " bytes");
      agrees(intact);
      agrees(bytes);
    }
  }
}


// Rows of every shape a table may hold, read in turn by the reader a count or a scan uses, each
// several times running (so the later reads of one shape take the learnt places) and between
// the others: every read agrees with the whole decode, error text included, and a key-only
// check agrees too. The asked columns come in every fixed-width kind and as text.
TEST(RowReaderTest, RowsOfEveryShapeReadInTurnAgreeWithTheWholeDecode) {
  const TableSchema t = TableSchemaBuilder("t", "id")
                            .column({"id", ColumnKind::Int, false, false, {}})
                            .column({"a", ColumnKind::Int, true, false, {}})
                            .column({"b", ColumnKind::Int, true, false, {}})
                            .column({"c", ColumnKind::Int, true, false, {}})
                            .column({"d", ColumnKind::Int, true, false, {}})
                            .build()
                            .value();
  const std::vector<std::string_view> asked = {"a", "b", "c", "d"};
  const std::string long_text(70, 'x');
  const std::string bad_text = "abcdefghijklmnopq\xc3(rs";
  const std::vector<ColumnMap> rows = {
      {{"a", 1}, {"b", "name-1"}, {"c", 2.5}, {"d", PropValue(true)}, {"z", "tag-0001"}},
      {{"a", 2}, {"b", "name-22"}, {"c", -0.5}, {"d", PropValue(false)}, {"z", "tag-0002"}},
      {{"a", PropValue()}, {"b", PropValue()}, {"c", PropValue()}, {"d", PropValue()}},
      {{"b", "only b"}},
      {{"a", 3}, {"z", ""}},
      {{"a", PropValue(Timestamp{-9})}, {"b", long_text}, {"c", ""}, {"d", 4}},
      {{"a", PropValue(Timestamp{10})}, {"b", long_text + "y"}, {"c", "e"}, {"d", 5}},
      {{"a", 6}, {"b", "caf\xc3\xa9 cr\xc3\xa8me"}, {"c", "\xe2\x82\xac"}, {"d", 7}},
      {{"a", 8}, {"b", bad_text}, {"c", "x"}, {"d", 9}},
      {{"a", 8}, {"b", "fine again"}, {"c", "x"}, {"d", 9}},
      {{"a", PropValue(Bytes{std::string("\x00\xff", 2)})}, {"b", "z"}},
      {{"a", PropValue(Uuid{})}, {"b", "z"}, {"q", PropValue(PropValue::List{PropValue(1)})}},
      {{"a", 9}, {"b", PropValue(PropValue::Map{{"k", 1}})}},
      {},
  };
  std::vector<std::string> records;
  for (const ColumnMap& row : rows) {
    // A text that is not UTF-8 cannot be encoded: it is written as bytes and its kind patched.
    ColumnMap written = row;
    bool patched = false;
    for (auto& [name, value] : written) {
      if (const std::string* s = value.as_str(); s != nullptr && *s == bad_text) {
        value = PropValue(Bytes{*s});
        patched = true;
      }
    }
    std::string bytes = encode_row(written).value();
    if (patched) {
      const size_t at = bytes.find(bad_text);
      bytes[at - 8 - 4] = '\x04';  // the kind index of Bytes (5) becomes that of Str
    }
    records.push_back(std::move(bytes));
  }
  std::vector<size_t> order;
  for (size_t i = 0; i < records.size(); ++i) {
    for (int repeat = 0; repeat < 3; ++repeat) order.push_back(i);
    order.push_back(0);
  }
  for (size_t i = records.size(); i-- > 0;) order.push_back(i);
  RowReader reader(t, asked);
  RowReader scanner(t, asked);
  RowReader key_only(t, std::span<const std::string_view>());
  const std::string key = sortable_encode(PropValue(int64_t{1})).value();
  for (size_t step = 0; step < order.size(); ++step) {
    const std::string& record = records[order[step]];
    SCOPED_TRACE(testing::Message() << "step " << step << ", record " << order[step]);
    const Result<ColumnMap> whole = decode_row(record);
    const Status loaded = reader.load(key, record);
    // The way a count reads: the quick path, then the load for its outcome.
    const Status scanned = scanner.try_load(key, record) ? ok_status() : scanner.load(key, record);
    const Status checked = key_only.check(record);
    for (const Status* status : {&loaded, &scanned, &checked}) {
      ASSERT_EQ(status->ok(), whole.ok());
      if (!whole.ok()) {
        EXPECT_EQ(status->error().kind(), whole.error().kind());
        EXPECT_EQ(status->error().message(), whole.error().message());
      }
    }
    if (!whole.ok()) continue;
    ColumnMap expected = whole.value();
    erase_if(expected, [](const auto& e) { return e.first == "z" || e.first == "q"; });
    EXPECT_EQ(reader.row().values, expected);
    EXPECT_EQ(scanner.row().values, expected);
  }
}

}  // namespace
}  // namespace vuqra
