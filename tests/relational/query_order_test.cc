// select_in's early-stopping paths (ORDER BY through an index, index paths that stop at OFFSET +
// LIMIT) against the full sort: seeded random queries run once as they are and once without a
// limit (every match collected and stably sorted, then paged here), on every engine, must give
// the same rows in the same order. A counting transaction shows how few rows the early stops read.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/relational/db/write.h"
#include "core/relational/query/select.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema_builder.h"
#include "tests/relational/counting_tx.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using testing_tables::CountingTx;
using testing_tables::TableEngines;
using testing_tables::TableTest;

constexpr int kSeeds = 60;
constexpr int kQueriesPerSeed = 40;

// A table with a NOT NULL indexed column g (many equal values), a nullable indexed column a, a
// nullable indexed Str column s, an unindexed column n and a map m of mixed kinds.
TableSchema order_schema() {
  auto built = TableSchemaBuilder("o", "id")
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"g", ColumnKind::Int, false, false, {}})
                   .column({"a", ColumnKind::Int, true, false, {}})
                   .column({"s", ColumnKind::Str, true, false, {}})
                   .column({"n", ColumnKind::Int, true, false, {}})
                   .column({"m", ColumnKind::Map, true, false, {}})
                   .index("g")
                   .index("a")
                   .index("s")
                   .build();
  EXPECT_TRUE(built.ok());
  return *built;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  PropValue small_int() { return PropValue(int64_t{pick(8) - 2}); }
  PropValue text() {
    static constexpr const char* kTexts[] = {"", "a", "ab", "abc", "b", "ba"};
    return PropValue(kTexts[pick(6)]);
  }

  ColumnMap row(int64_t pk) {
    ColumnMap values{{"id", PropValue(pk)}, {"g", small_int()}};
    if (!chance(20)) values.emplace("a", chance(15) ? PropValue() : small_int());
    if (!chance(20)) values.emplace("s", chance(15) ? PropValue() : text());
    if (!chance(30)) values.emplace("n", chance(20) ? PropValue() : small_int());
    if (chance(60)) {
      PropValue::Map m;
      if (!chance(20))
        m.emplace("k", chance(40) ? small_int() : (chance(50) ? text() : PropValue()));
      values.emplace("m", PropValue(std::move(m)));
    }
    return values;
  }

  Expr leaf() {
    static constexpr const char* kKeyed[] = {"g", "a", "id"};
    static constexpr CmpOp kOps[] = {CmpOp::Eq, CmpOp::Lt, CmpOp::Le,
                                     CmpOp::Gt, CmpOp::Ge, CmpOp::Ne};
    switch (pick(6)) {
      case 0: {
        std::vector<PropValue> values;
        for (int i = pick(4); i > 0; --i) values.push_back(small_int());
        return Expr::in(kKeyed[pick(3)], std::move(values));
      }
      case 1:
        return Expr::starts_with("s", *text().as_str());
      case 2:
        return chance(50) ? Expr::is_null("a") : Expr::is_not_null("s");
      case 3:
        return Expr::cmp("n", small_int(), kOps[pick(6)]);
      default:
        return Expr::cmp(kKeyed[pick(3)], small_int(), kOps[pick(6)]);
    }
  }

  // A conjunct on `column` (g, a, s or id): a comparison, BETWEEN, IN, a prefix, or a test that
  // Null and absent values pass.
  Expr on(const std::string& column) {
    static constexpr CmpOp kOps[] = {CmpOp::Eq, CmpOp::Lt, CmpOp::Le,
                                     CmpOp::Gt, CmpOp::Ge, CmpOp::Ne};
    auto value = [&] { return column == "s" ? text() : small_int(); };
    switch (pick(8)) {
      case 0:
        return Expr::and_(
            {Expr::cmp(column, value(), CmpOp::Ge), Expr::cmp(column, value(), CmpOp::Le)});
      case 1: {
        std::vector<PropValue> values;
        for (int i = pick(4); i > 0; --i) values.push_back(value());
        return Expr::in(column, std::move(values));
      }
      case 2:
        return column == "s" ? Expr::starts_with(column, *text().as_str())
                             : Expr::cmp(column, value(), CmpOp::Gt);
      case 3:
        return Expr::is_not_null(column);
      case 4:
        return Expr::not_(Expr::cmp(column, value(), CmpOp::Eq));
      case 5:
        return Expr::or_({Expr::is_null(column), Expr::cmp(column, value(), CmpOp::Lt)});
      default:
        return Expr::cmp(column, value(), kOps[pick(6)]);
    }
  }

  // A query ordered by one of g, a, s and id, most often with a conjunct on that column.
  Query ordered_query() {
    static constexpr const char* kColumns[] = {"a", "a", "s", "s", "g", "id"};
    const std::string column = kColumns[pick(6)];
    Query q;
    if (chance(40)) q.filter.push_back(leaf());
    if (chance(70)) q.filter.push_back(on(column));
    if (chance(20)) q.filter.push_back(leaf());
    q.order_by.push_back({column, chance(50) ? Order::Asc : Order::Desc});
    if (chance(50)) q.offset = static_cast<uint64_t>(pick(10));
    q.limit = chance(5) ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(pick(9));
    return q;
  }

  Query query() {
    static constexpr const char* kOrderColumns[] = {"g", "g", "a", "s", "n", "id", "m.k"};
    Query q;
    for (int i = pick(3); i > 0; --i) q.filter.push_back(leaf());
    q.order_by.push_back({kOrderColumns[pick(7)], chance(50) ? Order::Asc : Order::Desc});
    if (chance(40)) q.offset = static_cast<uint64_t>(pick(6));
    q.limit = chance(5) ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(pick(8));
    return q;
  }

 private:
  std::mt19937 rng_;
};

