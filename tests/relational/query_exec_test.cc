// The query executor over a small table on every storage engine: the access path each planner
// rule chooses, select and count (ordering, paging, projection), update and delete, aggregates.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/relational/db/write.h"
#include "core/relational/query/aggregate.h"
#include "core/relational/query/modify.h"
#include "core/relational/query/plan.h"
#include "core/relational/query/select.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/schema/schema_builder.h"
#include "core/sortable_key.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {

// GoogleTest looks this printer up through the namespace of its argument, so it sits beside Access
// and outside the unnamed namespace below. With it, a failed plan comparison prints debug()
// instead of raw bytes.
inline void PrintTo(const Access& access, std::ostream* os) { *os << access.debug(); }

namespace {

using testing_tables::DbOf;
using testing_tables::TableEngines;
using testing_tables::TableTest;
// Serves both as the largest limit and offset in the paging cases and as the value at which
// max_rows stops growing.
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// The pair's const key matches a map element, so an expected map can be written inline as {{"k",
// value}}.
PropValue map_of(std::initializer_list<std::pair<const std::string, PropValue>> entries) {
  return PropValue(PropValue::Map(entries));
}

// The column stands on the left of the operator: cmp("id", 10, Gt) means id > 10.
Expr cmp(std::string column, PropValue value, CmpOp op) {
  return Expr::cmp(std::move(column), std::move(value), op);
}
Expr eq(std::string column, PropValue value) {
  return cmp(std::move(column), std::move(value), CmpOp::Eq);
}

// The expressions are joined by And, and an empty list keeps all rows. Order, paging and
// projection stay at their defaults until a test sets them on the result.
Query where(std::vector<Expr> conjuncts) {
  Query q;
  q.filter = std::move(conjuncts);
  return q;
}

// id Int key 1..10; name Str, indexed; score Int, nullable (Null in some rows, missing in
// others); meta Map, nullable.
template <typename Engine>
class QueryExecTest : public TableTest<Engine> {
 protected:
  // Position i holds the name of id i + 1. Repeats are deliberate: apple is at 2, 6 and 10 and
  // plum at 3 and 8, so index lookups return several rows and the order among equal names can be
  // checked. Index order is therefore 2, 6, 10, 4, 9, 5, 7, 1, 3, 8.
  static constexpr const char* kNames[] = {"pear",  "apple", "plum", "apricot", "fig",
                                           "apple", "kiwi",  "plum", "date",    "apple"};

  // Builds the schema first, since the inserts need it, then writes the ten rows that the expected
  // ids throughout the suite are worked out from. A fatal failure here keeps the test body from
  // running on a half-made fixture.
  void SetUp() override {
    auto built = TableSchemaBuilder("t", "id")
                     .column({"id", ColumnKind::Int, false, false, {}})
                     .column({"name", ColumnKind::Str, false, false, {}})
                     .column({"score", ColumnKind::Int, true, false, {}})
                     .column({"meta", ColumnKind::Map, true, false, {}})
                     .index("name")
                     .build();
    ASSERT_TRUE(built.ok()) << built.error().to_string();
    // The schema lives behind a pointer because it exists only once build() has succeeded;
    // schema() must not be called before this line.
    schema_ = std::make_unique<TableSchema>(std::move(built).value());
    // score: 1:30 2:Null 3:10 4:- 5:20 6:10 7:Null 8:- 9:40 10:20
    const std::optional<PropValue> scores[] = {int64_t{30}, PropValue(), int64_t{10}, std::nullopt,
                                               int64_t{20}, int64_t{10}, PropValue(), std::nullopt,
                                               int64_t{40}, int64_t{20}};
    // The ten rows go in through one transaction, and an insert error leaves the lambda as its
    // Status, to be reported by the assertion below.
    Status written = db_.write_tx([&](auto& batch) -> Status {
      for (int64_t id = 1; id <= 10; ++id) {
        ColumnMap row{{"id", PropValue(id)}, {"name", PropValue(kNames[id - 1])}};
        // nullopt leaves the column out of the row, while PropValue() stores an explicit Null. Ids
        // 4 and 8 thus lack score and ids 2 and 7 hold Null, so the tests can check that both are
        // treated alike.
        if (scores[id - 1]) row.emplace("score", *scores[id - 1]);
        // Even ids get meta.k = id % 3: 2 at ids 2 and 8, 1 at 4 and 10, and 0 at 6. Odd ids have
        // no meta, so the path meta.k finds nothing there.
        if (id % 2 == 0) row.emplace("meta", map_of({{"k", PropValue(id % 3)}}));
        VUQ_TRY(insert_in(batch.tx(), *schema_, std::move(row), false));
      }
      return ok_status();
    });
    ASSERT_TRUE(written.ok()) << written.error().to_string();
  }

  const TableSchema& schema() const { return *schema_; }

  // Runs the executor in a read transaction of its own, so a test sees what its earlier write
  // transactions committed.
  Result<std::vector<Row>> select(const Query& q) {
    return db_.read_tx([&](auto& tx) { return select_in(tx, schema(), q); });
  }
  Result<uint64_t> count(const Query& q) {
    return db_.read_tx([&](auto& tx) { return count_in(tx, schema(), q); });
  }
  // A failed select is recorded as a test failure here and gives an empty list, so a case that
  // expects no rows cannot pass because of an error.
  std::vector<int64_t> select_ids(const Query& q) {
    Result<std::vector<Row>> rows = select(q);
    EXPECT_TRUE(rows.ok()) << rows.error().to_string();
    return rows.ok() ? ids(*rows) : std::vector<int64_t>{};
  }
  // Keeps the order of the rows, so comparing ids also checks the order of the result. The key is
  // dereferenced unchecked, which holds for this fixture because its key column is Int.
  static std::vector<int64_t> ids(const std::vector<Row>& rows) {
    std::vector<int64_t> out;
    for (const Row& r : rows) out.push_back(*r.pk.as_int());
    return out;
  }

