// The table methods of the database handle and of the transaction, on every storage engine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ffi/engine.h"
#include "ffi/testing/core_inputs.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/result_checks.h"
#include "ffi/transaction.h"

namespace vuqra::ffi {
namespace {

using F = FfiPropValue;

F int_value(int64_t v) { return F{F::Int{v}}; }
F str_value(std::string v) { return F{F::Str{std::move(v)}}; }

// Names and values are matched by position, so both lists must keep the same order.
FfiMap<F> row(int64_t id, std::string name, int64_t age) {
  return FfiMap<F>::from_entries({"id", "name", "age"},
                                 {int_value(id), str_value(std::move(name)), int_value(age)});
}

// No column is unique and no index is declared, so an index seen by a test comes from that test's
// own calls.
FfiTableSchema people_schema() {
  FfiTableSchema s;
  s.name = "people";
  s.columns = {FfiColumn{"id", FfiColumnKind{FfiColumnKind::Int{}}, false, false, std::nullopt},
               FfiColumn{"name", FfiColumnKind{FfiColumnKind::Str{}}, true, false, std::nullopt},
               FfiColumn{"age", FfiColumnKind{FfiColumnKind::Int{}}, true, false, std::nullopt}};
  s.primary_key = "id";
  return s;
}

// age > `min`.
FfiQuery older_than(int64_t min) {
  // A filter is a flat list of nodes; this one is a single comparison with its column, its operand
  // and no children.
  FfiQuery q;
  q.filter.push_back(FfiExprNode{FfiExprOp{FfiExprOp::Gt{}}, "age", {int_value(min)}, {}});
  return q;
}

// A filter naming a later node as a child.
FfiQuery malformed() {
  // Children must stand earlier in the list. The Not is node 0 and names node 1, so the conversion
  // fails before the table or the transaction's state is looked at.
  FfiQuery q;
  q.filter.push_back(FfiExprNode{FfiExprOp{FfiExprOp::Not{}}, std::nullopt, {}, {1}});
  q.filter.push_back(FfiExprNode{FfiExprOp{FfiExprOp::IsNull{}}, "age", {}, {}});
  return q;
}
const FfiVuqError kMalformed{
    FfiVuqError::InvalidArgument{"filter node 0 refers to child 1, which is not an earlier node"}};
const FfiVuqError kInProgress{FfiVuqError::TransactionInProgress{}};
const FfiVuqError kClosed{FfiVuqError::TransactionClosed{}};
const FfiVuqError kDatabaseClosed{FfiVuqError::DatabaseClosed{}};
const FfiVuqError kWorkerGoneError{FfiVuqError::Backend{std::string(kWorkerGone)}};

// The cause is kept only as its displayed text, so comparing two such errors compares the texts of
// their causes.
FfiVuqError aborted(const FfiVuqError& cause) {
  return FfiVuqError{FfiVuqError::TransactionAborted{display(cause)}};
}

// Each test runs once per storage engine, on a database of its own that holds an empty "people"
// table.
class TableMethodsTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    engine_ = GetParam().open(dir_.path());
    // A fatal failure in SetUp keeps GoogleTest from running the test body, which would otherwise
    // use a null engine.
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(engine_->create_table(people_schema()).ok());
  }

  std::unique_ptr<VuqraTransaction> begin() {
    auto tx = engine_->begin_transaction();
    EXPECT_TRUE(tx.ok());
    return std::move(tx).value();
  }

  // Counts through the database handle, so rows written by a transaction still open are left out.
  uint64_t committed_count() const { return ok(engine_->count("people", FfiQuery{})); }

  // Declared before engine_, so it is destroyed after it: the directory object outlives the
  // database opened on its path.
  ScratchDir dir_;
  std::unique_ptr<VuqraEngine> engine_;
};

