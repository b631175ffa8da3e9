// The relational views and table handles over every storage engine: opening tables, resolving
// them again on every operation, and passing results and errors through.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/relational/ddl/migrate.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema_builder.h"
#include "core/relational/txn/views.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using testing_tables::DbOf;
using testing_tables::TableEngines;
using testing_tables::TableTest;

// Runs table operations through read and batch views on each engine in TableEngines. The fixture
// commits a people table with three rows before each test; a test then opens a view over a
// transaction of the shared db_, asks it for a table by name and works through the returned
// handle. Inside a transaction the VUQ_ macros hand a failure back as the lambda's result, and the
// ASSERT after the transaction reports it, because a fatal assertion cannot be used in a lambda
// that returns a value.
TableSchema people(bool with_city = false) {
  TableSchemaBuilder b("people", "id");
  b.column({"id", ColumnKind::Int, false, false, {}})
      .column({"name", ColumnKind::Str, false, false, {}})
      .column({"age", ColumnKind::Int, true, false, {}})
      .index("name");
  if (with_city) b.column({"city", ColumnKind::Str, false, false, PropValue("Oslo")});
  auto built = std::move(b).build();
  EXPECT_TRUE(built.ok()) << built.error().to_string();
  return std::move(built).value();
}

// The age is a PropValue, not an integer, so a caller can pass PropValue() for a row with a null
// age, as SetUp does for bob.
ColumnMap person(int64_t id, const char* name, PropValue age) {
  return ColumnMap{{"id", id}, {"name", name}, {"age", std::move(age)}};
}

// A read transaction that counts the reads it forwards, to tell whether an operation read at all.
template <typename Inner>
class CountingReadTx {
 public:
  // Keeps just the address of inner, so the wrapped transaction must outlive this object. In
  // OpeningTables tx is declared first and therefore destroyed last.
  explicit CountingReadTx(Inner& inner) : inner_(&inner) {}
  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) {
    ++reads;
    return inner_->get(tree, key);
  }
  // The return type is deduced because it is whatever the wrapped transaction's scan gives. A scan
  // adds one to the count when it is opened, however many entries are then drawn from it.
  auto scan(std::string_view tree, const Bound& lower, const Bound& upper) {
    ++reads;
    return inner_->scan(tree, lower, upper);
  }
  Result<std::vector<KeyValue>> range(std::string_view tree, const Bound& lower,
                                      const Bound& upper) {
    ++reads;
    return inner_->range(tree, lower, upper);
  }
  // Raised before the call is forwarded, so a read that fails is counted too.
  int reads = 0;

 private:
  Inner* inner_;
};

template <typename Engine>
class TableViewsTest : public TableTest<Engine> {
 protected:
  // The table is created and filled in one transaction, so the view must find a definition that is
  // not yet committed. The tests rely on these rows: ages 30, null and 41 under ids 1, 2 and 3.
  void SetUp() override {
    Status made = db_.write_tx([&](auto& b) -> Status {
      VUQ_TRY(create_table_in(b.tx(), people()));
      RelBatchView view(b.tx());
      VUQ_ASSIGN_OR_RETURN(auto table, view.table_named("people"));
      VUQ_TRY(table.insert_bulk({person(1, "ann", int64_t{30}), person(2, "bob", PropValue()),
                                 person(3, "cid", int64_t{41})}));
      return ok_status();
    });
    ASSERT_TRUE(made.ok()) << made.error().to_string();
  }

  // Set while the fixture is constructed, which is before SetUp uses it. The base class depends on
  // Engine, so make_db is found only through this->.
  DbOf<Engine> db_ = this->make_db();
};
TYPED_TEST_SUITE(TableViewsTest, TableEngines);