  // Made when the fixture is constructed, before SetUp runs. The explicit this-> is required
  // because make_db belongs to a base class that depends on the template parameter.
  DbOf<Engine> db_ = this->make_db();
  std::unique_ptr<TableSchema> schema_;
};
TYPED_TEST_SUITE(QueryExecTest, TableEngines);

// Each case fixes three things for one filter: the path that plan() picks, the ids in the order
// that path yields them, and a count equal to their number. Conjuncts the path does not cover must
// still be applied to the rows it yields, which several cases rely on.
TYPED_TEST(QueryExecTest, AccessPathOfEachRule) {
  using A = Access;
  const IncludedValue inc7{int64_t{7}};
  struct Case {
    const char* name;
    std::vector<Expr> filter;
    Access expected;
    std::vector<int64_t> rows;  // select without ORDER BY
  };
  std::vector<Case> cases;
  // The rows are listed in access order rather than id order, since these queries have no ORDER
  // BY.
  auto add = [&](const char* name, std::vector<Expr> filter, Access expected,
                 std::vector<int64_t> rows) {
    cases.push_back({name, std::move(filter), std::move(expected), std::move(rows)});
  };
  add("empty filter", {}, {A::FullScan{}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The second 3 is dropped, leaving keys 3 and 1 in the order of the list. Rows follow that order
  // too, so 3 comes before 1.
  add("pk IN with repeats", {Expr::in("id", {int64_t{3}, int64_t{1}, int64_t{3}})},
      {A::Keys{{int64_t{3}, int64_t{1}}}}, {3, 1});
  // An empty IN gives a path with no keys instead of a scan that would reject each row.
  add("pk IN empty", {Expr::in("id", {})}, {A::Keys{{}}}, {});
  // Planning does not look at the data: 42 stays in the path, and the lookup yields no row for it.
  add("pk IN of a missing key", {Expr::in("id", {int64_t{42}, int64_t{2}})},
      {A::Keys{{int64_t{42}, int64_t{2}}}}, {2});
  // Equality on the key wins over the range. Row 5 is fetched and then fails id > 10, so nothing
  // is returned; trusting the path alone would wrongly return it.
  add("pk = 5 AND pk > 10", {eq("id", int64_t{5}), cmp("id", int64_t{10}, CmpOp::Gt)},
      {A::Keys{{int64_t{5}}}}, {});
  // Nested Ands are opened up for planning, so an equality two levels down still becomes a key
  // lookup.
  add("nested And", {Expr::and_({Expr::and_({eq("id", int64_t{5})})})}, {A::Keys{{int64_t{5}}}},
      {5});
  // The key lookup wins although the index condition comes first in the filter. Row 8 is then
  // checked against the name, and it is a plum.
  add("index equality before pk equality", {eq("name", "plum"), eq("id", int64_t{8})},
      {A::Keys{{int64_t{8}}}}, {8});
  // A Float is not turned into an Int key, so the table is scanned. Evaluation compares the
  // numbers by value, and 1.0 matches id 1.
  add("Float against the Int key", {eq("id", 1.0)}, {A::FullScan{}}, {1});
  // One value of another kind disqualifies the whole list from key lookup; the scan still finds id
  // 1 and "a" matches nothing.
  add("pk IN with a Str", {Expr::in("id", {int64_t{1}, "a"})}, {A::FullScan{}}, {1});
  // An Or is not split into separate lookups, even when both branches are key equalities.
  add("Or of pk equalities", {Expr::or_({eq("id", int64_t{1}), eq("id", int64_t{2})})},
      {A::FullScan{}}, {1, 2});
  add("Not of pk equality", {Expr::not_(eq("id", int64_t{1}))}, {A::FullScan{}},
      {2, 3, 4, 5, 6, 7, 8, 9, 10});
  // Rows sharing an index value come in key order: 2, 6, 10.
  add("index equality", {eq("name", "apple")}, {A::IndexKeys{"name", {"apple"}}}, {2, 6, 10});
  // The repeated plum is dropped, otherwise rows 3 and 8 would come twice. Results follow the
  // list: plum gives 3 and 8, fig gives 5 and nope gives nothing.
  add("index IN", {Expr::in("name", {"plum", "fig", "plum", "nope"})},
      {A::IndexKeys{"name", {"plum", "fig", "nope"}}}, {3, 8, 5});
  add("index equality of another kind", {eq("name", int64_t{1})}, {A::FullScan{}}, {});
  // The length is passed explicitly because a plain literal would end at the NUL. A text holding
  // NUL is not used for an index lookup, so the planner falls back to a scan; the prefix case
  // below does the same.
  add("index equality holding NUL", {eq("name", std::string("a\0b", 3))}, {A::FullScan{}}, {});
  // The tighter bound wins on each side: of > 5 and >= 7 the lower bound is 7 included, and of <
  // 10 and <= 10 the upper is 10 excluded. That leaves 7, 8 and 9.
  add("tightened pk range",
      {cmp("id", int64_t{5}, CmpOp::Gt), cmp("id", int64_t{7}, CmpOp::Ge),
       cmp("id", int64_t{10}, CmpOp::Lt), cmp("id", int64_t{10}, CmpOp::Le)},
      {A::PkRange{inc7, ExcludedValue{int64_t{10}}}}, {7, 8, 9});
  add("Excluded wins at an equal value",
      {cmp("id", int64_t{5}, CmpOp::Gt), cmp("id", int64_t{5}, CmpOp::Ge)},
      {A::PkRange{ExcludedValue{int64_t{5}}, Unbounded{}}}, {6, 7, 8, 9, 10});
  // Bounds that exclude each other are kept as they are in the path; the scan must accept a start
  // past its end and yield nothing.
  add("crossed bounds", {cmp("id", int64_t{5}, CmpOp::Gt), cmp("id", int64_t{3}, CmpOp::Lt)},
      {A::PkRange{ExcludedValue{int64_t{5}}, ExcludedValue{int64_t{3}}}}, {});
  // No Int follows the largest one, so stepping past the excluded bound must give an empty range
  // and not wrap round to the lowest keys.
  add("pk range at the largest key", {cmp("id", std::numeric_limits<int64_t>::max(), CmpOp::Gt)},
      {A::PkRange{ExcludedValue{std::numeric_limits<int64_t>::max()}, Unbounded{}}}, {});
  // The range visits ids 1 to 4 in key order, and the prefix then keeps 2 (apple) and 4 (apricot).
  add("pk range beats a prefix",
      {Expr::starts_with("name", "ap"), cmp("id", int64_t{4}, CmpOp::Le)},
      {A::PkRange{Unbounded{}, IncludedValue{int64_t{4}}}}, {2, 4});
  // Index order puts the three apples before apricot, so id 4 comes last.
  add("prefix", {Expr::starts_with("name", "ap")}, {A::IndexPrefix{"name", "ap"}}, {2, 6, 10, 4});
  // An empty prefix matches all names but still goes through the index, so the whole table comes
  // back in name order and not in key order.
  add("empty prefix", {Expr::starts_with("name", "")}, {A::IndexPrefix{"name", ""}},
      {2, 6, 10, 4, 9, 5, 7, 1, 3, 8});
  add("prefix holding NUL", {Expr::starts_with("name", std::string("a\0", 2))}, {A::FullScan{}},
      {});
  // The prefix is preferred although the range comes first in the filter. The range is then tested
  // on the rows found, and pear and plum both pass.
  add("prefix beats an index range", {cmp("name", "b", CmpOp::Gt), Expr::starts_with("name", "p")},
      {A::IndexPrefix{"name", "p"}}, {1, 3, 8});
  add("index range", {cmp("name", "fig", CmpOp::Ge), cmp("name", "pear", CmpOp::Lt)},
      {A::IndexRange{"name", IncludedValue{"fig"}, ExcludedValue{"pear"}}}, {5, 7});
  // None of these conditions gives a bound or key to look up. is_null holds both for a stored Null
  // (2, 7) and for a missing score (4, 8).
  add("Ne and IsNull never narrow",
      {cmp("id", int64_t{1}, CmpOp::Ne), Expr::is_null("score"), cmp("name", "x", CmpOp::Ne)},
      {A::FullScan{}}, {2, 4, 7, 8});
  // Keys and indexes cover whole columns, so a path into a map needs a scan. Here k is 1 at ids 4
  // and 10.
  add("dotted path never qualifies", {eq("meta.k", int64_t{1})}, {A::FullScan{}}, {4, 10});
  // Comparison with Null or a missing value is false even for Ne, so 2, 4, 7 and 8 drop out along
  // with 3 and 6, whose score is 10.
  add("Ne against Null and missing is false", {cmp("score", int64_t{10}, CmpOp::Ne)},
      {A::FullScan{}}, {1, 5, 9, 10});
  // Not turns the false result of Eq on Null into true, so the rows Ne left out are kept here and
  // only 3 and 6 are missing. Rewriting Not Eq as Ne would change the answer.
  add("Not Eq holds on Null and missing", {Expr::not_(eq("score", int64_t{10}))}, {A::FullScan{}},
      {1, 2, 4, 5, 7, 8, 9, 10});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan(this->schema(), c.filter), c.expected);
    EXPECT_EQ(this->select_ids(where(c.filter)), c.rows);
    // Counting is checked on the same filter because count_in must agree with select_in on
    // whichever path is planned.
    Result<uint64_t> n = this->count(where(c.filter));
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, c.rows.size());
  }
}