// The page of `q` taken from the full stable sort: the query without a limit, paged here.
std::vector<Row> page_of_full_sort(std::vector<Row> sorted, const Query& q) {
  const size_t skip = q.offset >= sorted.size() ? sorted.size() : static_cast<size_t>(q.offset);
  size_t end = sorted.size();
  if (q.limit && *q.limit < end - skip) end = skip + static_cast<size_t>(*q.limit);
  return std::vector<Row>(sorted.begin() + static_cast<std::ptrdiff_t>(skip),
                          sorted.begin() + static_cast<std::ptrdiff_t>(end));
}

// The rows ordered by primary key.
std::vector<Row> by_key(std::vector<Row> rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return total_cmp(&a.pk, &b.pk) < 0; });
  return rows;
}

// The rows of the table the query's filter keeps, read by a scan of every row (no index path),
// in primary-key order.
template <StorageReadTx Tx>
std::vector<Row> matches_of_every_row(Tx& tx, const TableSchema& schema, const Query& q) {
  Result<std::vector<Row>> all = scan_all_in(tx, schema);
  EXPECT_TRUE(all.ok());
  std::vector<Row> kept;
  for (Row& row : *all) {
    if (q.matches(schema, row)) kept.push_back(std::move(row));
  }
  return kept;
}

template <typename Engine>
class QueryOrderTest : public TableTest<Engine> {};
TYPED_TEST_SUITE(QueryOrderTest, TableEngines);

TYPED_TEST(QueryOrderTest, EarlyStopsGiveThePageOfTheFullSort) {
  const TableSchema schema = order_schema();
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Generator gen(static_cast<uint32_t>(seed));
    auto db = this->make_db();
    Status committed = db.write_tx([&](auto& b) -> Status {
      for (int64_t pk = 0; pk < 40; ++pk) {
        if (gen.chance(30)) continue;
        VUQ_TRY(insert_in(b.tx(), schema, gen.row(pk), false));
      }
      return ok_status();
    });
    ASSERT_TRUE(committed.ok()) << committed.error().to_string();
    auto tx = db.storage()->begin_write();
    ASSERT_TRUE(tx.ok());
    // Pending writes on top: the paths must see them as the full sort does.
    for (int i = gen.pick(8); i > 0; --i) {
      const int64_t pk = gen.pick(48);
      if (gen.chance(40)) {
        ASSERT_TRUE(delete_row_in(*tx, schema, PropValue(pk)).ok());
      } else {
        ASSERT_TRUE(insert_in(*tx, schema, gen.row(pk), true).ok());
      }
    }
    for (int qi = 0; qi < kQueriesPerSeed; ++qi) {
      const Query q = gen.query();
      SCOPED_TRACE(::testing::Message() << "query " << qi << " ordered by " << q.order_by[0].column
                                        << (q.order_by[0].order == Order::Desc ? " desc" : "")
                                        << " offset " << q.offset << " limit " << *q.limit);
      Query full = q;
      full.offset = 0;
      full.limit.reset();
      Result<std::vector<Row>> sorted = select_in(*tx, schema, full);
      ASSERT_TRUE(sorted.ok()) << sorted.error().to_string();
      // The full result holds the rows a scan of every row keeps, whatever path found them.
      EXPECT_EQ(by_key(*sorted), matches_of_every_row(*tx, schema, q));
      Result<std::vector<Row>> got = select_in(*tx, schema, q);
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      // The same page as projected values, read in place where the rows stream.
      const std::vector<std::string> paths = {"n", "id", "m.k", "s", "g", "n"};
      std::vector<std::vector<PropValue>> projected;
      for (const Row& row : *got) {
        std::vector<PropValue>& values = projected.emplace_back();
        for (const std::string& path : paths) {
          const PropValue* found = resolve(schema, row, path);
          values.push_back(found != nullptr ? *found : PropValue());
        }
      }
      Result<std::vector<std::vector<PropValue>>> got_values =
          select_values_in(*tx, schema, q, paths);
      ASSERT_TRUE(got_values.ok()) << got_values.error().to_string();
      EXPECT_EQ(*got_values, projected);
      EXPECT_EQ(*got, page_of_full_sort(std::move(*sorted), q));
    }
  }
}

// The page `q` gives, and its projected values, equal those of the full stable sort.
template <StorageReadTx Tx>
void expect_page_of_full_sort(Tx& tx, const TableSchema& schema, const Query& q) {
  SCOPED_TRACE(::testing::Message()
               << "ordered by " << q.order_by[0].column
               << (q.order_by[0].order == Order::Desc ? " desc" : "") << " offset " << q.offset
               << " limit " << *q.limit << " filter terms " << q.filter.size());
  Query full = q;
  full.offset = 0;
  full.limit.reset();
  Result<std::vector<Row>> sorted = select_in(tx, schema, full);
  ASSERT_TRUE(sorted.ok()) << sorted.error().to_string();
  EXPECT_EQ(by_key(*sorted), matches_of_every_row(tx, schema, q));
  Result<std::vector<Row>> got = select_in(tx, schema, q);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  const std::vector<Row> expected = page_of_full_sort(std::move(*sorted), q);
  EXPECT_EQ(*got, expected);
  const std::vector<std::string> paths = {"s", "id", "a"};
  std::vector<std::vector<PropValue>> projected;
  for (const Row& row : expected) {
    std::vector<PropValue>& values = projected.emplace_back();
    for (const std::string& path : paths) {
      const PropValue* found = resolve(schema, row, path);
      values.push_back(found != nullptr ? *found : PropValue());
    }
  }
  Result<std::vector<std::vector<PropValue>>> got_values = select_values_in(tx, schema, q, paths);
  ASSERT_TRUE(got_values.ok()) << got_values.error().to_string();
  EXPECT_EQ(*got_values, projected);
}