TEST_P(TableMethodsTest, HandleWritesAndReadsRows) {
  EXPECT_EQ(ok(engine_->insert("people", core_row(row(1, "ann", 31)))), int_value(1));
  std::vector<FfiMap<F>> rows = {row(3, "cy", 25), row(2, "bo", 40)};
  // Keys come back in the order of the rows given, 3 then 2, not in key order.
  EXPECT_EQ(ok(engine_->insert_many("people", core_rows(std::move(rows)))),
            (std::vector<F>{int_value(3), int_value(2)}));
  // Replaces row 1, whose age goes from 31 to 32; the expectations below rest on ages 32, 40 and
  // 25 for keys 1, 2 and 3.
  EXPECT_EQ(ok(engine_->upsert("people", core_row(row(1, "ann", 32)))), int_value(1));

  std::optional<FfiRow> one = ok(engine_->get_row("people", int_value(1)));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->pk, int_value(1));
  EXPECT_EQ(*one->values.find("age"), int_value(32));
  EXPECT_EQ(one->values.find("id"), nullptr);  // the key is never among the values
  EXPECT_FALSE(ok(engine_->get_row("people", int_value(9))).has_value());

  FfiQuery ordered = older_than(30);
  // The flag asks for descending order: 40 (key 2) comes before 32 (key 1), and 25 is filtered
  // out.
  ordered.order_by = {FfiOrder{"age", true}};
  std::vector<FfiRow> found = ok(engine_->select("people", std::move(ordered)));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].pk, int_value(2));
  EXPECT_EQ(found[1].pk, int_value(1));
  EXPECT_EQ(ok(engine_->count("people", older_than(30))), 2u);

  std::vector<FfiAgg> aggs = {FfiAgg{FfiAggFunc{FfiAggFunc::Count{}}, std::nullopt},
                              FfiAgg{FfiAggFunc{FfiAggFunc::Max{}}, "age"}};
  // Without grouping columns the whole table is one group, which gives one row: 3 rows counted and
  // a maximum age of 40.
  std::vector<FfiAggregateRow> agg = ok(engine_->aggregate("people", FfiQuery{}, {}, aggs));
  ASSERT_EQ(agg.size(), 1u);
  EXPECT_EQ(agg[0].values, (std::vector<F>{int_value(3), int_value(40)}));

  FfiMap<F> set = FfiMap<F>::from_entries({"name"}, {str_value("old")});
  EXPECT_EQ(ok(engine_->update_rows("people", older_than(30), std::move(set))), 2u);
  // Only key 2, aged 40, is over 35. Keys 1 and 3 stay, which makes the final count 2.
  EXPECT_EQ(ok(engine_->delete_rows("people", older_than(35))), 1u);
  EXPECT_EQ(committed_count(), 2u);
}

TEST_P(TableMethodsTest, CatalogMethods) {
  EXPECT_FALSE(ok(engine_->create_table(people_schema())));  // identical: not created again
  FfiTableSchema changed = people_schema();
  // One flag is enough to make the definition differ: create_table refuses it, while ensure_table
  // below migrates the stored table to it.
  changed.columns[1].unique = true;
  expect_error(engine_->create_table(changed),
               FfiVuqError{FfiVuqError::SchemaMismatch{
                   "people",
                   "table already exists with a different definition (use ensure_table to "
                   "migrate it)"}});
  EXPECT_TRUE(engine_->ensure_table(changed).ok());
  std::optional<FfiTableSchema> stored = ok(engine_->table_schema("people"));
  ASSERT_TRUE(stored.has_value());
  // The schema passed in listed no index; making "name" unique is what put it among the indexed
  // columns.
  EXPECT_EQ(stored->indexed_columns, std::vector<std::string>{"name"});
  EXPECT_FALSE(ok(engine_->table_schema("nobody")).has_value());

  // Dropping the index of a UNIQUE column drops the constraint with it.
  EXPECT_TRUE(engine_->drop_index("people", "name").ok());
  stored = ok(engine_->table_schema("people"));
  EXPECT_TRUE(stored->indexed_columns.empty());
  EXPECT_FALSE(stored->columns[1].unique);
  EXPECT_TRUE(engine_->drop_index("people", "unknown").ok());  // nothing to drop
  EXPECT_TRUE(engine_->create_index("people", "age").ok());
  EXPECT_EQ(ok(engine_->table_schema("people"))->indexed_columns, std::vector<std::string>{"age"});
  expect_error(engine_->create_index("people", "unknown"),
               FfiVuqError{FfiVuqError::SchemaMismatch{
                   "people", "indexed column 'unknown' is not a declared column"}});
  expect_error(engine_->create_index("nobody", "age"),
               FfiVuqError{FfiVuqError::TableNotFound{"nobody"}});

  // Row operations test the reserved names; the index methods read the catalog without it.
  expect_error(engine_->count("nodes", FfiQuery{}),
               FfiVuqError{FfiVuqError::ReservedTableName{"nodes"}});
  expect_error(engine_->drop_index("nodes", "age"),
               FfiVuqError{FfiVuqError::TableNotFound{"nodes"}});

  EXPECT_EQ(ok(engine_->list_tables()).size(), 1u);
  EXPECT_TRUE(ok(engine_->drop_table("people")));
  // The result tells whether a table was dropped, so a second call gives false and not an error.
  EXPECT_FALSE(ok(engine_->drop_table("people")));
  EXPECT_TRUE(ok(engine_->list_tables()).empty());
  expect_error(engine_->insert("people", core_row(row(1, "a", 1))),
               FfiVuqError{FfiVuqError::TableNotFound{"people"}});
}