// Both columns are indexed and both have a usable range. The filter names b first, yet a is
// chosen, so the order in the schema decides and the plan does not depend on how the filter is
// written.
TYPED_TEST(QueryExecTest, IndexRangeFollowsIndexedColumnOrder) {
  auto built = TableSchemaBuilder("u", "id")
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"a", ColumnKind::Int, true, false, {}})
                   .column({"b", ColumnKind::Int, true, false, {}})
                   .index("a")
                   .index("b")
                   .build();
  ASSERT_TRUE(built.ok());
  std::vector<Expr> filter;
  filter.push_back(cmp("b", int64_t{1}, CmpOp::Gt));
  filter.push_back(cmp("a", int64_t{5}, CmpOp::Lt));
  EXPECT_EQ(plan(*built, filter),
            (Access{Access::IndexRange{"a", Unbounded{}, ExcludedValue{int64_t{5}}}}));
}

// The bound on the rows of a path that select_in sizes its result by: exact spans of Int key
// ranges up to the extremes of the Int range, nothing for unbounded or non-Int ranges.
TEST(MaxRowsTest, BoundsKeyLookupsAndClosedIntRanges) {
  using A = Access;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    Access access;
    std::optional<uint64_t> expected;
  };
  // From 5 to 15 the span is 10 with one end excluded, 11 with none and 9 with both. The full Int
  // range holds 2^64 keys, one more than uint64_t can express, so it is capped at kMaxU64; leaving
  // out one key gives exactly that number. Crossed or empty ranges must give 0 rather than a
  // wrapped difference.
  const Case cases[] = {
      {"keys", {A::Keys{{int64_t{3}, int64_t{1}}}}, 2},
      {"half-open", {A::PkRange{IncludedValue{int64_t{5}}, ExcludedValue{int64_t{15}}}}, 10},
      {"closed", {A::PkRange{IncludedValue{int64_t{5}}, IncludedValue{int64_t{15}}}}, 11},
      {"open", {A::PkRange{ExcludedValue{int64_t{5}}, ExcludedValue{int64_t{15}}}}, 9},
      {"one key", {A::PkRange{IncludedValue{int64_t{7}}, IncludedValue{int64_t{7}}}}, 1},
      {"empty", {A::PkRange{ExcludedValue{int64_t{7}}, ExcludedValue{int64_t{8}}}}, 0},
      {"crossed", {A::PkRange{IncludedValue{int64_t{9}}, IncludedValue{int64_t{2}}}}, 0},
      {"above the largest", {A::PkRange{ExcludedValue{kMax}, IncludedValue{kMax}}}, 0},
      {"below the least", {A::PkRange{IncludedValue{kMin}, ExcludedValue{kMin}}}, 0},
      {"every Int", {A::PkRange{IncludedValue{kMin}, IncludedValue{kMax}}}, kMaxU64},
      {"all but one", {A::PkRange{ExcludedValue{kMin}, IncludedValue{kMax}}}, kMaxU64},
      {"unbounded above", {A::PkRange{IncludedValue{int64_t{1}}, Unbounded{}}}, std::nullopt},
      {"text keys", {A::PkRange{IncludedValue{"a"}, IncludedValue{"b"}}}, std::nullopt},
      {"full scan", {A::FullScan{}}, std::nullopt},
      {"index keys", {A::IndexKeys{"name", {"x"}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(max_rows(c.access), c.expected);
  }
}

// Checks the sorted and the streamed way of producing rows with the same kinds of paging, since
// offset and limit must mean the same in both.
TYPED_TEST(QueryExecTest, OrderingAndPaging) {
  auto ordered = [](std::vector<OrderBy> order_by) {
    Query q;
    q.order_by = std::move(order_by);
    return q;
  };
  // Takes the query by value, so paging a copy leaves the shared by_score queries unchanged for
  // later cases.
  auto paged = [](Query q, uint64_t offset, std::optional<uint64_t> limit) {
    q.offset = offset;
    q.limit = limit;
    return q;
  };
  const Query by_score = ordered({{"score", Order::Asc}});
  const Query by_score_desc = ordered({{"score", Order::Desc}});
  struct Case {
    const char* name;
    Query query;
    std::vector<int64_t> rows;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, Query q, std::vector<int64_t> rows) {
    cases.push_back({name, std::move(q), std::move(rows)});
  };
  // Null and missing rank equal and lowest, so 2, 4, 7, 8 lead. Then come score 10 (3, 6), 20 (5,
  // 10), 30 (1) and 40 (9), with equal scores in scan order.
  add("missing and Null first, ties in access order", by_score, {2, 4, 7, 8, 3, 6, 5, 10, 1, 9});
  // Not a plain reversal of the ascending result: rows with equal scores keep their scan order, so
  // 5 still precedes 10.
  add("descending puts them last", by_score_desc, {9, 1, 5, 10, 3, 6, 2, 4, 7, 8});
  // The second key orders rows of the same name, giving 10, 6, 2 for apple and 8, 3 for plum.
  add("two keys", ordered({{"name", Order::Asc}, {"id", Order::Desc}}),
      {10, 6, 2, 4, 9, 5, 7, 1, 8, 3});
  add("pk descending sorts", ordered({{"id", Order::Desc}}), {10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
  // k is 2 at ids 2 and 8, 1 at 4 and 10, and 0 at 6. The odd ids have no k and go last when
  // descending, ordered by id.
  add("dotted path", ordered({{"meta.k", Order::Desc}, {"id", Order::Asc}}),
      {2, 8, 4, 10, 6, 1, 3, 5, 7, 9});
  // A key lookup yields rows in list order, here 9, 2, 5, so ascending id still needs a sort.
  add("pk ascending over Keys sorts",
      [&] {
        Query q = where({Expr::in("id", {int64_t{9}, int64_t{2}, int64_t{5}})});
        q.order_by = {{"id", Order::Asc}};
        return q;
      }(),
      {2, 5, 9});
  add("LIMIT 0", paged(Query{}, 0, 0), {});
  add("LIMIT 0 sorted", paged(by_score, 0, 0), {});
  add("offset beyond the rows", paged(Query{}, 11, std::nullopt), {});
  // An offset equal to the number of rows already leaves nothing to return.
  add("offset beyond the rows sorted", paged(by_score, 10, 5), {});
  // Adding offset and limit as plain 64-bit numbers would wrap: 8 + (2^64 - 1) is 7, which would
  // end the page before it starts. The right answer is what is left after eight rows.
  add("largest limit with an offset", paged(Query{}, 8, kMaxU64), {9, 10});
  add("largest limit with an offset sorted", paged(by_score, 8, kMaxU64), {1, 9});
  add("largest offset", paged(Query{}, kMaxU64, kMaxU64), {});
  add("offset and limit", paged(Query{}, 2, 3), {3, 4, 5});
  // The descending order starts 9, 1, 5, 10, 3; two rows are skipped and the next three returned.
  add("offset and limit sorted", paged(by_score_desc, 2, 3), {5, 10, 3});
  // Offset and limit count matching rows, not scanned ones. The matches are 1, 3, 5, 6, 9, 10, so
  // skipping one and taking two gives 3 and 5.
  add("offset and limit over a filter", paged(where({Expr::is_not_null("score")}), 1, 2), {3, 5});
  // The range starts at 4, which the offset skips, and the limit stops the scan after 6.
  add("pk ascending over a range streams",
      [&] {
        Query q = paged(where({cmp("id", int64_t{3}, CmpOp::Gt)}), 1, 2);
        q.order_by = {{"id", Order::Asc}};
        return q;
      }(),
      {5, 6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(this->select_ids(c.query), c.rows);
  }
}

// Rows may be streamed without a sort when no order is asked for, or when the order is the key
// alone, ascending, over a path that walks the table in key order. The false cases each break one
// of these conditions.
TYPED_TEST(QueryExecTest, StreamingModeChoice) {
  auto with_order = [](std::vector<Expr> filter, std::vector<OrderBy> order_by) {
    Query q = where(std::move(filter));
    q.order_by = std::move(order_by);
    return q;
  };
  struct Case {
    const char* name;
    Query query;
    bool streams;
  };
  std::vector<Case> cases;
  // With no order requested, even a key lookup streams, since its own order will do.
  cases.push_back({"no order", where({eq("id", int64_t{1})}), true});
  cases.push_back({"pk asc over full scan", with_order({}, {{"id", Order::Asc}}), true});
  cases.push_back({"pk asc over pk range",
                   with_order({cmp("id", int64_t{1}, CmpOp::Gt)}, {{"id", Order::Asc}}), true});
  cases.push_back({"pk desc", with_order({}, {{"id", Order::Desc}}), false});
  // The kind of path decides, not the number of rows: a single looked-up key is still treated as
  // needing a sort.
  cases.push_back(
      {"pk asc over keys", with_order({eq("id", int64_t{1})}, {{"id", Order::Asc}}), false});
  cases.push_back(
      {"pk asc over index keys", with_order({eq("name", "fig")}, {{"id", Order::Asc}}), false});
  // A path that starts at the key column is a nested value, not the key, so key order says nothing
  // about it.
  cases.push_back({"path from the pk", with_order({}, {{"id.x", Order::Asc}}), false});
  // The key is unique, so the second sort column could not change the order, but the check accepts
  // a single sort column only.
  cases.push_back({"two keys", with_order({}, {{"id", Order::Asc}, {"name", Order::Asc}}), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(streams_in_order(this->schema(), c.query, plan(this->schema(), c.query.filter)),
              c.streams);
  }
}

TYPED_TEST(QueryExecTest, Projection) {
  Query q = where({cmp("id", int64_t{2}, CmpOp::Le)});
  // The key is returned in pk whatever the projection says, so naming id here adds nothing to the
  // row's values.
  q.columns = std::vector<std::string>{"score", "id", "meta"};
  Result<std::vector<Row>> rows = this->select(q);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  // Row 1 has no meta, and a projected column that is missing stays missing instead of appearing
  // as Null.
  EXPECT_EQ((*rows)[0], (Row{int64_t{1}, {{"score", int64_t{30}}}}));
  // A stored Null is kept, unlike a missing column. The map holds k = 2 because 2 % 3 is 2.
  EXPECT_EQ((*rows)[1],
            (Row{int64_t{2}, {{"meta", map_of({{"k", int64_t{2}}})}, {"score", PropValue()}}}));

  // An empty list is not the same as an unset one: it asks for no columns, so rows come back with
  // just their key, while an unset list returns the whole row.
  q.columns = std::vector<std::string>{};
  rows = this->select(q);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (std::vector<Row>{{int64_t{1}, {}}, {int64_t{2}, {}}}));
}

// Names are checked for select and count alike, and both must report the same error.
TYPED_TEST(QueryExecTest, UnknownColumns) {
  struct Case {
    const char* name;
    Query query;
    const char* unknown;
  };
  std::vector<Case> cases;
  // meta is a declared column, but a projection takes whole columns and refuses a path into one.
  Query projected_path;
  projected_path.columns = std::vector<std::string>{"meta.k"};
  cases.push_back({"projection path", projected_path, "meta.k"});
  Query projected_unknown;
  projected_unknown.columns = std::vector<std::string>{"nope"};
  cases.push_back({"projection unknown", projected_unknown, "nope"});
  // Ordering does accept paths, so it is the root zz that fails; the message still quotes the path
  // as written.
  Query order_unknown;
  order_unknown.order_by = {{"zz.k", Order::Asc}};
  cases.push_back({"order root unknown", order_unknown, "zz.k"});
  cases.push_back({"filter unknown", where({Expr::is_null("nope")}), "nope"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VuqError expected =
        VuqError::schema_mismatch("t", std::string("unknown column '") + c.unknown + "'");
    Result<std::vector<Row>> rows = this->select(c.query);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error(), expected);
    // A count has no use for the projection or the order, yet it still refuses unknown names in
    // them.
    Result<uint64_t> n = this->count(c.query);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), expected);
  }
}

// A filter nested past the bound is refused by every executor before it is walked (its depth
// would otherwise drive the recursion of the column check, planning and evaluation).
TYPED_TEST(QueryExecTest, FilterNestedTooDeepIsRefusedByEveryExecutor) {
  // One Eq inside 299 Nots is 300 levels deep, which has to stay above kMaxExprDepth for the test
  // to mean anything.
  Expr deep = eq("score", int64_t{10});
  for (int i = 1; i < 300; ++i) deep = Expr::not_(std::move(deep));
  // The first conjunct alone would plan a lookup of row 1, so a check made only on the way to a
  // scan would be missed.
  const Query q = where({eq("id", int64_t{1}), std::move(deep)});
  const VuqError expected = VuqError::invalid_query("filter nests deeper than " +
                                                    std::to_string(kMaxExprDepth) + " levels");
  // The executors return different Result types; reducing each to an optional error lets one loop
  // compare them, with nullopt for success.
  auto error_of = [](auto result) {
    return result.ok() ? std::optional<VuqError>() : std::optional<VuqError>(result.error());
  };
  struct Run {
    const char* name;
    std::function<std::optional<VuqError>()> run;
  };
  const Run runs[] = {
      {"select", [&] { return error_of(this->select(q)); }},
      {"count", [&] { return error_of(this->count(q)); }},
      {"aggregate",
       [&] {
         return error_of(this->db_.read_tx([&](auto& tx) {
           return aggregate_in(tx, this->schema(), q, {"name"}, {Agg::count()});
         }));
       }},
      {"update",
       [&] {
         return error_of(this->db_.write_tx([&](auto& b) {
           return update_in(b.tx(), this->schema(), q, {{"score", PropValue(1)}});
         }));
       }},
      {"delete",
       [&] {
         return error_of(
             this->db_.write_tx([&](auto& b) { return delete_in(b.tx(), this->schema(), q); }));
       }},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.run(), std::optional<VuqError>(expected));
  }
  // The refused update and delete must have left the table as it was, with its ten rows.
  EXPECT_EQ(this->select_ids(Query{}).size(), 10u);
}

// Six rows have a score that is not Null: 1, 3, 5, 6, 9 and 10. Applying offset 3 and limit 1
// would give 1 instead.
TYPED_TEST(QueryExecTest, CountIgnoresPaging) {
  Query q = where({Expr::is_not_null("score")});
  q.limit = 1;
  q.offset = 3;
  q.order_by = {{"score", Order::Desc}};
  Result<uint64_t> n = this->count(q);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 6u);
}

// A delete honours the order and limit of its query: the two highest scores are 40 at id 9 and 30
// at id 1, and those two rows go.
TYPED_TEST(QueryExecTest, DeleteRemovesExactlyTheSelectedRows) {
  Query q = where({Expr::is_not_null("score")});
  q.order_by = {{"score", Order::Desc}};
  q.limit = 2;
  q.columns = std::vector<std::string>{"unknown column is not checked"};
  // The same query is first run as a select to show which rows it picks. The bogus projection has
  // to be removed for that, because select would refuse it while delete ignores it.
  Query as_select = q;
  as_select.columns.reset();
  ASSERT_EQ(this->select_ids(as_select), (std::vector<int64_t>{9, 1}));

  Result<uint64_t> removed =
      this->db_.write_tx([&](auto& b) { return delete_in(b.tx(), this->schema(), q); });
  ASSERT_TRUE(removed.ok()) << removed.error().to_string();
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(this->select_ids(Query{}), (std::vector<int64_t>{2, 3, 4, 5, 6, 7, 8, 10}));
  // The index entries went with the rows.
  EXPECT_EQ(this->select_ids(where({eq("name", "pear")})), std::vector<int64_t>{});

  // Row 1 is already gone; deleting what is not there succeeds with 0.
  Result<uint64_t> none = this->db_.write_tx(
      [&](auto& b) { return delete_in(b.tx(), this->schema(), where({eq("id", int64_t{1})})); });
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
}

TYPED_TEST(QueryExecTest, Update) {
  using Set = std::vector<ColumnAssignment>;
  auto update = [&](const Query& q, Set set) {
    return this->db_.write_tx([&](auto& b) { return update_in(b.tx(), this->schema(), q, set); });
  };
  // The primary-key guard comes first, even with an unknown column and no matching row.
  for (const Query& q : {Query{}, where({Expr::is_null("nope")}), where({Expr::in("id", {})})}) {
    // The key is the second assignment, so the guard has to look through the whole list.
    Result<uint64_t> r = update(q, {{"score", int64_t{1}}, {"id", int64_t{5}}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              VuqError::schema_mismatch("t", "cannot set primary key column 'id' via update"));
  }

  // Offset 1 leaves the first selected row; a name set twice keeps the later value.
  Query q = where({eq("name", "apple")});
  // The apples are 2, 6 and 10 in index order; skipping one leaves 6 and 10 to be changed.
  q.offset = 1;
  Result<uint64_t> n = update(q, {{"score", int64_t{7}}, {"score", int64_t{8}}});
  ASSERT_TRUE(n.ok()) << n.error().to_string();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(this->select_ids(where({eq("score", int64_t{8})})), (std::vector<int64_t>{6, 10}));
  // Row 2, the one skipped, still has its Null score.
  EXPECT_EQ(this->select_ids(where({eq("id", int64_t{2}), Expr::is_null("score")})),
            std::vector<int64_t>{2});

  // An empty set list and an unchanged value still count every selected row.
  n = update(where({eq("name", "plum")}), {});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2u);
  // Row 3 already has score 10.
  n = update(where({eq("id", int64_t{3})}), {{"score", int64_t{10}}});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1u);

  // An indexed column rewritten moves its index entry.
  n = update(where({eq("id", int64_t{1})}), {{"name", "zebra"}});
  ASSERT_TRUE(n.ok());
  // Both lookups go through the index on name: the new value must find the row and the old one
  // must no longer do so.
  EXPECT_EQ(this->select_ids(where({eq("name", "zebra")})), std::vector<int64_t>{1});
  EXPECT_EQ(this->select_ids(where({eq("name", "pear")})), std::vector<int64_t>{});

  // A row validation error at the first selected row; nothing selected gives 0.
  Result<uint64_t> bad = update(Query{}, {{"undeclared", int64_t{1}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            VuqError::schema_mismatch("t", "column 'undeclared' is not declared in the schema"));
  Result<uint64_t> nothing = update(where({Expr::in("id", {})}), {{"undeclared", int64_t{1}}});
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, 0u);
}

TYPED_TEST(QueryExecTest, Aggregates) {
  auto aggregate = [&](const Query& q, std::vector<std::string> group_by, std::vector<Agg> aggs) {
    return this->db_.read_tx(
        [&](auto& tx) { return aggregate_in(tx, this->schema(), q, std::move(group_by), aggs); });
  };
  // Covers each kind of aggregate in one list; the order here is the order of the values in the
  // expected rows.
  const std::vector<Agg> all = {Agg::count(),      Agg::count_column("score"), Agg::sum("score"),
                                Agg::min("score"), Agg::max("name"),           Agg::avg("score")};

  // One row over no matching rows, without group-by entries.
  auto empty = aggregate(where({Expr::in("id", {})}), {}, all);
  ASSERT_TRUE(empty.ok()) << empty.error().to_string();
  EXPECT_EQ(
      *empty,
      (std::vector<AggregateRow>{
          {{}, {int64_t{0}, int64_t{0}, PropValue(), PropValue(), PropValue(), PropValue()}}}));
  // With a group-by column, no rows means no groups, so the result is empty.
  auto nothing = aggregate(where({Expr::in("id", {})}), {"name"}, all);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());
  // No grouping and no aggregates still gives one row, with nothing in it.
  auto bare = aggregate(Query{}, {}, {});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare, (std::vector<AggregateRow>{{{}, {}}}));

  auto whole = aggregate(Query{}, {}, all);
  ASSERT_TRUE(whole.ok());
  // COUNT takes all ten rows, but counting score skips Null and missing and gives 6. The scores
  // add up to 30 + 10 + 20 + 10 + 40 + 20 = 130, and the average divides by 6, not 10.
  EXPECT_EQ(*whole,
            (std::vector<AggregateRow>{
                {{}, {int64_t{10}, int64_t{6}, int64_t{130}, int64_t{10}, "plum", 130.0 / 6}}}));

  // Missing and Null form one group, sorted first; a dotted path groups by the nested value.
  Query limited;
  // The limit must have no effect: all five groups come back, and each is counted in full.
  limited.limit = 1;
  auto by_score = aggregate(limited, {"score"}, {Agg::count()});
  ASSERT_TRUE(by_score.ok());
  EXPECT_EQ(*by_score, (std::vector<AggregateRow>{{{PropValue()}, {int64_t{4}}},
                                                  {{int64_t{10}}, {int64_t{2}}},
                                                  {{int64_t{20}}, {int64_t{2}}},
                                                  {{int64_t{30}}, {int64_t{1}}},
                                                  {{int64_t{40}}, {int64_t{1}}}}));
  auto by_path = aggregate(Query{}, {"meta.k"}, {Agg::count(), Agg::sum("id")});
  ASSERT_TRUE(by_path.ok());
  // The odd ids have no meta and form the Null group: five rows with id sum 25. Then k = 0 has id
  // 6, k = 1 has 4 + 10 = 14 and k = 2 has 2 + 8 = 10.
  EXPECT_EQ(*by_path, (std::vector<AggregateRow>{{{PropValue()}, {int64_t{5}, int64_t{25}}},
                                                 {{int64_t{0}}, {int64_t{1}, int64_t{6}}},
                                                 {{int64_t{1}}, {int64_t{2}, int64_t{14}}},
                                                 {{int64_t{2}}, {int64_t{2}, int64_t{10}}}}));

  struct Failure {
    const char* name;
    Query query;
    std::vector<std::string> group_by;
    std::vector<Agg> aggs;
    VuqError error;
  };
  // Aggregate rows do not use the projection, but its names are still checked.
  Query bad_projection;
  bad_projection.columns = std::vector<std::string>{"nope"};
  std::vector<Failure> failures;
  failures.push_back({"group root unknown",
                      Query{},
                      {"zz.k"},
                      {Agg::count()},
                      VuqError::schema_mismatch("t", "unknown column 'zz.k'")});
  // Grouping may use a path into a map, while an aggregate takes a declared column only.
  failures.push_back({"aggregate over a path",
                      Query{},
                      {},
                      {Agg::min("meta.k")},
                      VuqError::schema_mismatch("t", "unknown column 'meta.k'")});
  failures.push_back({"projection unknown",
                      bad_projection,
                      {},
                      {Agg::count()},
                      VuqError::schema_mismatch("t", "unknown column 'nope'")});
  failures.push_back(
      {"sum over Str",
       Query{},
       {},
       {Agg::sum("name")},
       VuqError::schema_mismatch("t", "SUM/AVG need a numeric column, 'name' is Some(Str)")});
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    auto r = aggregate(f.query, f.group_by, f.aggs);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), f.error);
  }
}