// ORDER BY a nullable indexed column walks its index and reads the rows without an entry (Null
// or absent there) by a scan, or by the keys an earlier scan of the same version learnt; ranges,
// BETWEEN, IN and prefixes on the ordered column walk their index path in the sort's order. The
// pages equal the full sort's: with pending writes, then committed, each query run twice so the
// second run reads what the first learnt.
TYPED_TEST(QueryOrderTest, NullableOrderedColumnsGiveThePageOfTheFullSort) {
  const TableSchema schema = order_schema();
  // Each seed's queries run five times over: fewer seeds than the test above.
  for (int seed = 1; seed <= kSeeds / 6; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Generator gen(static_cast<uint32_t>(seed) + 1000);
    auto db = this->make_db();
    Status committed = db.write_tx([&](auto& b) -> Status {
      for (int64_t pk = 0; pk < 50; ++pk) {
        if (gen.chance(20)) continue;
        VUQ_TRY(insert_in(b.tx(), schema, gen.row(pk), false));
      }
      return ok_status();
    });
    ASSERT_TRUE(committed.ok()) << committed.error().to_string();
    std::vector<Query> queries;
    for (int qi = 0; qi < kQueriesPerSeed; ++qi) queries.push_back(gen.ordered_query());
    {
      auto tx = db.storage()->begin_write();
      ASSERT_TRUE(tx.ok());
      for (int i = gen.pick(8); i > 0; --i) {
        const int64_t pk = gen.pick(56);
        if (gen.chance(40)) {
          ASSERT_TRUE(delete_row_in(*tx, schema, PropValue(pk)).ok());
        } else {
          ASSERT_TRUE(insert_in(*tx, schema, gen.row(pk), true).ok());
        }
      }
      for (const Query& q : queries) expect_page_of_full_sort(*tx, schema, q);
      ASSERT_TRUE(std::move(*tx).commit().ok());
    }
    // Each version after the first is read with what the one before taught, brought up to date.
    for (int version = 0; version < 4; ++version) {
      auto read = db.storage()->begin_read();
      ASSERT_TRUE(read.ok());
      for (int run = 0; run < 2; ++run) {
        for (const Query& q : queries) expect_page_of_full_sort(*read, schema, q);
      }
      // A new version: values become Null or absent and the other way round, rows come and go.
      committed = db.write_tx([&](auto& b) -> Status {
        for (int i = 4 + gen.pick(8); i > 0; --i) {
          const int64_t pk = gen.pick(56);
          if (gen.chance(30)) {
            VUQ_TRY(delete_row_in(b.tx(), schema, PropValue(pk)));
          } else {
            VUQ_TRY(insert_in(b.tx(), schema, gen.row(pk), true));
          }
        }
        return ok_status();
      });
      ASSERT_TRUE(committed.ok()) << committed.error().to_string();
    }
  }
}

// Index entries whose row is gone or holds another value are passed over by every index path,
// the early-stopping ones included, as a scan of every row shows.
TYPED_TEST(QueryOrderTest, StaleIndexEntriesAreSkipped) {
  const TableSchema schema = order_schema();
  auto db = this->make_db();
  Status written = db.write_tx([&](auto& b) -> Status {
    for (int64_t pk = 0; pk < 12; ++pk) {
      ColumnMap row{{"id", PropValue(pk)},
                    {"g", PropValue(pk % 3)},
                    {"s", PropValue(pk % 2 == 0 ? "ab" : "b")}};
      if (pk % 4 != 0) row.emplace("a", PropValue(pk));
      VUQ_TRY(insert_in(b.tx(), schema, std::move(row), false));
    }
    // Stale entries: a value the row does not hold, a row that is gone, a Null or absent value.
    const std::vector<std::tuple<std::string, PropValue, int64_t>> stale = {
        {"g", PropValue(int64_t{7}), 1}, {"g", PropValue(int64_t{1}), 100},
        {"g", PropValue(int64_t{2}), 3}, {"s", PropValue("abc"), 2},
        {"s", PropValue("b"), 4},        {"a", PropValue(int64_t{3}), 4},
        {"a", PropValue(int64_t{5}), 8}};
    for (const auto& [column, value, pk] : stale) {
      VUQ_ASSIGN_OR_RETURN(std::string entry, index_key(value, PropValue(pk)));
      b.tx().put(index_table(schema, column), std::move(entry), std::string());
    }
    return ok_status();
  });
  ASSERT_TRUE(written.ok()) << written.error().to_string();
  auto tx = db.storage()->begin_read();
  ASSERT_TRUE(tx.ok());
  std::vector<Query> queries;
  auto add = [&](Expr e, std::optional<OrderBy> order = std::nullopt,
                 std::optional<uint64_t> limit = std::nullopt) {
    Query q;
    q.filter.push_back(std::move(e));
    if (order) q.order_by.push_back(*order);
    q.limit = limit;
    queries.push_back(std::move(q));
  };
  for (int64_t g : {1, 2, 7}) add(Expr::cmp("g", PropValue(g), CmpOp::Eq));
  add(Expr::in("g", {PropValue(int64_t{7}), PropValue(int64_t{2})}));
  add(Expr::cmp("g", PropValue(int64_t{0}), CmpOp::Ge), OrderBy{"g", Order::Desc}, 6);
  add(Expr::cmp("g", PropValue(int64_t{0}), CmpOp::Ge), OrderBy{"g", Order::Asc}, 100);
  add(Expr::starts_with("s", "ab"));
  add(Expr::cmp("s", PropValue("b"), CmpOp::Eq), OrderBy{"s", Order::Asc}, 3);
  add(Expr::cmp("a", PropValue(int64_t{2}), CmpOp::Gt));
  add(Expr::in("a", {PropValue(int64_t{3}), PropValue(int64_t{5})}));
  for (size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "query " << i);
    Query all = queries[i];
    all.limit.reset();
    Result<std::vector<Row>> full = select_in(*tx, schema, all);
    ASSERT_TRUE(full.ok()) << full.error().to_string();
    EXPECT_EQ(by_key(*full), matches_of_every_row(*tx, schema, queries[i]));
    Result<std::vector<Row>> page = select_in(*tx, schema, queries[i]);
    ASSERT_TRUE(page.ok()) << page.error().to_string();
    Result<std::vector<Row>> sorted = select_in(*tx, schema, all);
    EXPECT_EQ(*page, page_of_full_sort(std::move(*sorted), queries[i]));
    Result<uint64_t> counted = count_in(*tx, schema, queries[i]);
    ASSERT_TRUE(counted.ok());
    EXPECT_EQ(*counted, full->size());
  }
}

