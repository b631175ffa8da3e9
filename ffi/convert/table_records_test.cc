/*
 * Checks the conversions of table records in both directions, and the decoding of malformed
 * boundary bytes. Most tests build a boundary record, convert it and compare the core result or
 * the exact error. The schema tests start from one shared sample table and change a single aspect
 * of it. The last test works below the records: it feeds raw bytes to lift and compares the
 * messages.
 */
#include "ffi/convert/table_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ffi/runtime/lift.h"
#include "ffi/testing/raw_bytes.h"

namespace vuqra::ffi::table_records_test {
namespace {

// Errors are compared whole, so a test using this checks the variant as well as the text.
FfiVuqError invalid(std::string message) {
  return FfiVuqError{FfiVuqError::InvalidArgument{std::move(message)}};
}

// By default a column is nullable, not unique and without a default value, so the callers spell
// out only what differs.
FfiColumn column(std::string name, FfiColumnKind::Variant kind, bool nullable = true,
                 bool unique = false) {
  return FfiColumn{std::move(name), FfiColumnKind{kind}, nullable, unique, std::nullopt};
}

// email is UNIQUE but not listed as indexed, and name is the reverse. This lets the tests tell a
// requested index from one that the builder adds.
FfiTableSchema people() {
  FfiTableSchema s;
  s.name = "people";
  s.columns = {column("id", FfiColumnKind::Int{}, false), column("name", FfiColumnKind::Str{}),
               column("tags", FfiColumnKind::List{}), column("when", FfiColumnKind::Timestamp{}),
               column("email", FfiColumnKind::Str{}, true, true)};
  s.primary_key = "id";
  s.indexed_columns = {"name"};
  return s;
}

TEST(TableRecordsTest, DefaultQueryIsTheEmptyQuery) {
  // Optional parts must stay absent: a limit that became 0 or a projection that became an empty
  // list would change the query's meaning.
  FfiResult<Query> q = query_from_ffi(FfiQuery{});
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(q->filter.empty());
  EXPECT_TRUE(q->order_by.empty());
  EXPECT_EQ(q->offset, 0u);
  EXPECT_FALSE(q->limit.has_value());
  EXPECT_FALSE(q->columns.has_value());
}

TEST(TableRecordsTest, QueryKeepsOrderingEntriesAndPaging) {
  FfiQuery in;
  // Column a appears twice with opposite directions, so merging or reordering entries would break
  // the comparison.
  in.order_by = {FfiOrder{"a", true}, FfiOrder{"b", false}, FfiOrder{"a", false}};
  in.offset = 3;
  in.limit = 7;
  in.columns = std::vector<std::string>{};
  FfiResult<Query> q = query_from_ffi(std::move(in));
  ASSERT_TRUE(q.ok());
  std::vector<OrderBy> expected = {{"a", Order::Desc}, {"b", Order::Asc}, {"a", Order::Asc}};
  EXPECT_EQ(q->order_by, expected);
  EXPECT_EQ(q->offset, 3u);
  EXPECT_EQ(q->limit, 7u);
  ASSERT_TRUE(q->columns.has_value());
  EXPECT_TRUE(q->columns->empty());  // an empty projection stays one
}

TEST(TableRecordsTest, FilterErrorWinsOverEverythingElse) {
  FfiQuery in;
  // Eq without a column is malformed, and the 0 in the expected message is this node's position in
  // the filter list.
  in.filter.push_back(FfiExprNode{FfiExprOp{FfiExprOp::Eq{}}, std::nullopt, {}, {}});
  // The unknown ordering column must not be reported, since the conversion has no schema to check
  // it against.
  in.order_by = {FfiOrder{"no_such_column", false}};
  FfiResult<Query> q = query_from_ffi(std::move(in));
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error(), invalid("filter node 0 (Eq) needs a column"));
}

TEST(TableRecordsTest, SchemaRoundTripKeepsKindTags) {
  // Between them, the sample's columns use four different kinds, so an offset that is wrong in one
  // direction only would show up in the comparison.
  FfiResult<TableSchema> schema = schema_from_ffi(people());
  ASSERT_TRUE(schema.ok()) << display(schema.error());
  FfiResult<FfiTableSchema> back = schema_to_ffi(*schema);
  ASSERT_TRUE(back.ok());
  FfiTableSchema expected = people();
  expected.indexed_columns = {"name", "email"};  // UNIQUE columns are indexed too
  EXPECT_EQ(*back, expected);
}

TEST(TableRecordsTest, SchemaKeepsTheLaterOfTwoColumnsAndOneIndex) {
  FfiTableSchema in = people();
  // The second name column is Int where the first was Str, so the kind shows which declaration
  // survived.
  in.columns.push_back(column("name", FfiColumnKind::Int{}));
  // A repeated index name must collapse to one entry. email still follows it because of its UNIQUE
  // flag.
  in.indexed_columns = {"name", "name"};
  FfiResult<TableSchema> schema = schema_from_ffi(std::move(in));
  ASSERT_TRUE(schema.ok()) << display(schema.error());
  EXPECT_EQ(schema->column("name")->kind, ColumnKind::Int);
  EXPECT_EQ(schema->def().indexed_columns, (std::vector<std::string>{"name", "email"}));
}

TEST(TableRecordsTest, SchemaBuilderErrorsKeepTheirVariant) {
  FfiTableSchema in = people();
  in.indexed_columns = {"missing"};
  FfiResult<TableSchema> schema = schema_from_ffi(std::move(in));
  ASSERT_FALSE(schema.ok());
  // The table name and the reason are separate fields of the error, and both must survive the
  // change of error type.
  EXPECT_EQ(schema.error(), (FfiVuqError{FfiVuqError::SchemaMismatch{
                                "people", "indexed column 'missing' is not a declared column"}}));
}

TEST(TableRecordsTest, AStoredNullColumnDoesNotConvertBack) {
  // Assembled by hand and wrapped with from_def, since the builder would not accept a Null column.
  TableDef def;
  def.name = "t";
  def.columns = {ColumnSchema{"id", ColumnKind::Int, false, false, std::nullopt},
                 ColumnSchema{"n", ColumnKind::Null, true, false, std::nullopt}};
  def.primary_key = "id";
  FfiResult<FfiTableSchema> out = schema_to_ffi(TableSchema::from_def(def));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), invalid("a column cannot have kind Null"));
}