TYPED_TEST(QueryExecTest, UndecodableRowStopsTheScanAtItsPlace) {
  // Row 4's stored record is replaced by bytes that do not decode.
  Status broken = this->db_.write_tx([&](auto& b) -> Status {
    // Encoding the key as the table does makes the put below replace row 4 instead of adding a
    // record beside it.
    VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(PropValue(int64_t{4})));
    // Writes straight to the tree, past the row encoder and the index upkeep. A single byte is too
    // short even for the entry count that opens a record.
    b.tx().put(this->schema().tree_name(), std::move(key), "\x01");
    return ok_status();
  });
  ASSERT_TRUE(broken.ok());
  // The inner lambda gives VUQ_ASSIGN_OR_RETURN a function with a Result return type to leave from
  // when the stream cannot be opened.
  Result<std::vector<std::string>> items = this->db_.read_tx([&](auto& tx) {
    return [&]() -> Result<std::vector<std::string>> {
      VUQ_ASSIGN_OR_RETURN(auto stream, candidates(tx, this->schema(), Access{Access::FullScan{}}));
      std::vector<std::string> seen;
      // An undecodable row comes out as an error item and does not end the stream; only an empty
      // optional does. Stopping at the error is up to the caller, which this loop chooses not to
      // do.
      while (std::optional<Result<Row>> item = stream.next()) {
        seen.push_back(item->ok() ? (*item)->pk.debug() : "error");
      }
      return seen;
    }();
  });
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(*items, (std::vector<std::string>{"Int(1)", "Int(2)", "Int(3)", "error", "Int(5)",
                                              "Int(6)", "Int(7)", "Int(8)", "Int(9)", "Int(10)"}));

  // Select and count stop at the error; a streaming select that is full before the broken row
  // never reads it.
  Result<std::vector<Row>> all = this->select(Query{});
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().kind(), VuqError::Kind::Encoding);
  EXPECT_FALSE(this->count(Query{}).ok());
  // The three rows are complete after id 3, so the broken fourth is not reached.
  Query first_three;
  first_three.limit = 3;
  EXPECT_EQ(this->select_ids(first_three), (std::vector<int64_t>{1, 2, 3}));
  // The key path never touches it.
  EXPECT_EQ(this->select_ids(where({Expr::in("id", {int64_t{5}, int64_t{3}})})),
            (std::vector<int64_t>{5, 3}));
}