TYPED_TEST(TableViewsTest, OpeningTables) {
  for (const char* reserved :
       {"nodes", "edges", "adj_out", "adj_in", "meta", "node_labels", "node_props"}) {
    SCOPED_TRACE(reserved);
    // Each name gets its own transaction and counter, so the zero below shows that this very name
    // was refused without touching storage.
    auto tx = this->db_.storage()->begin_read();
    ASSERT_TRUE(tx.ok());
    CountingReadTx counting(*tx);
    RelReadView view(counting);
    auto table = view.table_named(reserved);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error(), VuqError::reserved_table_name(reserved));
    EXPECT_EQ(counting.reads, 0);
  }
  auto missing = this->db_.read_tx([](auto& tx) -> Result<bool> {
    // Only the capital letter sets this name apart from the reserved "nodes". It passes the
    // reserved check and fails as an ordinary unknown table, so reserved names are matched by
    // exact case.
    VUQ_TRY(RelReadView(tx).table_named("Nodes"));
    return true;
  });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), VuqError::table_not_found("Nodes"));
}

TYPED_TEST(TableViewsTest, ReadTableOperations) {
  auto result = this->db_.read_tx([](auto& tx) -> Status {
    VUQ_ASSIGN_OR_RETURN(auto table, RelReadView(tx).table_named("people"));
    VUQ_ASSIGN_OR_RETURN(std::optional<Row> ann, table.get(PropValue(int64_t{1})));
    EXPECT_EQ(ann, (Row{int64_t{1}, {{"age", int64_t{30}}, {"name", "ann"}}}));
    // The Float 1.0 does not match the Int key 1: the lookup succeeds and finds no row.
    VUQ_ASSIGN_OR_RETURN(std::optional<Row> none, table.get(PropValue(1.0)));
    EXPECT_FALSE(none.has_value());
    Query adults;
    // Ages 30 and 41 pass, while bob's null age does not satisfy the comparison, hence two rows.
    adults.filter.push_back(Expr::cmp("age", int64_t{18}, CmpOp::Ge));
    VUQ_ASSIGN_OR_RETURN(std::vector<Row> rows, table.find(adults));
    EXPECT_EQ(rows.size(), 2u);
    VUQ_ASSIGN_OR_RETURN(uint64_t n, table.count(Query{}));
    EXPECT_EQ(n, 3u);
    const std::vector<std::string> group_by;
    VUQ_ASSIGN_OR_RETURN(std::vector<AggregateRow> agg,
                         table.aggregate(Query{}, group_by, {Agg::avg("age"), Agg::max("name")}));
    // The average skips the null age: (30 + 41) / 2 = 35.5. With no grouping columns there is one
    // result row, and its group key is empty.
    EXPECT_EQ(agg, (std::vector<AggregateRow>{{{}, {35.5, "cid"}}}));
    // Errors of the core operation pass through unchanged.
    Query bad;
    bad.order_by = {{"nope", Order::Asc}};
    Result<std::vector<Row>> refused = table.find(bad);
    EXPECT_FALSE(refused.ok());
    if (!refused.ok()) {
      EXPECT_EQ(refused.error(), VuqError::schema_mismatch("people", "unknown column 'nope'"));
    }
    return ok_status();
  });
  ASSERT_TRUE(result.ok()) << result.error().to_string();
}

