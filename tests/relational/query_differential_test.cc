// select_in, count_in and delete_in against a brute-force reference: random tables (with pending
// writes of an open write transaction on top) and random filters, orders, offsets and limits.
// The reference filters every row of a model of the table and sorts it stably.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/relational/db/write.h"
#include "core/relational/query/modify.h"
#include "core/relational/query/select.h"
#include "core/relational/schema/schema_builder.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using testing_tables::TableEngines;
using testing_tables::TableTest;
using Model = std::map<int64_t, Row>;  // by primary key, the order of a full scan

constexpr int kSeeds = 150;
constexpr int kQueriesPerSeed = 25;

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  PropValue small_int() { return PropValue(int64_t{pick(18) - 3}); }
  PropValue text() {
    static constexpr const char* kTexts[] = {"", "a", "ab", "abc", "b", "ba", "c"};
    return PropValue(kTexts[pick(7)]);
  }
  // Any operand a filter may hold: mostly of the columns' kinds, sometimes not.
  PropValue operand() {
    switch (pick(10)) {
      case 0:
        return PropValue();
      case 1:
        return PropValue(static_cast<double>(pick(18) - 3) + (chance(50) ? 0.0 : 0.5));
      case 2:
        return PropValue(chance(50));
      case 3:
      case 4:
        return text();
      default:
        return small_int();
    }
  }

  ColumnMap row(int64_t pk) {
    ColumnMap values{{"id", PropValue(pk)}};
    if (!chance(15)) values.emplace("a", chance(10) ? PropValue() : small_int());
    if (!chance(15)) values.emplace("s", chance(10) ? PropValue() : text());
    if (!chance(30)) values.emplace("n", chance(20) ? PropValue() : small_int());
    if (chance(60)) {
      PropValue::Map m;
      if (!chance(20)) m.emplace("k", chance(50) ? small_int() : text());
      values.emplace("m", PropValue(std::move(m)));
    }
    return values;
  }

  std::string column() {
    static constexpr const char* kColumns[] = {"id", "a", "s", "n", "m.k", "m"};
    return kColumns[pick(6)];
  }

  // A comparison or IN list that a planner rule can use: a key column and values of its kind.
  Expr key_leaf() {
    const bool on_s = chance(30);
    std::string col = on_s ? "s" : (chance(50) ? "id" : "a");
    auto value = [&] { return on_s ? text() : small_int(); };
    if (chance(25)) {
      std::vector<PropValue> values;
      for (int i = pick(4); i > 0; --i) values.push_back(value());
      return Expr::in(col, std::move(values));
    }
    static constexpr CmpOp kOps[] = {CmpOp::Eq, CmpOp::Lt, CmpOp::Le, CmpOp::Gt, CmpOp::Ge};
    return Expr::cmp(col, value(), kOps[pick(5)]);
  }

  Expr leaf() {
    if (chance(40)) return key_leaf();
    std::string col = column();
    switch (pick(9)) {
      case 0: {
        std::vector<PropValue> values;
        for (int i = pick(4); i > 0; --i) values.push_back(col == "s" ? text() : operand());
        return Expr::in(col, std::move(values));
      }
      case 1:
        return chance(50) ? Expr::is_null(col) : Expr::is_not_null(col);
      case 2:
        return Expr::starts_with(chance(70) ? "s" : col, *text().as_str());
      case 3:
        return Expr::contains(col, operand());
      case 4:
        return Expr::like(col, chance(50) ? "a%" : "_", chance(50));
      default:
        return Expr::cmp(col, col == "s" && chance(60) ? text() : operand(),
                         static_cast<CmpOp>(pick(6)));
    }
  }

  Expr expr(int depth) {
    if (depth == 0 || chance(60)) return leaf();
    switch (pick(3)) {
      case 0:
        return Expr::not_(expr(depth - 1));
      default: {
        std::vector<Expr> children;
        for (int i = pick(4); i > 0; --i) children.push_back(expr(depth - 1));
        return pick(2) == 0 ? Expr::and_(std::move(children)) : Expr::or_(std::move(children));
      }
    }
  }

  Query query() {
    Query q;
    for (int i = pick(4); i > 0; --i) q.filter.push_back(expr(2));
    // Orders end on the primary key, so the reference order is total; queries without an order
    // are compared as sets and their paging checked against their own unpaged result.
    const int order_kind = pick(10);
    if (order_kind < 3) {
      q.order_by.push_back({"id", Order::Asc});  // the order a range or full scan streams in
    } else if (order_kind < 7) {
      for (int i = pick(3); i > 0; --i) {
        q.order_by.push_back({column(), chance(50) ? Order::Asc : Order::Desc});
      }
      q.order_by.push_back({"id", chance(70) ? Order::Asc : Order::Desc});
    }
    if (chance(50)) q.offset = chance(90) ? static_cast<uint64_t>(pick(12)) : ~uint64_t{0};
    if (chance(60)) {
      q.limit = chance(90) ? static_cast<uint64_t>(pick(12)) : std::numeric_limits<uint64_t>::max();
    }
    if (chance(20)) q.columns = std::vector<std::string>{"a", "m"};
    return q;
  }

 private:
  std::mt19937 rng_;
};

