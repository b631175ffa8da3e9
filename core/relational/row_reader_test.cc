#include "core/relational/row_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/relational/row_codec.h"
#include "core/relational/schema_builder.h"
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

}  // namespace
}  // namespace vuqra