// Rows are read in place, decoding only the columns a query needs; a damaged record must still
// fail select, count and aggregation with the error a full decode of it gives, wherever the
// damage sits (also in a column the query does not look at).
TYPED_TEST(QueryExecTest, DamagedRowFailsEveryReadWithTheFullDecodeError) {
  auto record = [](const ColumnMap& values) { return std::move(encode_row(values)).value(); };
  const std::string intact = record(
      {{"meta", map_of({{"k", int64_t{1}}})}, {"name", PropValue("fig")}, {"score", int64_t{5}}});
  std::string bad_utf8_name = intact;
  // A record opens with an 8-byte entry count, then each entry has an 8-byte name length, the
  // name, a 4-byte variant index and the value. Columns are stored in name order, so offset 16 is
  // the first letter of "meta".
  bad_utf8_name[8 + 8] = '\xff';  // first byte of the first column name
  std::string bad_variant = intact;
  // Four bytes further on, past the name "meta", begins its variant index.
  bad_variant[8 + 8 + 4] = '\x63';  // the variant index of "meta"
  std::string bad_bool = record({{"meta", PropValue(true)}, {"score", int64_t{5}}});
  // Skips the count, the name length, the four letters and the variant index, landing on the
  // bool's single byte, which may be 0 or 1.
  bad_bool[8 + 8 + 4 + 4] = '\x02';
  std::string bad_utf8_value = record({{"name", PropValue("fig")}});
  // Replaces the last letter of "fig" with a byte that starts a two-byte UTF-8 sequence, so the
  // text ends in the middle of a character.
  bad_utf8_value.back() = '\xc3';
  // A list nested one level past the bound, written by hand (the writer refuses it).
  std::string too_deep = std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8) +
                         std::string("\x04\x00\x00\x00\x00\x00\x00\x00", 8) + "meta";
  // Each round opens one more list of one element, and the loop runs once more than the bound
  // allows. Explicit lengths keep the zero bytes in the strings.
  for (size_t i = 0; i <= kMaxValueDepth; ++i) {
    too_deep +=
        std::string("\x08\x00\x00\x00", 4) + std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
  }
  // The cuts are placed by the layout: 5 bytes end inside the 8-byte count, 19 end after three
  // letters of "meta", and dropping the last 3 cuts the value of score. Changing the first byte to
  // 9 claims nine entries where there are three.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated count", intact.substr(0, 5)},
      {"truncated in a name", intact.substr(0, 19)},
      {"truncated in a value", intact.substr(0, intact.size() - 3)},
      {"count beyond the entries", std::string("\x09", 1) + intact.substr(1)},
      {"name not utf8", bad_utf8_name},
      {"unknown variant", bad_variant},
      {"bool out of range", bad_bool},
      {"text value not utf8", bad_utf8_value},
      {"nested too deep", too_deep},
  };
  auto aggregate = [&](const Query& q) {
    return this->db_.read_tx([&](auto& tx) {
      return aggregate_in(tx, this->schema(), q, {"name"}, {Agg::sum("score"), Agg::count()});
    });
  };
  // Counts alone take the counting path, which checks records without reading them in place.
  auto count_only = [&](const Query& q) {
    return this->db_.read_tx([&](auto& tx) {
      return aggregate_in(tx, this->schema(), q, {}, {Agg::count(), Agg::count()});
    });
  };
  auto error_of = [](auto result) {
    return result.ok() ? std::optional<VuqError>() : std::optional<VuqError>(result.error());
  };
  // The fifth filter reads only the key and rejects the damaged row: its record is still
  // checked. The last two reach the row by its key and through the index on "name".
  const Query queries[] = {Query{},
                           where({eq("score", int64_t{5})}),
                           where({Expr::contains("meta", "k")}),
                           where({Expr::like("name", "f%", false)}),
                           where({Expr::not_(eq("id", int64_t{4}))}),
                           where({eq("id", int64_t{4})}),
                           where({eq("name", PropValue("apricot"))})};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ColumnMap> full = decode_row(c.bytes);
    ASSERT_FALSE(full.ok());
    // Each case overwrites the same key, so nothing needs resetting between them. The index is not
    // touched and still leads from apricot to row 4, which the last query depends on.
    Status broken = this->db_.write_tx([&](auto& b) -> Status {
      VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(PropValue(int64_t{4})));
      b.tx().put(this->schema().tree_name(), std::move(key), c.bytes);
      return ok_status();
    });
    ASSERT_TRUE(broken.ok());
    // The filters differ in which columns they read, but none may hide the damage, not even one
    // that would reject the row.
    for (const Query& q : queries) {
      EXPECT_EQ(error_of(this->select(q)), std::optional<VuqError>(full.error()));
      EXPECT_EQ(error_of(this->count(q)), std::optional<VuqError>(full.error()));
      EXPECT_EQ(error_of(aggregate(q)), std::optional<VuqError>(full.error()));
      EXPECT_EQ(error_of(count_only(q)), std::optional<VuqError>(full.error()));
    }
  }
}

