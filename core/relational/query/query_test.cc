/*
 * Pins down how a query is built, how its filter treats empty conditions, and which names the
 * column check accepts. The tests build small queries against one schema that has an integer key,
 * a map column and an integer column. The check is driven by a table of cases, each giving either
 * the name that must be reported or nullptr for success.
 */
#include "core/relational/query/query.h"

#include <gtest/gtest.h>

#include "core/relational/schema/schema_builder.h"

namespace vuqra {
namespace {

TableSchema meta_schema() {
  auto built = TableSchemaBuilder("t", "id")
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"meta", ColumnKind::Map, true, false, {}})
                   .column({"n", ColumnKind::Int, true, false, {}})
                   .build();
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

// An empty conjunction is true and an empty disjunction is false, whatever the row holds.
TEST(QueryTest, EmptyFilterAndEmptyAndMatchEveryRow) {
  const TableSchema schema = meta_schema();
  Row row{PropValue(int64_t{1}), {}};
  EXPECT_TRUE(Query{}.matches(schema, row));
  EXPECT_TRUE(Query{}.where(Expr::and_({})).matches(schema, row));
  // The first conjunct holds and the second does not, so this also shows that conjuncts are joined
  // by AND.
  EXPECT_FALSE(Query{}.where(Expr::and_({})).where(Expr::or_({})).matches(schema, row));
}

// Order matters in both lists: the first ordering key is the most significant, and the first
// unknown filter name is the one reported. Paging and projection must stay unset by these steps.
TEST(QueryTest, BuilderStepsAppendInOrder) {
  Query q = Query{}
                .where(Expr::is_null("a"))
                .where(Expr::is_null("b"))
                .order("x", Order::Desc)
                .order("y", Order::Asc);
  ASSERT_EQ(q.filter.size(), 2u);
  EXPECT_EQ(q.order_by, (std::vector<OrderBy>{{"x", Order::Desc}, {"y", Order::Asc}}));
  EXPECT_EQ(q.offset, 0u);
  EXPECT_FALSE(q.limit.has_value());
  EXPECT_FALSE(q.columns.has_value());
}

TEST(QueryTest, CheckColumns) {
  const TableSchema schema = meta_schema();
  struct Case {
    const char* name;
    Query query;
    std::vector<std::string_view> extra;
    const char* unknown;  // nullptr: passes
  };
  // Projection has no builder step, so the helper sets it on a query taken by value and hands that
  // back.
  auto with_columns = [](Query q, std::vector<std::string> cols) {
    q.columns = std::move(cols);
    return q;
  };
  std::vector<Case> cases;
  cases.push_back({"path in filter and order",
                   Query{}.where(Expr::is_null("meta.x")).order("meta.x", Order::Asc),
                   {},
                   nullptr});
  cases.push_back({"path in projection", with_columns(Query{}, {"meta.x"}), {}, "meta.x"});
  cases.push_back({"pk everywhere",
                   with_columns(Query{}.where(Expr::is_null("id")).order("id", Order::Asc), {"id"}),
                   {"id"},
                   nullptr});
  cases.push_back({"filter reported before projection",
                   with_columns(Query{}.where(Expr::is_null("nope")), {"gone"}),
                   {},
                   "nope"});
  cases.push_back({"order path reported before projection",
                   with_columns(Query{}.order("zz.y", Order::Asc), {"gone"}),
                   {},
                   "zz.y"});
  // The ordering key is added first here, yet the filter name must be reported: the order of the
  // check counts, not the order of the builder calls.
  cases.push_back({"filter before order",
                   Query{}.order("o1", Order::Asc).where(Expr::is_null("f1")),
                   {},
                   "f1"});
  cases.push_back({"projection before extra", with_columns(Query{}, {"p"}), {"e"}, "p"});
  // meta is declared, so meta.x would pass in a filter, but extra names may not be paths.
  cases.push_back({"extra path refused", Query{}, {"meta.x"}, "meta.x"});
  cases.push_back({"extra declared", Query{}, {"n", "meta"}, nullptr});
  cases.push_back({"names compared byte for byte", Query{}.where(Expr::is_null("N")), {}, "N"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = c.query.check_columns(schema, c.extra);
    if (c.unknown == nullptr) {
      EXPECT_TRUE(s.ok()) << s.error().to_string();
    } else {
      // A fatal assertion, because the next statement reads the error, which is there only on
      // failure.
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(),
                VuqError::schema_mismatch("t", std::string("unknown column '") + c.unknown + "'"));
    }
  }
}

}  // namespace
}  // namespace vuqra