TEST_P(TableMethodsTest, HandleInsertManyWritesAllOrNothing) {
  // The two rows clash with each other, not with stored data. The first is valid by itself, so a
  // count of 0 shows that it was taken back with the second.
  std::vector<FfiMap<F>> rows = {row(1, "a", 1), row(1, "b", 2)};
  expect_error(engine_->insert_many("people", core_rows(std::move(rows))),
               FfiVuqError{FfiVuqError::DuplicateKey{"people", "1"}});
  EXPECT_EQ(committed_count(), 0u);
}

// Pins which error wins when several apply: a failed conversion of the arguments comes before the
// check for an open transaction, and also before the check for a closed database.
TEST_P(TableMethodsTest, HandleChecksConversionThenFlagThenClosed) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  // A conversion error wins over TransactionInProgress...
  expect_error(engine_->delete_rows("people", malformed()), kMalformed);
  FfiTableSchema bad = people_schema();
  // Names a column that does not exist; only the refusal is checked here, not which error it is.
  bad.primary_key = "missing";
  EXPECT_FALSE(engine_->create_table(bad).ok());
  std::vector<FfiAgg> no_column = {FfiAgg{FfiAggFunc{FfiAggFunc::Sum{}}, std::nullopt}};
  // Two things are wrong in this call, the filter and a Sum without a column; the filter's error
  // is the one reported.
  expect_error(engine_->aggregate("people", malformed(), {}, no_column), kMalformed);
  // ...valid writes are refused, reads go on and do not see the transaction's rows.
  expect_error(engine_->insert("people", core_row(row(1, "a", 1))), kInProgress);
  // The transaction itself can insert the row that the handle was refused; the handle's reads
  // below still miss it until the commit.
  ASSERT_TRUE(tx->insert("people", core_row(row(1, "a", 1))).ok());
  EXPECT_EQ(committed_count(), 0u);
  EXPECT_FALSE(ok(engine_->get_row("people", int_value(1))).has_value());
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(committed_count(), 1u);

  // The transaction has been committed by now, so the errors below come from the closed database
  // and not from a transaction in progress.
  ASSERT_TRUE(engine_->close().ok());
  expect_error(engine_->count("people", malformed()), kMalformed);  // ...and over DatabaseClosed
  expect_error(engine_->count("people", FfiQuery{}), kDatabaseClosed);
  expect_error(engine_->insert("people", core_row(row(2, "b", 2))), kDatabaseClosed);
  expect_error(engine_->list_tables(), kDatabaseClosed);
}

TEST_P(TableMethodsTest, TransactionSeesItsOwnWritesUntilRollback) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  // The lambda is called on the spot to make a copy of the schema under another name.
  ASSERT_TRUE(ok(tx->create_table([] {
    FfiTableSchema s = people_schema();
    s.name = "pets";
    return s;
  }())));
  EXPECT_EQ(ok(tx->insert("pets", core_row(row(1, "rex", 3)))), int_value(1));
  EXPECT_EQ(ok(tx->upsert("people", core_row(row(5, "eve", 50)))), int_value(5));
  std::vector<FfiMap<F>> rows = {row(7, "g", 70), row(6, "f", 60)};
  EXPECT_EQ(ok(tx->upsert_many("people", core_rows(std::move(rows)))),
            (std::vector<F>{int_value(7), int_value(6)}));
  // The transaction now holds ages 50, 70 and 60 in "people", none of them committed; two are over
  // 55.
  EXPECT_EQ(ok(tx->count("people", older_than(55))), 2u);
  EXPECT_EQ(ok(tx->select("people", older_than(55))).size(), 2u);
  EXPECT_TRUE(ok(tx->get_row("pets", int_value(1))).has_value());
  EXPECT_EQ(ok(engine_->list_tables()).size(), 1u);  // the handle sees the last commit only
  ASSERT_TRUE(tx->rollback().ok());
  // The table created inside the transaction goes with the rollback, just as its rows do.
  EXPECT_EQ(ok(engine_->list_tables()).size(), 1u);
  EXPECT_EQ(committed_count(), 0u);
}

