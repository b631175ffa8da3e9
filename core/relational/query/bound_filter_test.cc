/*
 * Checks that a BoundFilter, deciding from a RowReader's loaded row, agrees with Query::matches on
 * the same row decoded in full. Each pair of column values is encoded to a record, loaded by the
 * reader, judged by the bound filter, then decoded again for the query to judge. One reader and
 * one bound filter serve all rows of a constant and operator, so state left by one row would show
 * up in the next. No expected answers are listed: the test asks only that both sides agree.
 */
#include "core/relational/query/bound_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/relational/query/query.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/schema_builder.h"
#include "core/sortable_key.h"

namespace vuqra {
namespace {

// The declared kinds are Float for x and Int for y, but encode_row is given no schema, so the rows
// below can store other kinds in both.
TableSchema schema() {
  return TableSchemaBuilder("t", "id")
      .column({"id", ColumnKind::Int, false, false, {}})
      .column({"x", ColumnKind::Float, true, false, {}})
      .column({"y", ColumnKind::Int, true, false, {}})
      .build()
      .value();
}

// A filter bound to the reader decides as Query::matches does on the whole decoded row, for every
// numeric and text constant and operator, over values whose kinds change from row to row (so the
// reader writes into a value of another kind, or of the same kind, than it held for the previous
// row).
TEST(BoundFilterTest, NumericComparisonsDecideAsTheRowMatch) {
  const TableSchema t = schema();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Order matters, since neighbours decide which kind the reader overwrites. 9007199254740993 is
  // 2^53 + 1, which no double holds: converted, it rounds to 9007199254740992.0, one of the
  // constants, so a lossy comparison and an exact one would differ.
  const std::vector<PropValue> values = {PropValue(1.5),
                                         PropValue(2.0),
                                         PropValue(int64_t{2}),
                                         PropValue(nan),
                                         PropValue(-0.0),
                                         PropValue(0.0),
                                         PropValue(-inf),
                                         PropValue(int64_t{-3}),
                                         PropValue(inf),
                                         PropValue("2"),
                                         PropValue(),
                                         PropValue(true),
                                         PropValue(2.5),
                                         PropValue(Timestamp{2}),
                                         PropValue(Timestamp{3}),
                                         PropValue(false),
                                         PropValue(true),
                                         PropValue(int64_t{9007199254740993}),
                                         PropValue(""),
                                         PropValue("10"),
                                         PropValue("2a"),
                                         PropValue("\u00e9")};
  const std::vector<PropValue> constants = {PropValue(2.0),
                                            PropValue(0.0),
                                            PropValue(-0.0),
                                            PropValue(nan),
                                            PropValue(inf),
                                            PropValue(int64_t{2}),
                                            PropValue(9007199254740992.0),
                                            PropValue("2"),
                                            PropValue(""),
                                            PropValue("\u00e9")};
  const CmpOp ops[] = {CmpOp::Eq, CmpOp::Ne, CmpOp::Lt, CmpOp::Le, CmpOp::Gt, CmpOp::Ge};
  for (const PropValue& constant : constants) {
    for (const CmpOp op : ops) {
      Query query;
      // The second comparison sits in an And nested in an And: the same decision.
      std::vector<Expr> inner;
      inner.push_back(Expr::cmp("y", constant, op));
      std::vector<Expr> outer;
      outer.push_back(Expr::and_(std::move(inner)));
      query.where(Expr::cmp("x", constant, op)).where(Expr::and_(std::move(outer)));
      std::vector<std::string_view> names;
      // Nested expressions add their columns too, so the reader is built for y as well as x.
      for (const Expr& e : query.filter) e.columns(names);
      RowReader reader(t, names);
      const BoundFilter bound(t, query.filter, reader);
      int64_t id = 0;
      for (const PropValue& x : values) {
        // Each x makes two rows: 1.5 gives (1.5, 2) and then (1.5, 1.5). So x keeps its kind
        // within the pair while y can switch between Int and the kind of x.
        for (const PropValue& y : {PropValue(int64_t{2}), x}) {
          SCOPED_TRACE(constant.debug() + " op " + std::to_string(static_cast<int>(op)) + " x " +
                       x.debug() + " y " + y.debug());
          ColumnMap columns;
          columns.append_or_assign("x", PropValue(x));
          columns.append_or_assign("y", PropValue(y));
          const std::string record = encode_row(columns).value();
          const std::string key = sortable_encode(PropValue(++id)).value();
          // matches_loaded takes its values from the reader, so a failed load ends the test before
          // a stale row is compared.
          ASSERT_TRUE(reader.load(key, record).ok());
          // Decoding the same record, not reusing the column map, gives both sides the same stored
          // bytes to judge.
          const Row row{PropValue(id), decode_row(record).value()};
          EXPECT_EQ(bound.matches_loaded(), query.matches(t, row));
        }
      }
    }
  }
}

}  // namespace
}  // namespace vuqra
