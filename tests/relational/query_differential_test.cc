// select_in, count_in and delete_in against a brute-force reference: random tables (with pending
// writes of an open write transaction on top) and random filters, orders, offsets and limits.
// The reference filters every row of a model of the table and sorts it stably. Counts that one
// index or key path answers exactly are also checked against the row-reading count.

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
#include "core/relational/query/aggregate.h"
#include "core/relational/query/key_count.h"
#include "core/relational/query/modify.h"
#include "core/relational/query/select.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema_builder.h"
#include "tests/relational/counting_tx.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using testing_tables::CountingTx;
using testing_tables::TableEngines;
using testing_tables::TableTest;
using testing_tables::tree_of;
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

// ---- counts from index and key paths ----

constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

// id Int key; a Int and s Str indexed, u Int UNIQUE, all nullable; n not indexed.
TableSchema count_schema() {
  auto built = TableSchemaBuilder("c", "id")
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"a", ColumnKind::Int, true, false, {}})
                   .column({"u", ColumnKind::Int, true, true, {}})
                   .column({"s", ColumnKind::Str, true, false, {}})
                   .column({"n", ColumnKind::Int, true, false, {}})
                   .index("a")
                   .index("s")
                   .build();
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

// Rows whose indexed columns hold Null, nothing, repeated values and the extreme Ints, and
// filters that an index or key path answers exactly, or nearly (a residual conjunct, a value of
// another kind, Null, a case-insensitive LIKE).
class CountGenerator {
 public:
  explicit CountGenerator(uint32_t seed) : gen_(seed) {}

  Generator& gen() { return gen_; }

  ColumnMap row(int64_t pk) {
    ColumnMap values{{"id", PropValue(pk)}};
    if (!gen_.chance(15)) values.emplace("a", gen_.chance(20) ? PropValue() : int_value());
    // UNIQUE: a value only this key can hold, the greatest Int for one key.
    if (!gen_.chance(20)) {
      values.emplace("u", gen_.chance(25) ? PropValue() : PropValue(pk == 7 ? kMaxInt : pk * 2));
    }
    if (!gen_.chance(15)) values.emplace("s", gen_.chance(20) ? PropValue() : text());
    if (gen_.chance(50)) values.emplace("n", PropValue(int64_t{gen_.pick(5)}));
    return values;
  }

  Query query() {
    static constexpr const char* kColumns[] = {"id", "a", "u", "s"};
    const std::string column = kColumns[gen_.pick(4)];
    Query q;
    switch (gen_.pick(6)) {
      case 0:
        q.filter.push_back(Expr::cmp(column, operand(column), CmpOp::Eq));
        break;
      case 1: {
        std::vector<PropValue> values;
        for (int i = gen_.pick(5); i > 0; --i) values.push_back(operand(column));
        q.filter.push_back(Expr::in(column, std::move(values)));
        break;
      }
      case 2:
      case 3: {
        // One to three comparisons, sometimes nested in an And.
        static constexpr CmpOp kOps[] = {CmpOp::Lt, CmpOp::Le, CmpOp::Gt, CmpOp::Ge};
        std::vector<Expr> cmps;
        for (int i = gen_.pick(3) + 1; i > 0; --i) {
          cmps.push_back(Expr::cmp(column, operand(column), kOps[gen_.pick(4)]));
        }
        if (gen_.chance(20)) {
          q.filter.push_back(Expr::and_(std::move(cmps)));
        } else {
          for (Expr& e : cmps) q.filter.push_back(std::move(e));
        }
        break;
      }
      case 4: {
        static constexpr const char* kPrefixes[] = {"", "a", "ab", "A", "\xc3", "b", "abcd"};
        const std::string prefix = kPrefixes[gen_.pick(7)];
        if (gen_.chance(20)) {
          q.filter.push_back(Expr::like("s", prefix + "%", true));
        } else {
          q.filter.push_back(Expr::starts_with(gen_.chance(85) ? "s" : column, prefix));
        }
        break;
      }
      default:
        // A lookup and a conjunct the path does not answer.
        q.filter.push_back(Expr::cmp(column, key_value(column), CmpOp::Ge));
        q.filter.push_back(gen_.chance(50) ? Expr::is_not_null(column)
                                           : Expr::cmp("n", PropValue(int64_t{2}), CmpOp::Lt));
        break;
    }
    return q;
  }

