/*
 * Tests query parameters on their way in and query results on their way out. Parameters are
 * compared as core values, and a converted result is checked field by field. The last test encodes
 * that conversion with the generic codec and expects encode_query_result to write the same bytes,
 * so it leans on the conversion being right.
 */
#include "ffi/convert/lang.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/codec.h"

namespace vuqra::ffi::lang_test {
namespace {

using F = FfiPropValue;

TEST(LangTest, ParamsConvertPositionalInOrderAndNamedByKey) {
  Params p = params({F{F::Int{1}}, F{F::Str{"a"}}},
                    FfiMap<F>::from_entries({"z", "y"}, {F{F::Null{}}, F{F::Bool{true}}}));
  EXPECT_EQ(p.positional, (std::vector<PropValue>{PropValue(1), PropValue("a")}));
  ASSERT_EQ(p.named.size(), 2u);
  // The names were given as z, then y, so finding y first shows that the map orders them.
  EXPECT_EQ(p.named.begin()->first, "y");
  EXPECT_EQ(p.named.at("y"), PropValue(true));
}

TEST(LangTest, AbsentAndEmptyNamedAreTheSame) {
  EXPECT_TRUE(params({}, std::nullopt).named.empty());
  EXPECT_TRUE(params({}, FfiMap<F>{}).named.empty());
}

TEST(LangTest, QueryResultConversion) {
  QueryResult core;
  core.columns = {"a", "b"};
  core.rows = {{PropValue(1), PropValue()}, {PropValue("x"), PropValue(PropValue::List{})}};
  core.affected = 7;
  // Passed as a copy, so core.columns is still there to compare with.
  FfiQueryResult got = to_ffi_query_result(core);
  EXPECT_EQ(got.columns, core.columns);
  ASSERT_EQ(got.rows.size(), 2u);
  EXPECT_EQ(got.rows[0], (std::vector<F>{F{F::Int{1}}, F{F::Null{}}}));
  EXPECT_EQ(got.rows[1], (std::vector<F>{F{F::Str{"x"}}, F{F::List{}}}));
  EXPECT_EQ(got.affected, 7u);
}

TEST(LangTest, QueryResultWrittenStraightIsTheConvertedRecordsEncoding) {
  PropValue::Map nested;
  // The bytes are compared, so the sign of -0.0 and the NaN count here, which == on the values
  // could not check.
  nested.emplace("b", PropValue(PropValue::List{PropValue(), PropValue(-0.0)}));
  nested.emplace("a", PropValue(std::numeric_limits<double>::quiet_NaN()));
  Uuid uuid;
  for (size_t i = 0; i < uuid.bytes.size(); ++i) uuid.bytes[i] = static_cast<uint8_t>(0xF0 + i);
  // The first four are edge shapes: nothing at all, an affected count without columns, a column
  // without rows, and two rows without values, each of which still writes its own count of 0.
  const std::vector<QueryResult> cases = {
      QueryResult{},
      QueryResult{{}, {}, 3},
      QueryResult{{"n"}, {}, 0},
      QueryResult{{"a", ""}, {{}, {}}, 0},
      QueryResult{
          {"p", "q", "r"},
          {{PropValue(int64_t{1} << 60), PropValue(""), PropValue(true)},
           {PropValue(Bytes{std::string("\0\xff", 2)}), PropValue(Timestamp{-5}), PropValue(uuid)},
           {PropValue(nested), PropValue(PropValue::Map{}), PropValue("\xc3\xa9t\xc3\xa9")}},
          std::numeric_limits<uint64_t>::max()},
  };
  for (const QueryResult& c : cases) {
    BoundaryWriter w;
    Codec<FfiQueryResult>::write(w, to_ffi_query_result(c));
    const OwnedBuffer expected = std::move(w).finish();
    const Encoded<FfiQueryResult> written = encode_query_result(c);
    EXPECT_EQ(std::vector<uint8_t>(written.bytes().begin(), written.bytes().end()),
              std::vector<uint8_t>(expected.bytes().begin(), expected.bytes().end()))
        << c.columns.size() << " columns, " << c.rows.size() << " rows";
  }
}

}  // namespace
}  // namespace vuqra::ffi::lang_test