// Reference select: filter every row of the model, stable sort, page, project.
std::vector<Row> reference(const TableSchema& schema, const Model& model, const Query& q) {
  std::vector<Row> rows;
  for (const auto& [pk, row] : model) {
    if (q.matches(schema, row)) rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
    for (const OrderBy& o : q.order_by) {
      auto c = total_cmp(resolve(schema, x, o.column), resolve(schema, y, o.column));
      if (o.order == Order::Desc) c = 0 <=> c;
      if (c != 0) return c < 0;
    }
    return false;
  });
  const size_t skip = q.offset >= rows.size() ? rows.size() : static_cast<size_t>(q.offset);
  size_t end = rows.size();
  if (q.limit && *q.limit < end - skip) end = skip + static_cast<size_t>(*q.limit);
  std::vector<Row> page(rows.begin() + static_cast<std::ptrdiff_t>(skip),
                        rows.begin() + static_cast<std::ptrdiff_t>(end));
  if (q.columns) {
    for (Row& r : page) {
      erase_if(r.values, [&](const auto& e) {
        return std::find(q.columns->begin(), q.columns->end(), e.first) == q.columns->end();
      });
    }
  }
  return page;
}

std::vector<Row> by_pk(std::vector<Row> rows) {
  std::sort(rows.begin(), rows.end(),
            [](const Row& x, const Row& y) { return *x.pk.as_int() < *y.pk.as_int(); });
  return rows;
}

Row to_row(ColumnMap values) {
  Row row{values.at("id"), std::move(values)};
  row.values.erase("id");
  return row;
}

template <typename Engine>
class QueryDifferentialTest : public TableTest<Engine> {};
TYPED_TEST_SUITE(QueryDifferentialTest, TableEngines);

TYPED_TEST(QueryDifferentialTest, SelectCountAndDeleteMatchTheReference) {
  auto built = TableSchemaBuilder("d", "id")
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"a", ColumnKind::Int, true, false, {}})
                   .column({"s", ColumnKind::Str, true, false, {}})
                   .column({"n", ColumnKind::Int, true, false, {}})
                   .column({"m", ColumnKind::Map, true, false, {}})
                   .index("s")
                   .index("a")
                   .build();
  ASSERT_TRUE(built.ok());
  const TableSchema& schema = *built;

  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Generator gen(static_cast<uint32_t>(seed));
    auto db = this->make_db();
    Model model;
    // Committed rows, then an open write transaction with inserts, updates and deletes on top.
    Status committed = db.write_tx([&](auto& b) -> Status {
      for (int i = gen.pick(25); i > 0; --i) {
        int64_t pk = gen.pick(40) - 8;
        if (model.contains(pk)) continue;
        ColumnMap values = gen.row(pk);
        VUQ_TRY(insert_in(b.tx(), schema, values, false));
        model.emplace(pk, to_row(std::move(values)));
      }
      return ok_status();
    });
    ASSERT_TRUE(committed.ok()) << committed.error().to_string();
    {
      auto tx = db.storage()->begin_write();
      ASSERT_TRUE(tx.ok());
      for (int i = gen.pick(8); i > 0; --i) {
        int64_t pk = gen.pick(40) - 8;
        if (gen.chance(40)) {
          ASSERT_TRUE(delete_row_in(*tx, schema, PropValue(pk)).ok());
          model.erase(pk);
        } else {
          ColumnMap values = gen.row(pk);
          ASSERT_TRUE(insert_in(*tx, schema, values, true).ok());
          model.insert_or_assign(pk, to_row(std::move(values)));
        }
      }

      for (int qi = 0; qi < kQueriesPerSeed; ++qi) {
        const Query q = gen.query();
        SCOPED_TRACE(::testing::Message() << "query " << qi);
        Result<std::vector<Row>> got = select_in(*tx, schema, q);
        ASSERT_TRUE(got.ok()) << got.error().to_string();
        std::vector<Row> expected = reference(schema, model, q);
        if (!q.order_by.empty()) {
          EXPECT_EQ(*got, expected);
        } else {
          // Unordered rows come in access-path order: the same set as the reference, and every page
          // is the same slice of the unpaged result.
          Query unpaged = q;
          unpaged.offset = 0;
          unpaged.limit.reset();
          Result<std::vector<Row>> all = select_in(*tx, schema, unpaged);
          ASSERT_TRUE(all.ok());
          EXPECT_EQ(by_pk(*all), reference(schema, model, unpaged));
          std::vector<Row> slice;
          for (size_t i = 0; i < all->size(); ++i) {
            if (i < q.offset) continue;
            if (q.limit && slice.size() >= *q.limit) break;
            slice.push_back((*all)[i]);
          }
          EXPECT_EQ(*got, slice);
        }
        Result<uint64_t> n = count_in(*tx, schema, q);
        ASSERT_TRUE(n.ok());
        Query unpaged = q;
        unpaged.offset = 0;
        unpaged.limit.reset();
        EXPECT_EQ(*n, reference(schema, model, unpaged).size());
      }

    }  // the open transaction is discarded

    // delete_in removes what select_in picks: run one query in a throw-away write transaction.
    const Query q = gen.query();
    auto scratch = db.storage()->begin_write();
    ASSERT_TRUE(scratch.ok());
    Model committed_model;
    Result<std::vector<Row>> before = scan_all_in(*scratch, schema);
    ASSERT_TRUE(before.ok());
    for (Row& r : *before) committed_model.emplace(*r.pk.as_int(), std::move(r));
    Result<std::vector<Row>> picked = select_in(*scratch, schema, selection_of(q));
    ASSERT_TRUE(picked.ok());
    Result<uint64_t> removed = delete_in(*scratch, schema, q);
    ASSERT_TRUE(removed.ok()) << removed.error().to_string();
    EXPECT_EQ(*removed, picked->size());
    for (const Row& r : *picked) committed_model.erase(*r.pk.as_int());
    Result<std::vector<Row>> after = scan_all_in(*scratch, schema);
    ASSERT_TRUE(after.ok());
    std::vector<Row> left;
    for (auto& [pk, r] : committed_model) left.push_back(r);
    EXPECT_EQ(*after, left);
  }
}

}  // namespace
}  // namespace vuqra