TEST_P(TableMethodsTest, TransactionWritesCommitTogether) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  std::vector<FfiMap<F>> rows = {row(1, "a", 10), row(2, "b", 20), row(3, "c", 30)};
  EXPECT_EQ(ok(tx->insert_many("people", core_rows(std::move(rows)))).size(), 3u);
  FfiMap<F> set = FfiMap<F>::from_entries({"age"}, {int_value(99)});
  // Ages 20 and 30 become 99; 10 is not over 15 and keeps its value.
  EXPECT_EQ(ok(tx->update_rows("people", older_than(15), std::move(set))), 2u);
  // Matches the two rows only because they now hold 99, so it proves that the delete sees the
  // earlier update. Key 1 is the one row left to commit.
  EXPECT_EQ(ok(tx->delete_rows("people", older_than(98))), 2u);
  // A missing table gives false and not an error, so it does not abort the transaction and the
  // commit below can succeed.
  EXPECT_FALSE(ok(tx->drop_table("nobody")));
  EXPECT_TRUE(tx->ensure_table(people_schema()).ok());
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(committed_count(), 1u);
}

TEST_P(TableMethodsTest, AnOperationErrorAbortsTheTransaction) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_TRUE(tx->insert("people", core_row(row(1, "a", 1))).ok());
  FfiVuqError duplicate{FfiVuqError::DuplicateKey{"people", "1"}};
  // The refused insert reports its own error; later calls report that error wrapped as the reason
  // for the abort.
  expect_error(tx->insert("people", core_row(row(1, "b", 2))), duplicate);
  // Row 1 was inserted without error, yet even a read of it is refused once the transaction is
  // aborted.
  expect_error(tx->get_row("people", int_value(1)), aborted(duplicate));
  EXPECT_EQ(display(aborted(duplicate)),
            "An earlier operation in this transaction failed; roll it back: Duplicate primary "
            "key 1 in table 'people'");
  // The commit is refused with the same cause, so the first insert is not published either.
  expect_error(tx->commit(), aborted(duplicate));
  EXPECT_EQ(committed_count(), 0u);
}