 private:
  PropValue int_value() {
    if (gen_.chance(5)) return PropValue(kMaxInt);
    if (gen_.chance(5)) return PropValue(kMinInt);
    return PropValue(int64_t{gen_.pick(6) - 2});
  }
  PropValue text() {
    static constexpr const char* kTexts[] = {"",   "a", "ab", "abc",     "A",
                                             "Ab", "b", "ba", "\xc3\xa9"};
    return PropValue(kTexts[gen_.pick(9)]);
  }
  // A value of the column's kind.
  PropValue key_value(const std::string& column) {
    if (column == "s") return text();
    if (column == "a") return int_value();
    if (gen_.chance(8)) return PropValue(gen_.chance(50) ? kMaxInt : kMinInt);
    return PropValue(int64_t{gen_.pick(40) - 8});
  }
  // Mostly a value of the column's kind; sometimes Null, a Float or a value of another kind.
  PropValue operand(const std::string& column) {
    switch (gen_.pick(12)) {
      case 0:
        return PropValue();
      case 1:
        return PropValue(static_cast<double>(gen_.pick(6) - 2));
      case 2:
        return column == "s" ? PropValue(int64_t{1}) : PropValue("a");
      default:
        return key_value(column);
    }
  }

  Generator gen_;
};

size_t reference_count(const TableSchema& schema, const Model& model, const Query& q) {
  return static_cast<size_t>(std::count_if(model.begin(), model.end(), [&](const auto& entry) {
    return q.matches(schema, entry.second);
  }));
}

// The count through count_in, through the aggregate COUNT(*) takes (both from keys where the path
// answers the filter), and through the rows: the same filter with a conjunct every row meets,
// which keeps the access path but not its exactness.
template <typename Tx>
void expect_counts(Tx& tx, const TableSchema& schema, const Query& q, size_t expected) {
  Result<uint64_t> counted = count_in(tx, schema, q);
  ASSERT_TRUE(counted.ok()) << counted.error().to_string();
  EXPECT_EQ(*counted, expected);
  Result<std::vector<AggregateRow>> aggregated = aggregate_in(tx, schema, q, {}, {Agg::count()});
  ASSERT_TRUE(aggregated.ok()) << aggregated.error().to_string();
  EXPECT_EQ(aggregated->at(0).values.at(0), PropValue(static_cast<int64_t>(expected)));
  Query by_rows = q;
  by_rows.filter.push_back(Expr::is_not_null("id"));
  ASSERT_EQ(plan(schema, by_rows.filter), plan(schema, q.filter));
  ASSERT_FALSE(exact_key_count(schema, by_rows.filter, plan(schema, by_rows.filter)));
  Result<uint64_t> read = count_in(tx, schema, by_rows);
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  EXPECT_EQ(*read, expected);
}

TYPED_TEST(QueryDifferentialTest, CountsFromKeysMatchTheRowsOverNullableIndexes) {
  const TableSchema schema = count_schema();
  int from_keys = 0;
  int from_rows = 0;
  for (int seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    CountGenerator gen(static_cast<uint32_t>(seed));
    auto db = this->make_db();
    Model model;
    Status committed = db.write_tx([&](auto& b) -> Status {
      for (int i = gen.gen().pick(40); i > 0; --i) {
        const int64_t pk = gen.gen().pick(40) - 8;
        if (model.contains(pk)) continue;
        ColumnMap values = gen.row(pk);
        VUQ_TRY(insert_in(b.tx(), schema, values, false));
        model.emplace(pk, to_row(std::move(values)));
      }
      return ok_status();
    });
    ASSERT_TRUE(committed.ok()) << committed.error().to_string();
    const Model committed_model = model;
    // Pending upserts, updates of indexed values and deletes over the committed rows.
    auto tx = db.storage()->begin_write();
    ASSERT_TRUE(tx.ok());
    for (int i = gen.gen().pick(10); i > 0; --i) {
      const int64_t pk = gen.gen().pick(40) - 8;
      if (gen.gen().chance(40)) {
        ASSERT_TRUE(delete_row_in(*tx, schema, PropValue(pk)).ok());
        model.erase(pk);
      } else {
        ColumnMap values = gen.row(pk);
        ASSERT_TRUE(insert_in(*tx, schema, values, true).ok());
        model.insert_or_assign(pk, to_row(std::move(values)));
      }
    }
    auto read = db.storage()->begin_read();
    ASSERT_TRUE(read.ok());
    CountingTx snapshot(std::move(read).value());
    for (int qi = 0; qi < 30; ++qi) {
      const Query q = gen.query();
      SCOPED_TRACE(::testing::Message() << "query " << qi);
      const std::optional<KeyCount> keys =
          exact_key_count(schema, q.filter, plan(schema, q.filter));
      ++(keys ? from_keys : from_rows);
      expect_counts(*tx, schema, q, reference_count(schema, model, q));
      // On the snapshot the first count finds the index range live; the next takes its entries
      // and reads no row.
      const size_t expected = reference_count(schema, committed_model, q);
      expect_counts(snapshot, schema, q, expected);
      const uint64_t rows_read = snapshot.reads(schema.tree_name());
      Result<uint64_t> again = count_in(snapshot, schema, q);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, expected);
      if (keys && keys->of_index) {
        EXPECT_EQ(snapshot.reads(schema.tree_name()), rows_read);
      }
    }
  }
  // Both roads are taken often enough to mean something.
  EXPECT_GT(from_keys, 600);
  EXPECT_GT(from_rows, 200);
}