TYPED_TEST(QueryOrderTest, OrderByAnIndexedColumnAndIndexLookupsReadAFewRowsPastTheLimit) {
  const TableSchema schema = order_schema();
  auto db = this->make_db();
  constexpr int64_t kRows = 2'000;
  Status committed = db.write_tx([&](auto& b) -> Status {
    for (int64_t pk = 0; pk < kRows; ++pk) {
      // g descends as the key rises, with ten rows per value.
      ColumnMap values{{"id", PropValue(pk)}, {"g", PropValue((kRows - pk) / 10)}};
      VUQ_TRY(insert_in(b.tx(), schema, values, false));
    }
    return ok_status();
  });
  ASSERT_TRUE(committed.ok()) << committed.error().to_string();
  constexpr uint64_t kLimit = 5;
  constexpr uint64_t kFew = 3;
  struct Case {
    const char* name;
    Query query;
    std::vector<int64_t> expected_pks;
  };
  Query by_g;
  by_g.order_by.push_back({"g", Order::Asc});
  by_g.limit = kLimit;
  Query by_g_after_offset = by_g;
  by_g_after_offset.offset = 7;
  Query g_equal;
  g_equal.filter.push_back(Expr::cmp("g", PropValue(int64_t{100}), CmpOp::Eq));
  g_equal.limit = kLimit;
  Query g_range;
  g_range.filter.push_back(Expr::cmp("g", PropValue(int64_t{100}), CmpOp::Ge));
  g_range.limit = kLimit;
  Query g_in_desc;
  g_in_desc.filter.push_back(
      Expr::in("g", {PropValue(int64_t{5}), PropValue(int64_t{150}), PropValue(int64_t{60})}));
  g_in_desc.order_by.push_back({"g", Order::Desc});
  g_in_desc.limit = kLimit;
  Query by_g_desc = by_g;
  by_g_desc.order_by[0].order = Order::Desc;
  Query by_g_desc_after_offset = by_g_desc;
  by_g_desc_after_offset.offset = 7;
  Query g_range_desc = by_g_desc;
  g_range_desc.filter.push_back(Expr::cmp("g", PropValue(int64_t{150}), CmpOp::Le));
  Query by_id_desc;
  by_id_desc.order_by.push_back({"id", Order::Desc});
  by_id_desc.limit = kLimit;
  Query id_range_desc = by_id_desc;
  id_range_desc.filter.push_back(Expr::cmp("id", PropValue(int64_t{100}), CmpOp::Lt));
  const Case cases[] = {
      // g = 0 holds only pk 1991..1999 (nine rows), g = 1 pk 1981..1990.
      {"order by g", by_g, {1991, 1992, 1993, 1994, 1995}},
      {"order by g after an offset", by_g_after_offset, {1998, 1999, 1981, 1982, 1983}},
      {"index equality", g_equal, {991, 992, 993, 994, 995}},
      {"index range", g_range, {991, 992, 993, 994, 995}},
      {"index values in descending order", g_in_desc, {491, 492, 493, 494, 495}},
      // g = 200 holds only pk 0, g = 199 pk 1..10: equal values keep ascending keys.
      {"order by g descending", by_g_desc, {0, 1, 2, 3, 4}},
      {"order by g descending after an offset", by_g_desc_after_offset, {7, 8, 9, 10, 11}},
      {"index range descending", g_range_desc, {491, 492, 493, 494, 495}},
      {"order by the key descending", by_id_desc, {1999, 1998, 1997, 1996, 1995}},
      {"key range descending", id_range_desc, {99, 98, 97, 96, 95}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = db.storage()->begin_read();
    ASSERT_TRUE(read.ok());
    CountingTx counting(std::move(read).value());
    Result<std::vector<Row>> got = select_in(counting, schema, c.query);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    std::vector<int64_t> pks;
    for (const Row& row : *got) pks.push_back(*row.pk.as_int());
    EXPECT_EQ(pks, c.expected_pks);
    const uint64_t wanted = c.query.offset + kLimit;
    EXPECT_LE(counting.reads(schema.tree_name()), wanted + kFew);
    EXPECT_LE(counting.reads(index_table(schema, "g")), wanted + kFew);
  }
}

// ORDER BY a nullable indexed column (a tenth of its rows Null or absent), ascending and
// descending, and a range on it ordered by it, read a few rows past OFFSET + LIMIT. Ascending,
// the rows without a value come first: the first run finds them by a scan in key order, a later
// run of the same version reads the keys the scan learnt.
TYPED_TEST(QueryOrderTest, OrderByANullableIndexedColumnReadsAFewRowsPastTheLimit) {
  const TableSchema schema = order_schema();
  auto db = this->make_db();
  constexpr int64_t kRows = 2'000;
  Status committed = db.write_tx([&](auto& b) -> Status {
    for (int64_t pk = 0; pk < kRows; ++pk) {
      // a descends as the key rises, ten rows per value; pk % 20 == 3 Null, == 13 absent.
      ColumnMap values{{"id", PropValue(pk)},
                       {"g", PropValue(pk)},
                       {"s", PropValue(fmt::format("{}{:05}", pk % 2 == 0 ? "ab" : "b", pk))}};
      if (pk % 20 == 3) {
        values.emplace("a", PropValue());
      } else if (pk % 20 != 13) {
        values.emplace("a", PropValue((kRows - pk) / 10));
      }
      VUQ_TRY(insert_in(b.tx(), schema, values, false));
    }
    return ok_status();
  });
  ASSERT_TRUE(committed.ok()) << committed.error().to_string();
  constexpr uint64_t kFew = 3;
  struct Case {
    const char* name;
    std::vector<Expr> filter;
    Order order;
    uint64_t offset;
    uint64_t limit;
  };
  auto a_cmp = [](int64_t v, CmpOp op) { return Expr::cmp("a", PropValue(v), op); };
  std::vector<Case> cases;
  cases.push_back({"order by a", {}, Order::Asc, 0, 10});
  cases.push_back({"order by a after an offset", {}, Order::Asc, 7, 5});
  cases.push_back({"order by a limit 0", {}, Order::Asc, 3, 0});
  cases.push_back({"order by a descending", {}, Order::Desc, 0, 10});
  cases.push_back({"order by a descending after an offset", {}, Order::Desc, 7, 5});
  cases.push_back({"a > 100 order by a", {}, Order::Asc, 0, 10});
  cases.back().filter.push_back(a_cmp(100, CmpOp::Gt));
  cases.push_back({"a > 100 order by a descending", {}, Order::Desc, 2, 10});
  cases.back().filter.push_back(a_cmp(100, CmpOp::Gt));
  cases.push_back({"a between order by a descending", {}, Order::Desc, 0, 10});
  cases.back().filter.push_back(a_cmp(50, CmpOp::Ge));
  cases.back().filter.push_back(a_cmp(150, CmpOp::Le));
  cases.push_back({"a <> 7 order by a", {}, Order::Asc, 0, 10});
  cases.back().filter.push_back(Expr::not_(a_cmp(7, CmpOp::Eq)));
  cases.back().filter.push_back(Expr::is_not_null("a"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query q;
    for (const Expr& e : c.filter) q.filter.push_back(e);
    q.order_by.push_back({"a", c.order});
    q.offset = c.offset;
    q.limit = c.limit;
    Query full = q;
    full.offset = 0;
    full.limit.reset();
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(::testing::Message() << "run " << run);
      auto read = db.storage()->begin_read();
      ASSERT_TRUE(read.ok());
      Result<std::vector<Row>> sorted = select_in(*read, schema, full);
      ASSERT_TRUE(sorted.ok()) << sorted.error().to_string();
      CountingTx counting(std::move(read).value());
      Result<std::vector<Row>> got = select_in(counting, schema, q);
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_EQ(*got, page_of_full_sort(std::move(*sorted), q));
      const uint64_t wanted = c.offset + c.limit;
      // The first ascending run scans for the rows without a value: one in ten.
      const bool scans = run == 0 && c.order == Order::Asc && c.filter.empty();
      EXPECT_LE(counting.reads(schema.tree_name()), (scans ? 10 * wanted : wanted) + kFew);
      EXPECT_LE(counting.reads(index_table(schema, "a")), wanted + kFew);
    }
  }
  // s has a value in every row: the first ascending run scans the table to learn that no row
  // lacks one, a later run of the same version reads no row for it.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(::testing::Message() << "order by s, run " << run);
    Query q;
    q.order_by.push_back({"s", Order::Asc});
    q.limit = 5;
    auto read = db.storage()->begin_read();
    ASSERT_TRUE(read.ok());
    CountingTx counting(std::move(read).value());
    Result<std::vector<Row>> got = select_in(counting, schema, q);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    ASSERT_EQ(got->size(), 5u);
    EXPECT_EQ(got->front().pk, PropValue(int64_t{0}));
    EXPECT_LE(counting.reads(schema.tree_name()), (run == 0 ? kRows + 5 : 5) + kFew);
    EXPECT_LE(counting.reads(index_table(schema, "s")), 5 + kFew);
  }
  // Key lookups and a prefix in the sort's order.
  std::vector<std::pair<const char*, Query>> more;
  {
    Query q;
    q.filter.push_back(Expr::in("id", {PropValue(int64_t{5}), PropValue(int64_t{1500}),
                                       PropValue(int64_t{40}), PropValue(int64_t{900})}));
    q.order_by.push_back({"id", Order::Desc});
    q.limit = 2;
    more.emplace_back("key lookups descending", q);
    q.order_by[0].order = Order::Asc;
    q.offset = 1;
    more.emplace_back("key lookups after an offset", q);
    Query p;
    p.filter.push_back(Expr::starts_with("s", "ab"));
    p.order_by.push_back({"s", Order::Desc});
    p.limit = 3;
    more.emplace_back("prefix descending", p);
  }
  for (const auto& [name, q] : more) {
    SCOPED_TRACE(name);
    auto read = db.storage()->begin_read();
    ASSERT_TRUE(read.ok());
    Query full = q;
    full.offset = 0;
    full.limit.reset();
    Result<std::vector<Row>> sorted = select_in(*read, schema, full);
    ASSERT_TRUE(sorted.ok()) << sorted.error().to_string();
    CountingTx counting(std::move(read).value());
    Result<std::vector<Row>> got = select_in(counting, schema, q);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(*got, page_of_full_sort(std::move(*sorted), q));
    EXPECT_EQ(counting.reads(schema.tree_name()), q.offset + *q.limit);
    EXPECT_LE(counting.reads(index_table(schema, "s")), q.offset + *q.limit + kFew);
  }
}