// A scan tests each row read in place against the filter with its names resolved once per
// query; it must keep exactly the rows the filter keeps on the whole rows, for every shape of
// name (key, column, path, absent path, undeclared path root in a Not) and of nesting.
TYPED_TEST(QueryExecTest, FilterOnRowsReadInPlaceKeepsWhatTheWholeRowFilterKeeps) {
  // Mixes names that resolve to the key, to a column, to a path and to a path that runs on below
  // an Int, with And, Or and Not around them.
  const std::vector<std::vector<Expr>> filters = {
      {cmp("id", int64_t{4}, CmpOp::Gt)},
      {cmp("score", int64_t{20}, CmpOp::Ge)},
      {Expr::is_null("score")},
      {Expr::is_not_null("score"), cmp("id", int64_t{8}, CmpOp::Lt)},
      {eq("meta.k", int64_t{1})},
      {Expr::is_null("meta.k")},
      {Expr::is_null("meta.k.deeper")},
      {Expr::not_(eq("meta.k", int64_t{0}))},
      {Expr::or_({eq("score", int64_t{10}), Expr::like("name", "ap%", false)})},
      {Expr::and_({Expr::not_(Expr::is_null("score")),
                   Expr::or_({eq("meta.k", int64_t{2}), cmp("id", int64_t{3}, CmpOp::Le)})})},
      {Expr::contains("meta", "k"), Expr::not_(Expr::starts_with("name", "p"))},
      {Expr::in("score", {int64_t{40}, int64_t{30}}), eq("score", PropValue())},
      {eq("score", PropValue())},
  };
  // Without a filter this returns the whole rows, on which each filter is then evaluated
  // separately to get the expected ids.
  Result<std::vector<Row>> all = this->select(Query{});
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  for (size_t i = 0; i < filters.size(); ++i) {
    SCOPED_TRACE(i);
    const Query q = where(filters[i]);
    // A filter that became a key or index lookup would bypass the code under test, so each case
    // must plan a scan.
    const Access access = plan(this->schema(), q.filter);
    ASSERT_TRUE(std::holds_alternative<Access::FullScan>(access.path) ||
                std::holds_alternative<Access::PkRange>(access.path))
        << "the case must scan, so that rows are read in place";
    std::vector<int64_t> expected;
    for (const Row& row : *all) {
      // The expected ids come from matches() and not from hand-written lists: the test shows that
      // the two ways agree, not that either is right by itself.
      if (q.matches(this->schema(), row)) expected.push_back(*row.pk.as_int());
    }
    EXPECT_EQ(this->select_ids(q), expected);
    Result<uint64_t> n = this->count(q);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, expected.size());
  }
}