// The state table: what every table method answers in each state of the transaction.
TEST_P(TableMethodsTest, StateTableCellByCell) {
  // Gives methods with different arguments and results one shape, so that a single loop can check
  // them all.
  struct Call {
    std::string name;
    std::function<FfiResult<void>(VuqraTransaction&)> run;
  };
  // Keeps the error and throws the value away: these checks are about the state, not about what a
  // method returns.
  auto drop = [](auto result) -> FfiResult<void> {
    if (!result.ok()) return std::move(result).error();
    return {};
  };
  // On an open transaction these calls must all succeed one after another, since one error would
  // abort it and spoil the rest. Hence the inserted keys 50 to 53 are distinct, no row has an age
  // over 1000, the schema is the one already stored, and the table to drop is merely absent.
  std::vector<Call> calls = {
      {"count", [&](auto& tx) { return drop(tx.count("people", FfiQuery{})); }},
      {"select", [&](auto& tx) { return drop(tx.select("people", FfiQuery{})); }},
      {"get_row", [&](auto& tx) { return drop(tx.get_row("people", int_value(1))); }},
      {"create_table", [&](auto& tx) { return drop(tx.create_table(people_schema())); }},
      {"ensure_table", [&](auto& tx) { return drop(tx.ensure_table(people_schema())); }},
      {"drop_table", [&](auto& tx) { return drop(tx.drop_table("nobody")); }},
      {"insert", [&](auto& tx) { return drop(tx.insert("people", core_row(row(50, "x", 1)))); }},
      {"upsert", [&](auto& tx) { return drop(tx.upsert("people", core_row(row(51, "x", 1)))); }},
      {"insert_many",
       [&](auto& tx) { return drop(tx.insert_many("people", core_rows({row(52, "x", 1)}))); }},
      {"upsert_many",
       [&](auto& tx) { return drop(tx.upsert_many("people", core_rows({row(53, "x", 1)}))); }},
      {"update_rows",
       [&](auto& tx) { return drop(tx.update_rows("people", older_than(1000), FfiMap<F>{})); }},
      {"delete_rows", [&](auto& tx) { return drop(tx.delete_rows("people", older_than(1000))); }},
  };
  // Without an expected error each call must succeed; otherwise each must give exactly that error.
  auto expect_all = [&](VuqraTransaction& tx, const std::optional<FfiVuqError>& expected) {
    for (const Call& call : calls) {
      SCOPED_TRACE(call.name);
      FfiResult<void> result = call.run(tx);
      if (expected) {
        expect_error(result, *expected);
      } else {
        EXPECT_TRUE(result.ok()) << display(result.error());
      }
    }
  };

  {
    SCOPED_TRACE("open");
    std::unique_ptr<VuqraTransaction> tx = begin();
    expect_all(*tx, std::nullopt);
    // Discards the rows just inserted and ends the write transaction, so that the next block can
    // begin its own on the same engine.
    ASSERT_TRUE(tx->rollback().ok());
  }
  {
    SCOPED_TRACE("ended, never aborted: TransactionClosed, never recorded");
    std::unique_ptr<VuqraTransaction> tx = begin();
    ASSERT_TRUE(tx->commit().ok());
    expect_all(*tx, kClosed);
    // If a refusal were recorded as a failure, later calls would answer TransactionAborted; a
    // whole second round shows that they do not.
    expect_all(*tx, kClosed);
  }
  {
    SCOPED_TRACE("aborted, not ended: a conversion still runs first and replaces the text");
    std::unique_ptr<VuqraTransaction> tx = begin();
    // A failed conversion aborts the transaction even though the call was only a read and never
    // reached the table.
    expect_error(tx->count("people", malformed()), kMalformed);
    expect_all(*tx, aborted(kMalformed));
    FfiTableSchema bad = people_schema();
    bad.indexed_columns = {"nope"};
    FfiVuqError bad_schema{
        FfiVuqError::SchemaMismatch{"people", "indexed column 'nope' is not a declared column"}};
    // Conversion runs even on an aborted transaction: its error is returned as it is and replaces
    // the recorded cause, so the next round quotes the schema error and no longer the filter's.
    expect_error(tx->create_table(bad), bad_schema);
    expect_all(*tx, aborted(bad_schema));
  }
  {
    SCOPED_TRACE("ended, aborted after the end");
    std::unique_ptr<VuqraTransaction> tx = begin();
    ASSERT_TRUE(tx->commit().ok());
    // Even after a successful commit a failed conversion is recorded, and the answer changes from
    // closed to aborted.
    expect_error(tx->select("people", malformed()), kMalformed);
    expect_all(*tx, aborted(kMalformed));
  }
  {
    SCOPED_TRACE("ended, aborted before the end");
    std::unique_ptr<VuqraTransaction> tx = begin();
    expect_error(tx->delete_rows("people", malformed()), kMalformed);
    // The refused commit ends the transaction, yet the calls after it still give the abort's cause
    // and not TransactionClosed.
    expect_error(tx->commit(), aborted(kMalformed));
    expect_all(*tx, aborted(kMalformed));
  }
  {
    SCOPED_TRACE("dead worker");
    std::unique_ptr<VuqraTransaction> tx = begin();
    // An operation that unwinds ends the worker thread; the thread's failure itself is recorded.
    FfiResult<void> died = tx->run([](auto&) -> Status { throw std::logic_error("boom"); });
    // The exception itself does not cross to the caller: the worker's thread ends and the call
    // gives the error for a thread that has gone, which becomes the recorded cause.
    expect_error(died, kWorkerGoneError);
    expect_all(*tx, aborted(kWorkerGoneError));
    EXPECT_EQ(display(aborted(kWorkerGoneError)),
              "An earlier operation in this transaction failed; roll it back: Storage backend "
              "error: transaction worker thread exited unexpectedly");
  }
  // The blocks that commit do so before any row is written, and the other blocks never commit
  // successfully, so nothing may have reached the table.
  EXPECT_EQ(committed_count(), 0u);
}

// Two host threads share one transaction, although its worker may be driven by only one at a time;
// the transaction has to take their calls in turn.
TEST_P(TableMethodsTest, ConcurrentInsertsOnOneTransaction) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  constexpr int kPerThread = 50;
  auto writer = [&](int base) {
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_TRUE(tx->insert("people", core_row(row(base + i, "x", i))).ok());
    }
  };
  std::thread a(writer, 0);
  // The bases keep the keys apart, 0 to 49 and 1000 to 1049; a shared key would abort the
  // transaction and fail the inserts after it.
  std::thread b(writer, 1000);
  a.join();
  b.join();
  // All 100 rows are visible inside the transaction before the commit makes them visible to the
  // handle.
  EXPECT_EQ(ok(tx->count("people", FfiQuery{})), 2u * kPerThread);
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(committed_count(), 2u * kPerThread);
}

// The engine's name becomes part of the test name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Engines, TableMethodsTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi
