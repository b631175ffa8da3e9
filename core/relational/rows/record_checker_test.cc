#include "core/relational/rows/record_checker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/relational/rows/record_walk.h"
#include "core/relational/rows/row_codec.h"

namespace vuqra {
namespace {

// One checker sees each intact record, then every damaged copy of it (cut short anywhere, or one
// byte set to each of a few values anywhere) with the intact record between them, so that the
// damage meets the learnt shape. It must say what the full walk says of the same bytes, and
// never call intact what the full decode refuses.
TEST(RecordCheckerTest, AgreesWithTheFullWalkOnIntactAndDamagedRecords) {
  const std::vector<ColumnMap> rows = {
      {{"g", int64_t{7}},
       {"id", int64_t{1}},
       {"name", PropValue("name-1")},
       {"tag", PropValue("tag-0001")},
       {"v", int64_t{-3}}},
      {{"a_longer_name", PropValue(true)},
       {"b", PropValue()},
       {"f", PropValue(2.5)},
       {"t", PropValue(Timestamp{42})},
       {"u", PropValue(Uuid{})},
       {"y", PropValue(Bytes{std::string("\x00\xff\x80", 3)})},
       {"z", PropValue("exactly8")}},
      {{"l", PropValue(PropValue::List{PropValue(int64_t{1}), PropValue("x")})},
       {"s", PropValue("text longer than sixteen bytes")}},
      {{"accent", PropValue("caf\xc3\xa9")}, {"n", int64_t{5}}},
      {},
  };
  const char fills[] = {'\x00', '\x01', '\x02', '\x09', '\x80', '\xff'};
  RecordChecker checker;
  size_t fast_true = 0;
  for (const ColumnMap& row : rows) {
    const std::string intact = std::move(encode_row(row)).value();
    std::vector<std::string> damaged;
    for (size_t n = 0; n < intact.size(); ++n) damaged.push_back(intact.substr(0, n));
    for (size_t i = 0; i < intact.size(); ++i) {
      for (char fill : fills) {
        std::string copy = intact;
        copy[i] = fill;
        damaged.push_back(std::move(copy));
      }
    }
    for (const std::string& bytes : damaged) {
      SCOPED_TRACE(testing::Message()
                   << "record of " << row.size() << " columns, " << bytes.size() << " bytes");
      ASSERT_EQ(checker.ascii_record(intact), RecordWalk(intact).ascii_record());
      const bool said = checker.ascii_record(bytes);
      ASSERT_EQ(said, RecordWalk(bytes).ascii_record());
      if (said) {
        ++fast_true;
        ASSERT_TRUE(decode_row(bytes).ok());
      }
    }
  }
  // The intact ASCII records are told intact; the one with non-ASCII text is left to the caller.
  RecordChecker fresh;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string bytes = std::move(encode_row(rows[i])).value();
    EXPECT_EQ(fresh.ascii_record(bytes), i != 3) << i;
    EXPECT_EQ(fresh.ascii_record(bytes), i != 3) << i;
  }
  EXPECT_GT(fast_true, 0u);
}

}  // namespace
}  // namespace vuqra