// A filter of Int comparisons is tested on an intact record straight from its bytes where the
// learnt shape puts the column; rows whose column holds another kind, is absent, or whose text is
// not ASCII go the general way. Counts must equal the whole-row filter's, and a damaged record
// among rows of the learnt shape must still fail with the full decode's error.
TYPED_TEST(QueryExecTest, CountOfIntComparisonsMatchesTheWholeRowFilter) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  auto record = [](const ColumnMap& values) { return std::move(encode_row(values)).value(); };
  // The record at position i becomes id i + 1. Score is an Int in most, with a Float at 3, a Str
  // at 4, no value at 5 and Null at 6. Row 8 has an Int score behind a name that is not ASCII, and
  // rows 7 and 10 hold the two extremes.
  const std::string records[] = {
      record({{"name", PropValue("pear")}, {"score", int64_t{30}}}),
      record({{"name", PropValue("apple")}, {"score", int64_t{-7}}}),
      record({{"name", PropValue("plum")}, {"score", PropValue(20.0)}}),
      record({{"name", PropValue("apricot")}, {"score", PropValue("20")}}),
      record({{"name", PropValue("fig")}}),
      record({{"name", PropValue("apple")}, {"score", PropValue()}}),
      record({{"name", PropValue("kiwi")}, {"score", kMin}}),
      record({{"name", PropValue("pl\xc3\xbcm")}, {"score", int64_t{20}}}),
      record({{"name", PropValue("date")}, {"score", int64_t{20}}}),
      record({{"name", PropValue("apple")}, {"score", kMax}}),
  };
  // Replaces the stored record without updating the index on name. That does not matter here,
  // because the filters look at score and scan the table.
  auto put = [&](int64_t id, const std::string& bytes) {
    return this->db_.write_tx([&](auto& b) -> Status {
      VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(PropValue(id)));
      b.tx().put(this->schema().tree_name(), std::move(key), bytes);
      return ok_status();
    });
  };
  for (int64_t id = 1; id <= 10; ++id) ASSERT_TRUE(put(id, records[id - 1]).ok());
  // Covers the six operators around 20, a two-sided range that lets -7 in, and the two ends of the
  // Int range, where an off-by-one or a wrapped comparison would show.
  const std::vector<std::vector<Expr>> filters = {
      {eq("score", int64_t{20})},
      {cmp("score", int64_t{20}, CmpOp::Ne)},
      {cmp("score", int64_t{20}, CmpOp::Lt)},
      {cmp("score", int64_t{20}, CmpOp::Le)},
      {cmp("score", int64_t{20}, CmpOp::Gt)},
      {cmp("score", int64_t{20}, CmpOp::Ge)},
      {cmp("score", int64_t{-10}, CmpOp::Gt), cmp("score", int64_t{30}, CmpOp::Le)},
      {eq("score", kMin)},
      {cmp("score", kMax, CmpOp::Ge)},
  };
  Result<std::vector<Row>> all = this->select(Query{});
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  for (size_t i = 0; i < filters.size(); ++i) {
    SCOPED_TRACE(i);
    const Query q = where(filters[i]);
    // The column score has no index, so each of these has to be answered by reading the records
    // one after another.
    ASSERT_TRUE(std::holds_alternative<Access::FullScan>(plan(this->schema(), q.filter).path));
    uint64_t expected = 0;
    for (const Row& row : *all) expected += q.matches(this->schema(), row) ? 1 : 0;
    Result<uint64_t> n = this->count(q);
    ASSERT_TRUE(n.ok()) << n.error().to_string();
    EXPECT_EQ(*n, expected);
  }

  // Damage in a record of the shape the earlier rows taught: cut short, and a kind unknown.
  const std::string& intact = records[8];
  std::string bad_kind = intact;
  // Score is the last entry and ends the record with a 4-byte variant index and an 8-byte Int, so
  // the index begins 12 bytes before the end.
  bad_kind[intact.size() - 8 - 4] = '\x63';  // the variant index of "score"
  const struct {
    const char* name;
    std::string bytes;
  } damaged[] = {{"truncated", intact.substr(0, intact.size() - 3)}, {"unknown kind", bad_kind}};
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    Result<ColumnMap> full = decode_row(c.bytes);
    ASSERT_FALSE(full.ok());
    // Row 9 has eight rows ahead of it in the scan, so the damage is met after the layout has been
    // seen.
    ASSERT_TRUE(put(9, c.bytes).ok());
    // The error must come up for each filter, including those whose condition the damaged row
    // would not have met.
    for (const std::vector<Expr>& f : filters) {
      Result<uint64_t> n = this->count(where(f));
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(n.error(), full.error());
    }
  }
}

// Keys are decoded in place for Int and Str tables; a damaged key still fails every read with
// the error decode_sortable gives for it.
template <typename Engine>
class QueryKeyTest : public TableTest<Engine> {};
TYPED_TEST_SUITE(QueryKeyTest, TableEngines);