TYPED_TEST(QueryDifferentialTest, CountsFromAnIndexReadItsEntriesAndNoRow) {
  const TableSchema schema = count_schema();
  auto db = this->make_db();
  constexpr int64_t kRows = 300;
  // A stale entry of `a` (its row holds 2), which only the second part of the test holds.
  const std::string stale = *index_key(PropValue(int64_t{1}), PropValue(int64_t{2}));
  auto write = [&](bool with_stale) {
    return db.write_tx([&](auto& b) -> Status {
      for (int64_t pk = 0; pk < kRows; ++pk) {
        // a: Null for every fifth row, absent for every seventh other, else pk % 10.
        ColumnMap values{{"id", PropValue(pk)}, {"s", PropValue(pk % 2 == 0 ? "ab" : "b")}};
        if (pk % 5 == 0) {
          values.emplace("a", PropValue());
        } else if (pk % 7 != 0) {
          values.emplace("a", PropValue(pk % 10));
        }
        if (pk % 3 != 0) values.emplace("u", PropValue(pk));
        VUQ_TRY(insert_in(b.tx(), schema, values, true));
      }
      if (with_stale) b.tx().put(index_table(schema, "a"), std::string(stale), std::string());
      return ok_status();
    });
  };
  struct Case {
    const char* name;
    Expr filter;
    const char* column;  // the index read
  };
  const Case cases[] = {
      {"equality", Expr::cmp("a", PropValue(int64_t{3}), CmpOp::Eq), "a"},
      {"IN", Expr::in("a", {PropValue(int64_t{1}), PropValue(int64_t{9}), PropValue(int64_t{1})}),
       "a"},
      {"range", Expr::cmp("a", PropValue(int64_t{4}), CmpOp::Lt), "a"},
      {"prefix", Expr::starts_with("s", "a"), "s"},
      {"UNIQUE range", Expr::cmp("u", PropValue(int64_t{100}), CmpOp::Ge), "u"},
  };
  for (const bool with_stale : {false, true}) {
    ASSERT_TRUE(write(with_stale).ok());
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (with_stale ? " with a stale entry" : ""));
      Query q;
      q.filter.push_back(c.filter);
      Result<std::vector<Row>> rows =
          db.read_tx([&](auto& tx) { return select_in(tx, schema, q); });
      ASSERT_TRUE(rows.ok());
      const uint64_t expected = rows->size();
      ASSERT_GT(expected, 0u);
      const uint64_t entries = tree_of(db, index_table(schema, c.column)).size();
      const bool stale_read = with_stale && std::string_view(c.column) == "a" &&
                              !std::string_view(c.name).starts_with("equality");
      // The first count reads the rows and finds whether the entries are all live; the later
      // ones, at the same versions, read the entries alone unless one is stale.
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        auto read = db.storage()->begin_read();
        ASSERT_TRUE(read.ok());
        CountingTx counting(std::move(read).value());
        uint64_t n = 0;
        if (round == 2) {
          Result<std::vector<AggregateRow>> got =
              aggregate_in(counting, schema, q, {}, {Agg::count()});
          ASSERT_TRUE(got.ok());
          n = static_cast<uint64_t>(*got->at(0).values.at(0).as_int());
        } else {
          Result<uint64_t> got = count_in(counting, schema, q);
          ASSERT_TRUE(got.ok());
          n = *got;
        }
        EXPECT_EQ(n, expected);
        if (round > 0 && !stale_read) {
          EXPECT_EQ(counting.reads(schema.tree_name()), 0u);
          EXPECT_EQ(counting.reads(index_table(schema, c.column)), expected);
        } else {
          EXPECT_GE(counting.reads(schema.tree_name()), expected);
        }
        EXPECT_LE(counting.reads(index_table(schema, c.column)), 2 * entries);
      }
    }
  }
}

}  // namespace
}  // namespace vuqra