TEST(TableRecordsTest, AggregateConversions) {
  // The column given to Count has no effect: the result equals a count built without one.
  FfiResult<Agg> count = agg_from_ffi(FfiAgg{FfiAggFunc{FfiAggFunc::Count{}}, "ignored"});
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, Agg::count());
  FfiResult<Agg> max = agg_from_ffi(FfiAgg{FfiAggFunc{FfiAggFunc::Max{}}, "n"});
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(*max, Agg::max("n"));
  FfiResult<Agg> min = agg_from_ffi(FfiAgg{FfiAggFunc{FfiAggFunc::Min{}}, std::nullopt});
  ASSERT_FALSE(min.ok());
  EXPECT_EQ(min.error(), invalid("aggregate Min needs a column"));
  // Both requests lack a column, so the function named in the message shows which one was
  // reported.
  std::vector<FfiAgg> list = {FfiAgg{FfiAggFunc{FfiAggFunc::Sum{}}, std::nullopt},
                              FfiAgg{FfiAggFunc{FfiAggFunc::Avg{}}, std::nullopt}};
  FfiResult<std::vector<Agg>> all = aggs_from_ffi(std::move(list));
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error(), invalid("aggregate Sum needs a column"));  // the first failure
}

TEST(TableRecordsTest, RowValuesComeInAscendingNameOrder) {
  // The columns are given as b, a, c, and c holds a default-constructed value. It must keep its
  // place in the output rather than be dropped.
  Row row{PropValue(int64_t{1}), {{"b", PropValue("x")}, {"a", PropValue(2.5)}, {"c", {}}}};
  FfiRow out = row_to_ffi(row);
  std::vector<std::string> names;
  for (auto [name, value] : out.values) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(out.pk, FfiPropValue{FfiPropValue::Int{1}});
}

// Each input ends in or just after the bad item, and the message must name that item. With op 17,
// for example, the bytes stop right after the tag, yet the error is about the tag and not about
// the missing fields.
TEST(TableRecordsTest, DecodingRefusesTagsOutOfRangeAsRead) {
  const std::vector<uint8_t> none = {0};       // absent option
  const std::vector<uint8_t> empty = be32(0);  // empty sequence
  struct Case {
    std::string what;
    LiftResult<bool> outcome;
    std::string message;
  };
  // Reduces a lift of any type to success or its error, so cases decoding different records fit in
  // one list.
  auto status = [](auto lifted) -> LiftResult<bool> {
    if (!lifted.ok()) return std::move(lifted).error();
    return true;
  };
  // Tags count from 1, so both neighbours of the valid range are tried: 0 and 17 for the 16
  // operators, 7 for the six functions. The leading be32(1) is a sequence length of one, or the
  // length of the column name a. The query case is a complete empty query with an eight-byte zero
  // offset and two absent options, followed by one surplus byte.
  std::vector<Case> cases = {
      {"op -1", status(lift<Sequence<FfiExprNode>>(cat({be32(1), be32(-1)}))),
       "Invalid FfiExprOp enum value: -1"},
      {"op 0", status(lift<Sequence<FfiExprNode>>(cat({be32(1), be32(0)}))),
       "Invalid FfiExprOp enum value: 0"},
      {"op 17", status(lift<Sequence<FfiExprNode>>(cat({be32(1), be32(17)}))),
       "Invalid FfiExprOp enum value: 17"},
      {"func 7", status(lift<Sequence<FfiAgg>>(cat({be32(1), be32(7)}))),
       "Invalid FfiAggFunc enum value: 7"},
      {"kind 0", status(lift<FfiColumn>(cat({be32(1), {'a'}, be32(0)}))),
       "Invalid FfiColumnKind enum value: 0"},
      {"kind 10", status(lift<FfiColumn>(cat({be32(1), {'a'}, be32(10)}))),
       "Invalid FfiColumnKind enum value: 10"},
      {"option tag 2", status(lift<Sequence<FfiExprNode>>(cat({be32(1), be32(1), {2}}))),
       "unexpected tag byte for Option"},
      {"bool byte 2", status(lift<FfiColumn>(cat({be32(1), {'a'}, be32(2), {2}}))),
       "unexpected byte for Boolean"},
      {"junk after a query",
       status(lift<FfiQuery>(cat({empty, empty, std::vector<uint8_t>(8, 0), none, none, {9}}))),
       "junk data left in buffer after lifting (count: 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops before error() is read from a result that holds a value.
    ASSERT_FALSE(c.outcome.ok());
    EXPECT_EQ(c.outcome.error().message, c.message);
  }
}

}  // namespace
}  // namespace vuqra::ffi::table_records_test