TYPED_TEST(QueryKeyTest, DamagedKeysFailReadsWithTheKeyDecodeError) {
  // The third key does have its closing NUL, so it is the byte 0xff that makes it fail, where the
  // second fails for lack of a terminator. Lengths are given where a key contains zero bytes.
  const struct {
    const char* name;
    ColumnKind kind;
    std::string key;
  } cases[] = {
      {"int key too short", ColumnKind::Int, std::string("\x80\x00\x00", 3)},
      {"str key without terminator", ColumnKind::Str, "ab"},
      {"str key not utf8", ColumnKind::Str, std::string("a\xff\0", 3)},
      {"str key empty", ColumnKind::Str, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TableSchema> built = TableSchemaBuilder("k", "id")
                                    .column({"id", c.kind, false, false, {}})
                                    .column({"v", ColumnKind::Int, true, false, {}})
                                    .build();
    ASSERT_TRUE(built.ok());
    const TableSchema schema = std::move(built).value();
    // A new database per case keeps one damaged key from causing the error expected of the next.
    auto db = this->make_db();
    const PropValue good = c.kind == ColumnKind::Int ? PropValue(int64_t{7}) : PropValue("zz");
    Status written = db.write_tx([&](auto& b) -> Status {
      // A normal row is stored as well, so the reads meet both a good key and a damaged one.
      VUQ_TRY(insert_in(b.tx(), schema, ColumnMap{{"id", good}, {"v", int64_t{1}}}, false));
      // The record under the damaged key is valid, which leaves the key as the only possible
      // source of the error.
      b.tx().put(schema.tree_name(), c.key, std::move(encode_row({{"v", int64_t{2}}})).value());
      return ok_status();
    });
    ASSERT_TRUE(written.ok()) << written.error().to_string();
    Result<PropValue> expected = decode_sortable(c.kind, c.key);
    ASSERT_FALSE(expected.ok());
    Result<std::vector<Row>> rows =
        db.read_tx([&](auto& tx) { return select_in(tx, schema, Query{}); });
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error(), expected.error());
    // A count returns no keys but must still decode them, or it would count a row that select
    // refuses.
    Result<uint64_t> n = db.read_tx([&](auto& tx) { return count_in(tx, schema, Query{}); });
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), expected.error());
  }
}

// Rows that are returned are built from the stored record; a record whose names repeat or come
// out of order (not written by this library, but readable) gives what the full decode gives.
TYPED_TEST(QueryExecTest, ReturnedRowsEqualTheFullDecodeOfOddRecords) {
  // Builds one entry by hand with an Int value: name length and value as 8 bytes, lowest first,
  // and variant index 2 between the name and the value. For "score" the length bytes are 5
  // followed by seven zeros.
  auto entry = [](std::string_view name, int64_t v) {
    std::string out;
    uint64_t n = name.size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
    out.append(name);
    out.append(std::string("\x02\x00\x00\x00", 4));
    for (int i = 0; i < 8; ++i)
      out.push_back(static_cast<char>(static_cast<uint64_t>(v) >> (8 * i)));
    return out;
  };
  const std::string three = std::string("\x03\x00\x00\x00\x00\x00\x00\x00", 8);
  // The first record names score twice, with name in between; the second has undeclared names out
  // of order. Both decode, and what matters is that the row returned agrees with decode_row on
  // which value wins.
  const std::string records[] = {
      three + entry("score", 1) + entry("name", 2) + entry("score", 3),
      three + entry("zeta", 1) + entry("alpha", 2) + entry("mid", 3),
  };
  for (const std::string& bytes : records) {
    Result<ColumnMap> full = decode_row(bytes);
    ASSERT_TRUE(full.ok()) << full.error().to_string();
    Status put = this->db_.write_tx([&](auto& b) -> Status {
      VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(PropValue(int64_t{4})));
      b.tx().put(this->schema().tree_name(), std::move(key), bytes);
      return ok_status();
    });
    ASSERT_TRUE(put.ok());
    Result<std::vector<Row>> rows =
        this->select(where({cmp("id", int64_t{3}, CmpOp::Gt), cmp("id", int64_t{5}, CmpOp::Lt)}));
    ASSERT_TRUE(rows.ok()) << rows.error().to_string();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0], (Row{int64_t{4}, *full}));
  }
}

template <typename Engine>
class QueryAggregateTest : public TableTest<Engine> {};
TYPED_TEST_SUITE(QueryAggregateTest, TableEngines);

TYPED_TEST(QueryAggregateTest, EmptyTableGivesOneRow) {
  auto built = TableSchemaBuilder("e", "id")
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"x", ColumnKind::Float, true, false, {}})
                   .build();
  ASSERT_TRUE(built.ok());
  auto db = this->make_db();
  // The table has no rows at all, unlike the earlier case of a filter that matches none; the
  // answer must be the same, also for the maximum of the key column.
  auto rows = db.read_tx([&](auto& tx) {
    return aggregate_in(tx, *built, Query{}, {},
                        {Agg::count(), Agg::count_column("x"), Agg::sum("x"), Agg::min("x"),
                         Agg::max("id"), Agg::avg("x")});
  });
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  EXPECT_EQ(
      *rows,
      (std::vector<AggregateRow>{
          {{}, {int64_t{0}, int64_t{0}, PropValue(), PropValue(), PropValue(), PropValue()}}}));
}

TYPED_TEST(QueryAggregateTest, GroupsByStoredFormAndOverflows) {
  auto built = TableSchemaBuilder("g", "id")
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"v", ColumnKind::List, true, false, {}})
                   .column({"n", ColumnKind::Int, true, false, {}})
                   .build();
  ASSERT_TRUE(built.ok());
  const TableSchema& schema = *built;
  auto db = this->make_db();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // v.0 holds Float 1.0 first, then Int 1, then Float 1.0 again.
  const PropValue firsts[] = {1.0, int64_t{1}, 1.0, int64_t{0}};
  Status written = db.write_tx([&](auto& b) -> Status {
    // The column n holds the largest Int in each row, so adding any two of them overflows.
    for (int64_t id = 1; id <= 4; ++id) {
      ColumnMap row{{"id", PropValue(id)},
                    {"v", PropValue(PropValue::List{firsts[id - 1]})},
                    {"n", PropValue(kMax)}};
      VUQ_TRY(insert_in(b.tx(), schema, std::move(row), false));
    }
    return ok_status();
  });
  ASSERT_TRUE(written.ok()) << written.error().to_string();
  auto groups = db.read_tx([&](auto& tx) {
    return aggregate_in(tx, schema, Query{}, {"v.0"}, {Agg::count(), Agg::avg("n")});
  });
  ASSERT_TRUE(groups.ok()) << groups.error().to_string();
  // The four rows fall into Int 0 (id 4), Float 1.0 (ids 1 and 3) and Int 1 (id 2).
  ASSERT_EQ(groups->size(), 3u);
  // Int 1 and Float 1.0 are two groups that total_cmp ranks equal: first seen comes first.
  EXPECT_EQ((*groups)[0].group, std::vector<PropValue>{PropValue(int64_t{0})});
  // The kind is compared because it is what tells the two groups of value one apart.
  EXPECT_EQ((*groups)[1].group[0].kind(), PropValue::Kind::Float);
  EXPECT_EQ((*groups)[1].values[0], PropValue(int64_t{2}));
  EXPECT_EQ((*groups)[2].group[0].kind(), PropValue::Kind::Int);
  EXPECT_EQ((*groups)[2].values[0], PropValue(int64_t{1}));
  // AVG gives a Float, here the largest Int converted to double. The Float group averages two such
  // values, whose Int sum would overflow, and the query still succeeds.
  EXPECT_EQ((*groups)[2].values[1], PropValue(static_cast<double>(kMax)));

  // SUM over an Int column stays an Int, so adding the second row already goes past the range. It
  // must fail with an error instead of returning a wrapped number.
  auto overflow =
      db.read_tx([&](auto& tx) { return aggregate_in(tx, schema, Query{}, {}, {Agg::sum("n")}); });
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error(),
            VuqError::constraint_violation("g", "SUM overflows a 64-bit integer"));
}

}  // namespace
}  // namespace vuqra