// After a commit, the rows without a value are known again from the rows the commit wrote:
// the first ascending run of a new version reads those and the page, not the whole table.
TYPED_TEST(QueryOrderTest, AfterACommitAnAscendingOrderReadsOnlyTheRowsItWrote) {
  const TableSchema schema = order_schema();
  auto db = this->make_db();
  constexpr int64_t kRows = 2'000;
  auto row = [](int64_t pk, std::optional<int64_t> a, bool with_s) {
    ColumnMap values{{"id", PropValue(pk)}, {"g", PropValue(pk)}};
    values.emplace("a", a ? PropValue(*a) : PropValue());
    if (with_s) values.emplace("s", PropValue(fmt::format("s{:05}", pk)));
    return values;
  };
  Status committed = db.write_tx([&](auto& b) -> Status {
    for (int64_t pk = 0; pk < kRows; ++pk) {
      // a: Null in four rows; s: a value in every row. The first scan reads the whole table.
      const std::optional<int64_t> a =
          pk % 500 == 7 ? std::nullopt : std::optional<int64_t>(pk % 300);
      VUQ_TRY(insert_in(b.tx(), schema, row(pk, a, true), false));
    }
    return ok_status();
  });
  ASSERT_TRUE(committed.ok()) << committed.error().to_string();
  std::vector<Query> queries;
  for (const char* column : {"a", "s"}) {
    for (uint64_t offset : {0, 4}) {
      Query q;
      q.order_by.push_back({column, Order::Asc});
      q.offset = offset;
      q.limit = 5;
      queries.push_back(q);
    }
  }
  // Checks each query against the full sort; `written` rows were written since the last check.
  auto check = [&](const char* step, std::optional<uint64_t> written) {
    SCOPED_TRACE(step);
    for (const Query& q : queries) {
      SCOPED_TRACE(::testing::Message() << "order by " << q.order_by[0].column << " offset "
                                        << q.offset);
      auto read = db.storage()->begin_read();
      ASSERT_TRUE(read.ok());
      Query full = q;
      full.offset = 0;
      full.limit.reset();
      Result<std::vector<Row>> sorted = select_in(*read, schema, full);
      ASSERT_TRUE(sorted.ok()) << sorted.error().to_string();
      CountingTx counting(std::move(read).value());
      Result<std::vector<Row>> got = select_in(counting, schema, q);
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_EQ(*got, page_of_full_sort(std::move(*sorted), q));
      if (written) {
        EXPECT_LE(counting.reads(schema.tree_name()), q.offset + *q.limit + *written + 3);
      }
    }
  };
  check("learnt", std::nullopt);
  auto commit = [&](auto writes) {
    Status done = db.write_tx([&](auto& b) -> Status { return writes(b.tx()); });
    ASSERT_TRUE(done.ok()) << done.error().to_string();
  };
  commit([&](auto& tx) -> Status {  // a new row without a, one without s
    VUQ_TRY(insert_in(tx, schema, row(kRows, std::nullopt, true), false));
    VUQ_TRY(insert_in(tx, schema, row(kRows + 1, 5, false), false));
    return ok_status();
  });
  check("rows without a value added", 2);
  commit([&](auto& tx) -> Status {  // the first row without a gains one; row 0 loses s
    VUQ_TRY(insert_in(tx, schema, row(7, 1, true), true));
    VUQ_TRY(insert_in(tx, schema, row(0, 0, false), true));
    return ok_status();
  });
  check("values gained and lost", 2);
  commit([&](auto& tx) -> Status {
    VUQ_TRY(delete_row_in(tx, schema, PropValue(int64_t{507})));
    return ok_status();
  });
  commit([&](auto& tx) -> Status {  // two commits between reads
    VUQ_TRY(insert_in(tx, schema, row(3, std::nullopt, false), true));
    VUQ_TRY(insert_in(tx, schema, row(kRows + 2, std::nullopt, true), false));
    return ok_status();
  });
  check("two commits, a row deleted", 3);
  commit([&](auto& tx) -> Status {  // more rows than the engine names: a scan again
    for (int64_t pk = 0; pk < kRows; pk += 1) {
      VUQ_TRY(insert_in(tx, schema, row(pk, pk % 3 == 0 ? std::nullopt : std::optional(pk), true),
                        true));
    }
    return ok_status();
  });
  check("most rows rewritten", std::nullopt);
  commit([&](auto& tx) -> Status {
    VUQ_TRY(delete_row_in(tx, schema, PropValue(int64_t{0})));
    return ok_status();
  });
  check("after a scan again", 1);
}