TYPED_TEST(TableViewsTest, BatchTableSeesItsOwnWritesAndTablesMadeInTheTransaction) {
  auto result = this->db_.write_tx([](auto& b) -> Status {
    auto other = TableSchemaBuilder("pets", "id")
                     .column({"id", ColumnKind::Int, false, false, {}})
                     .set_auto_increment(true)
                     .build();
    VUQ_TRY(other);
    VUQ_TRY(create_table_in(b.tx(), *other));
    RelBatchView view(b.tx());
    VUQ_ASSIGN_OR_RETURN(auto pets, view.table_named("pets"));
    // An empty map leaves the key to the auto-increment, which starts at 1; the bulk upsert below
    // carries on with 2 and 3 in the same transaction.
    VUQ_ASSIGN_OR_RETURN(PropValue first, pets.insert(ColumnMap{}));
    EXPECT_EQ(first, PropValue(int64_t{1}));
    VUQ_ASSIGN_OR_RETURN(std::vector<PropValue> more, pets.upsert_bulk({ColumnMap{}, ColumnMap{}}));
    EXPECT_EQ(more, (std::vector<PropValue>{int64_t{2}, int64_t{3}}));

    VUQ_ASSIGN_OR_RETURN(auto table, view.table_named("people"));
    VUQ_TRY(table.upsert(person(2, "bea", int64_t{7})));
    // The error is kept in a variable instead of going through VUQ_TRY, which would end the
    // lambda. The steps below depend on the transaction staying usable and on id 2 still being
    // bea.
    Result<PropValue> duplicate = table.insert(person(2, "bo", PropValue()));
    EXPECT_FALSE(duplicate.ok());
    Query young;
    young.filter.push_back(Expr::cmp("age", int64_t{10}, CmpOp::Lt));
    const std::vector<ColumnAssignment> older = {{"age", int64_t{11}}};
    // Only bea, with age 7, is below 10; the upsert earlier in this transaction gave her that age,
    // so the update has to see pending writes.
    VUQ_ASSIGN_OR_RETURN(uint64_t updated, table.update_where(young, older));
    EXPECT_EQ(updated, 1u);
    VUQ_ASSIGN_OR_RETURN(std::optional<Row> bea, table.get(PropValue(int64_t{2})));
    EXPECT_EQ(bea, (Row{int64_t{2}, {{"age", int64_t{11}}, {"name", "bea"}}}));
    Query by_name;
    by_name.filter.push_back(Expr::cmp("name", "ann", CmpOp::Eq));
    VUQ_ASSIGN_OR_RETURN(uint64_t deleted, table.delete_where(by_name));
    EXPECT_EQ(deleted, 1u);
    // Three people less ann leaves bea and cid. The refused insert added nothing.
    VUQ_ASSIGN_OR_RETURN(uint64_t left, table.count(Query{}));
    EXPECT_EQ(left, 2u);
    return ok_status();
  });
  ASSERT_TRUE(result.ok()) << result.error().to_string();
}

TYPED_TEST(TableViewsTest, HandlesResolveTheTableOnEveryOperation) {
  auto result = this->db_.write_tx([](auto& b) -> Status {
    RelBatchView view(b.tx());
    VUQ_ASSIGN_OR_RETURN(auto table, view.table_named("people"));
    // Migrated after the handle was opened: the handle works with the new definition.
    VUQ_TRY(ensure_table_in(b.tx(), people(true)));
    VUQ_TRY(table.insert(ColumnMap{{"id", int64_t{9}}, {"name", "dag"}, {"city", "Rome"}}));
    VUQ_ASSIGN_OR_RETURN(std::optional<Row> ann, table.get(PropValue(int64_t{1})));
    // ann was stored before the city column existed, so her row shows the column's default, Oslo.
    EXPECT_EQ(ann, (Row{int64_t{1}, {{"age", int64_t{30}}, {"city", "Oslo"}, {"name", "ann"}}}));

    // Dropped after the handle was opened: every operation fails, even one with nothing to do.
    VUQ_ASSIGN_OR_RETURN(bool dropped, drop_table_in(b.tx(), "people"));
    EXPECT_TRUE(dropped);
    // Takes any result type, since the three calls below return a count, a list of keys and an
    // optional row.
    auto is_gone = [](const auto& r) {
      return !r.ok() && r.error() == VuqError::table_not_found("people");
    };
    EXPECT_TRUE(is_gone(table.update_where(Query{}, {})));
    EXPECT_TRUE(is_gone(table.insert_bulk({})));
    EXPECT_TRUE(is_gone(table.get(PropValue(int64_t{1}))));
    return ok_status();
  });
  ASSERT_TRUE(result.ok()) << result.error().to_string();
}

}  // namespace
}  // namespace vuqra