// An index count found live at one version is known live at the next from what the commit wrote:
// it reads those rows, not the range's. Writes that leave an entry stale (made here by writing
// the trees directly, as the row writer never does) send it back to the rows.
TYPED_TEST(QueryOrderTest, IndexCountsAfterACommitReadOnlyWhatItWrote) {
  const TableSchema schema = order_schema();
  constexpr int64_t kRows = 2'000;
  auto row = [](int64_t pk, std::optional<int64_t> a) {
    ColumnMap values{{"id", PropValue(pk)}, {"g", PropValue(pk)}};
    if (a) values.emplace("a", PropValue(*a));
    return values;
  };
  using Db = decltype(this->make_db());
  using Batch = DbWriteBatch<typename Db::WriteTx>;
  auto filled = [&]() {
    Db db = this->make_db();
    Status committed = db.write_tx([&](Batch& b) -> Status {
      for (int64_t pk = 0; pk < kRows; ++pk) {
        const std::optional<int64_t> a =
            pk % 10 == 3 ? std::nullopt : std::optional<int64_t>(pk % 500);
        VUQ_TRY(insert_in(b.tx(), schema, row(pk, a), false));
      }
      return ok_status();
    });
    EXPECT_TRUE(committed.ok()) << committed.error().to_string();
    return db;
  };
  Query q;  // a < 100: about a fifth of the rows
  q.filter.push_back(Expr::cmp("a", PropValue(int64_t{100}), CmpOp::Lt));
  // Counts through the counting wrapper, checked against a count of every row; gives the rows
  // the count read.
  auto count = [&](Db& db) -> uint64_t {
    auto read = db.storage()->begin_read();
    EXPECT_TRUE(read.ok());
    const size_t expected = matches_of_every_row(*read, schema, q).size();
    CountingTx counting(std::move(read).value());
    Result<uint64_t> counted = count_in(counting, schema, q);
    EXPECT_TRUE(counted.ok());
    EXPECT_EQ(counted.ok() ? *counted : 0, expected);
    return counting.reads(schema.tree_name());
  };
  auto commit = [&](Db& db, const std::function<Status(Batch&)>& writes) {
    Status done = db.write_tx(writes);
    ASSERT_TRUE(done.ok()) << done.error().to_string();
  };
  auto touch_n = [&](int64_t pk) {
    return [&schema, pk](Batch& b) -> Status {
      VUQ_TRY(update_row_in(b.tx(), schema, PropValue(pk), [](ColumnMap& values) {
        values.insert_or_assign("n", PropValue(int64_t{1}));
      }));
      return ok_status();
    };
  };

  Db db = filled();
  EXPECT_GT(count(db), 300u);  // the first count reads the rows
  EXPECT_EQ(count(db), 0u);
  commit(db, [&](Batch& b) -> Status {  // into the range, out of it, gone, new, moved within
    VUQ_TRY(insert_in(b.tx(), schema, row(kRows, 5), false));
    VUQ_TRY(insert_in(b.tx(), schema, row(4, 50), true));
    VUQ_TRY(insert_in(b.tx(), schema, row(5, 450), true));
    VUQ_TRY(delete_row_in(b.tx(), schema, PropValue(int64_t{6})));
    VUQ_TRY(insert_in(b.tx(), schema, row(7, 8), true));
    return ok_status();
  });
  EXPECT_LE(count(db), 5u);
  commit(db, touch_n(8));  // another column, over two commits
  commit(db, touch_n(9));
  EXPECT_LE(count(db), 2u);
  commit(db, [&](Batch& b) -> Status {  // rows without a value: written, new and gone
    VUQ_TRY(touch_n(13)(b));
    VUQ_TRY(insert_in(b.tx(), schema, row(kRows + 1, std::nullopt), false));
    VUQ_TRY(delete_row_in(b.tx(), schema, PropValue(int64_t{23})));
    return ok_status();
  });
  EXPECT_LE(count(db), 3u);
  EXPECT_EQ(count(db), 0u);

  // Each on a range found live just before.
  auto put_row = [&](int64_t pk, std::optional<int64_t> a) {
    return [&, pk, a](Batch& b) -> Status {
      VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(PropValue(pk)));
      ColumnMap values = row(pk, a);
      values.erase("id");
      VUQ_ASSIGN_OR_RETURN(std::string record, encode_row(values));
      b.tx().put(schema.tree_name(), std::move(key), std::move(record));
      return ok_status();
    };
  };
  const std::vector<std::pair<const char*, std::function<Status(Batch&)>>> stale = {
      {"a row's value changed without its entry", put_row(10, 450)},
      {"a row's value removed without its entry", put_row(11, std::nullopt)},
      {"a row gone without its entry",
       [&](Batch& b) -> Status {
         VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(PropValue(int64_t{12})));
         b.tx().del(schema.tree_name(), std::move(key));
         return ok_status();
       }},
      {"an entry for a value its row does not hold",
       [&](Batch& b) -> Status {
         VUQ_ASSIGN_OR_RETURN(std::string entry,
                              index_key(PropValue(int64_t{1}), PropValue(int64_t{14})));
         b.tx().put(index_table(schema, "a"), std::move(entry), std::string());
         return ok_status();
       }},
  };
  for (const auto& [name, write] : stale) {
    SCOPED_TRACE(name);
    Db fresh = filled();
    count(fresh);
    EXPECT_EQ(count(fresh), 0u);
    commit(fresh, write);
    EXPECT_GT(count(fresh), 300u);  // read again, and its check holds
  }
}

// The keys of `rows`, in order, as text.
std::vector<std::string> keys_of(const std::vector<Row>& rows) {
  std::vector<std::string> keys;
  for (const Row& row : rows) keys.push_back(row.pk.debug());
  return keys;
}

// Rows at the greatest and least keys of their kind, three of them without a value in the
// ordered column: every page of an ORDER BY on that column, each read after the one before on
// the same version (so that it resumes what an earlier page learnt of the rows without a value,
// which may end on the greatest key), is the page of the full sort, so paging one row at a time
// gives each row once. Counts of ranges that end at the greatest or least value agree with the
// rows.
TYPED_TEST(QueryOrderTest, PagesHoldEachRowOnceAtTheGreatestAndLeastKeys) {
  constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();
  auto uuid = [](uint8_t fill, uint8_t last) {
    Uuid u;
    u.bytes.fill(fill);
    u.bytes.back() = last;
    return PropValue(u);
  };
  struct Case {
    const char* name;
    ColumnKind kind;
    // The keys in ascending order: the least, four between, the greatest.
    std::vector<PropValue> keys;
  };
  const Case cases[] = {
      {"Int keys",
       ColumnKind::Int,
       {PropValue(kMinInt), PropValue(int64_t{1}), PropValue(int64_t{3}), PropValue(int64_t{5}),
        PropValue(int64_t{7}), PropValue(kMaxInt)}},
      {"Uuid keys",
       ColumnKind::Uuid,
       {uuid(0x00, 0x00), uuid(0x00, 0x01), uuid(0x7F, 0x03), uuid(0x80, 0x05), uuid(0xFF, 0x07),
        uuid(0xFF, 0xFF)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TableSchema schema =
        testing_tables::build(TableSchemaBuilder("e", "id")
                                  .column(testing_tables::col("id", c.kind, false))
                                  .column(testing_tables::col("a", ColumnKind::Int))
                                  .index("a"));
    auto db = this->make_db();
    // The least and greatest keys hold Null in a, the one after the least has none; the others
    // hold the least value, an ordinary one and the greatest.
    const std::vector<std::optional<PropValue>> a_values = {
        PropValue(),           std::nullopt,       PropValue(kMinInt),
        PropValue(int64_t{7}), PropValue(kMaxInt), PropValue()};
    Status committed = db.write_tx([&](auto& b) -> Status {
      for (size_t i = 0; i < c.keys.size(); ++i) {
        ColumnMap values{{"id", c.keys[i]}};
        if (a_values[i]) values.emplace("a", *a_values[i]);
        VUQ_TRY(insert_in(b.tx(), schema, values, false));
      }
      return ok_status();
    });
    ASSERT_TRUE(committed.ok()) << committed.error().to_string();
    const int64_t rows = static_cast<int64_t>(c.keys.size());
    for (const char* column : {"a", "id"}) {
      for (const Order order : {Order::Asc, Order::Desc}) {
        SCOPED_TRACE(::testing::Message()
                     << "ORDER BY " << column << (order == Order::Asc ? " ASC" : " DESC"));
        Query full;
        full.order_by.push_back({column, order});
        std::vector<Row> sorted;
        {
          auto read = db.storage()->begin_read();
          ASSERT_TRUE(read.ok());
          Result<std::vector<Row>> all = select_in(*read, schema, full);
          ASSERT_TRUE(all.ok()) << all.error().to_string();
          sorted = std::move(all).value();
        }
        ASSERT_EQ(sorted.size(), c.keys.size());
        std::vector<std::string> one_by_one;
        for (int64_t offset = 0; offset <= rows; ++offset) {
          for (int64_t limit = 0; limit <= rows + 1; ++limit) {
            SCOPED_TRACE(::testing::Message() << "LIMIT " << limit << " OFFSET " << offset);
            Query q = full;
            q.offset = static_cast<uint64_t>(offset);
            q.limit = static_cast<uint64_t>(limit);
            auto read = db.storage()->begin_read();
            ASSERT_TRUE(read.ok());
            Result<std::vector<Row>> got = select_in(*read, schema, q);
            ASSERT_TRUE(got.ok()) << got.error().to_string();
            EXPECT_EQ(keys_of(*got), keys_of(page_of_full_sort(sorted, q)));
            if (limit == 1 && !got->empty()) one_by_one.push_back(got->front().pk.debug());
          }
        }
        EXPECT_EQ(one_by_one, keys_of(sorted));
      }
    }
    // Ranges on either side of the greatest and least values, of the key and of a.
    std::vector<std::pair<std::string, Expr>> counts;
    for (const char* column : {"id", "a"}) {
      const bool on_key = std::string_view(column) == "id";
      const PropValue greatest = on_key ? c.keys.back() : PropValue(kMaxInt);
      const PropValue least = on_key ? c.keys.front() : PropValue(kMinInt);
      for (const CmpOp op : {CmpOp::Gt, CmpOp::Ge, CmpOp::Lt, CmpOp::Le}) {
        for (const PropValue& edge : {greatest, least}) {
          counts.emplace_back(fmt::format("{} {} {}", column, static_cast<int>(op), edge.debug()),
                              Expr::cmp(column, edge, op));
        }
      }
    }
    for (const auto& [name, filter] : counts) {
      SCOPED_TRACE(name);
      Query q;
      q.filter.push_back(filter);
      for (int round = 0; round < 2; ++round) {
        auto read = db.storage()->begin_read();
        ASSERT_TRUE(read.ok());
        const size_t expected = matches_of_every_row(*read, schema, q).size();
        Result<uint64_t> counted = count_in(*read, schema, q);
        ASSERT_TRUE(counted.ok()) << counted.error().to_string();
        EXPECT_EQ(*counted, expected);
      }
    }
  }
}

}  // namespace
}  // namespace vuqra
