// The table methods of the database handle and of the transaction, on every storage engine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/intern.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/testing/core_inputs.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/method_errors.h"
#include "ffi/testing/prop_values.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::table_methods_test {
namespace {

using F = FfiPropValue;

// Names and values are parallel lists, paired by position, so both must be changed together.
FfiMap<F> row(int64_t id, std::string name, int64_t age) {
  return FfiMap<F>::from_entries({"id", "name", "age"},
                                 {int_value(id), str_value(std::move(name)), int_value(age)});
}

// The order of the columns matters to the tests: several reach `name` as columns[1] to make it
// UNIQUE. Only `id` is NOT NULL.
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
  // The comparison is strict, so a row whose age equals `min` doesn't match. The filter is a flat
  // list of nodes, here a single one without children.
  FfiQuery q;
  q.filter.push_back(FfiExprNode{FfiExprOp{FfiExprOp::Gt{}}, "age", {int_value(min)}, {}});
  return q;
}

// A filter naming a later node as a child.
FfiQuery malformed() {
  FfiQuery q;
  // Node 0 points forward to node 1, while children must come before their parent. The query fails
  // in conversion, before the table or the state of the object matters, and the tests use it to
  // tell conversion errors from state errors.
  q.filter.push_back(FfiExprNode{FfiExprOp{FfiExprOp::Not{}}, std::nullopt, {}, {1}});
  q.filter.push_back(FfiExprNode{FfiExprOp{FfiExprOp::IsNull{}}, "age", {}, {}});
  return q;
}
const FfiVuqError kMalformed{
    FfiVuqError::InvalidArgument{"filter node 0 refers to child 1, which is not an earlier node"}};
const FfiVuqError kClosed{FfiVuqError::TransactionClosed{}};

// An aborted transaction keeps the text of the failure that caused it, not the error value, so the
// expected error is built from the displayed text of `cause`.
FfiVuqError aborted(const FfiVuqError& cause) {
  return FfiVuqError{FfiVuqError::TransactionAborted{display(cause)}};
}

// Each test starts with an empty `people` table on a newly opened engine of the kind under test.
class TableMethodsTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    engine_ = GetParam().open(dir_.path());
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(engine_->create_table(people_schema()).ok());
  }

  // While the returned transaction is open, writes through the handle are refused, so a test must
  // commit or roll it back before it writes through `engine_` again.
  std::unique_ptr<VuqraTransaction> begin() {
    auto tx = engine_->begin_transaction();
    EXPECT_TRUE(tx.ok());
    return std::move(tx).value();
  }

  // Counts through the handle, which sees the last commit only; rows of an open transaction are
  // not included.
  uint64_t committed_count() const { return ok(engine_->count("people", FfiQuery{})); }

  // Must stay ahead of `engine_`: members are destroyed in reverse order, so the engine goes
  // before its directory.
  ScratchDir dir_;
  std::unique_ptr<VuqraEngine> engine_;
};

TEST_P(TableMethodsTest, HandleWritesAndReadsRows) {
  EXPECT_EQ(ok(engine_->insert("people", core_row(row(1, "ann", 31)))), int_value(1));
  // Given out of key order on purpose: the returned keys follow the argument, 3 then 2, and are
  // not sorted.
  std::vector<FfiMap<F>> rows = {row(3, "cy", 25), row(2, "bo", 40)};
  EXPECT_EQ(ok(engine_->insert_many("people", StreamedRows(rows))),
            (std::vector<F>{int_value(3), int_value(2)}));
  EXPECT_EQ(ok(engine_->upsert("people", core_row(row(1, "ann", 32)))), int_value(1));

  std::optional<FfiRow> one = ok(engine_->get_row("people", int_value(1)));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->pk, int_value(1));
  EXPECT_EQ(*one->values.find("age"), int_value(32));
  EXPECT_EQ(one->values.find("id"), nullptr);  // the key is never among the values
  EXPECT_FALSE(ok(engine_->get_row("people", int_value(9))).has_value());

  // The ages are now 32, 25 and 40, so two rows pass. The flag in the order means descending,
  // which puts row 2 (40) ahead of row 1 (32).
  FfiQuery ordered = older_than(30);
  ordered.order_by = {FfiOrder{"age", true}};
  std::vector<FfiRow> found = ok(engine_->select("people", std::move(ordered)));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].pk, int_value(2));
  EXPECT_EQ(found[1].pk, int_value(1));
  EXPECT_EQ(ok(engine_->count("people", older_than(30))), 2u);

  // The count needs no column, the maximum does. Without grouping the whole table gives one row,
  // with its values in the order of this list: 3 rows, highest age 40.
  std::vector<FfiAgg> aggs = {FfiAgg{FfiAggFunc{FfiAggFunc::Count{}}, std::nullopt},
                              FfiAgg{FfiAggFunc{FfiAggFunc::Max{}}, "age"}};
  std::vector<FfiAggregateRow> agg = ok(engine_->aggregate("people", FfiQuery{}, {}, aggs));
  ASSERT_EQ(agg.size(), 1u);
  EXPECT_EQ(agg[0].values, (std::vector<F>{int_value(3), int_value(40)}));

  FfiMap<F> set = FfiMap<F>::from_entries({"name"}, {str_value("old")});
  // Ages 32 and 40 are above 30, so two rows are renamed. Only 40 is above 35, so the delete
  // removes one and leaves two.
  EXPECT_EQ(ok(engine_->update_rows("people", older_than(30), std::move(set))), 2u);
  EXPECT_EQ(ok(engine_->delete_rows("people", older_than(35))), 1u);
  EXPECT_EQ(committed_count(), 2u);
}

TEST_P(TableMethodsTest, CatalogMethods) {
  EXPECT_FALSE(ok(engine_->create_table(people_schema())));  // identical: not created again
  FfiTableSchema changed = people_schema();
  // From here on the definition differs from the stored one. create_table refuses it and changes
  // nothing, while ensure_table brings the stored table to it.
  changed.columns[1].unique = true;
  expect_error(engine_->create_table(changed),
               FfiVuqError{FfiVuqError::SchemaMismatch{
                   "people",
                   "table already exists with a different definition (use ensure_table to "
                   "migrate it)"}});
  EXPECT_TRUE(engine_->ensure_table(changed).ok());
  std::optional<FfiTableSchema> stored = ok(engine_->table_schema("people"));
  ASSERT_TRUE(stored.has_value());
  // The schema lists no indexed column; `name` appears because a UNIQUE column has an index of its
  // own.
  EXPECT_EQ(stored->indexed_columns, std::vector<std::string>{"name"});
  EXPECT_FALSE(ok(engine_->table_schema("nobody")).has_value());

  // Dropping the index of a UNIQUE column drops the constraint with it.
  EXPECT_TRUE(engine_->drop_index("people", "name").ok());
  stored = ok(engine_->table_schema("people"));
  EXPECT_TRUE(stored->indexed_columns.empty());
  EXPECT_FALSE(stored->columns[1].unique);
  EXPECT_TRUE(engine_->drop_index("people", "unknown").ok());  // nothing to drop
  // `age` is now the only index, since the one on `name` went with its constraint above.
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
  // The same name gives a different error here than in the count above, because this path finds no
  // such table instead of rejecting the name.
  expect_error(engine_->drop_index("nodes", "age"),
               FfiVuqError{FfiVuqError::TableNotFound{"nodes"}});

  EXPECT_EQ(ok(engine_->list_tables()).size(), 1u);
  // The result tells whether a table was there: true the first time, false the second. Dropping a
  // missing table is not an error.
  EXPECT_TRUE(ok(engine_->drop_table("people")));
  EXPECT_FALSE(ok(engine_->drop_table("people")));
  EXPECT_TRUE(ok(engine_->list_tables()).empty());
  expect_error(engine_->insert("people", core_row(row(1, "a", 1))),
               FfiVuqError{FfiVuqError::TableNotFound{"people"}});
}

// The handle's bulk writes read their rows from the argument one at a time; the transaction's
// take them all in core form. Both give the same keys or the same error, and store the same rows
// (none when a row fails, whichever row it is).
TEST_P(TableMethodsTest, BulkWritesReadFromTheArgumentMatchRowsInCoreForm) {
  // Without an id the column is left out of the row, and the table generates the key. `age` is a
  // free value so that a case can pass a string and break the column type.
  auto member = [](std::optional<int64_t> id, std::string email, F age) {
    std::vector<std::string> names = {"email", "age"};
    std::vector<F> values = {str_value(std::move(email)), std::move(age)};
    if (id) {
      names.push_back("id");
      values.push_back(int_value(*id));
    }
    return FfiMap<F>::from_entries(std::move(names), std::move(values));
  };
  FfiTableSchema members;
  members.name = "members";
  members.columns = {
      FfiColumn{"id", FfiColumnKind{FfiColumnKind::Int{}}, false, false, std::nullopt},
      FfiColumn{"email", FfiColumnKind{FfiColumnKind::Str{}}, false, true, std::nullopt},
      FfiColumn{"age", FfiColumnKind{FfiColumnKind::Int{}}, true, false, std::nullopt}};
  members.primary_key = "id";
  // Needed for the rows without an id; with the UNIQUE email, it lets one table serve all the
  // cases.
  members.auto_increment = true;

  // One run: the rows already stored, the batch to write, whether it replaces rows with the same
  // key, and what must come out.
  struct Case {
    const char* name;
    std::vector<FfiMap<F>> stored;
    std::vector<FfiMap<F>> rows;
    bool upsert;
    std::string expected;  // the start of the outcome
  };
  const F age = int_value(30);
  // In the first case the stored key 5 makes 6 the first generated key. The row with key 9 keeps
  // it, and the next generated key is 7, not 10: a key given within the batch doesn't move the
  // ones generated after it. The rows are then listed in key order, not in batch order.
  const std::vector<Case> cases = {
      {"keys given and generated",
       {member(5, "s@x", age)},
       {member(std::nullopt, "a@x", age), member(9, "b@x", age), member(std::nullopt, "c@x", age)},
       false,
       "keys 6 9 7 rows 5:30:s@x 6:30:a@x 7:30:c@x 9:30:b@x"},
      {"a key twice in the batch",
       {},
       {member(1, "a@x", age), member(2, "b@x", age), member(1, "c@x", age)},
       false,
       "error Duplicate primary key 1 in table 'members' rows"},
      {"a key twice in an upsert batch: the later row stands",
       {member(1, "s@x", age)},
       {member(1, "a@x", age), member(1, "b@x", int_value(7))},
       true,
       "keys 1 1 rows 1:7:b@x"},
      {"a UNIQUE value twice in the batch",
       {},
       {member(1, "a@x", age), member(2, "a@x", age)},
       false,
       "error Constraint violation in table 'members': UNIQUE column 'email' already has value"},
      {"a UNIQUE value held by a stored row",
       {member(1, "s@x", age)},
       {member(2, "a@x", age), member(3, "s@x", age)},
       false,
       "error Constraint violation in table 'members': UNIQUE column 'email' already has value"},
      {"a bad row first",
       {},
       {member(1, "a@x", str_value("old")), member(2, "b@x", age)},
       false,
       "error Schema mismatch in table 'members': column 'age' expects"},
      {"a bad row last",
       {member(9, "s@x", age)},
       {member(1, "a@x", age), member(2, "b@x", age), member(3, "c@x", str_value("old"))},
       false,
       "error Schema mismatch in table 'members': column 'age' expects"},
  };

  // The keys or the error, then the stored rows as id:age:email.
  auto outcome = [&](const FfiResult<std::vector<F>>& keys) {
    // Turns a result into one string, so that both ways of writing can be compared as a whole. The
    // stored rows are added after an error too, so rows left by a failed batch would show up in
    // the comparison.
    std::string out;
    if (keys.ok()) {
      out = "keys";
      for (const F& key : *keys) out += " " + std::to_string(std::get<F::Int>(key.variant).value);
    } else {
      out = "error " + display(keys.error());
    }
    out += " rows";
    for (const FfiRow& r : ok(engine_->select("members", FfiQuery{}))) {
      // An age that isn't an integer is shown as "?". The email is read without a check because
      // the column is NOT NULL and holds strings.
      const F& a = *r.values.find("age");
      out += " " + std::to_string(std::get<F::Int>(r.pk.variant).value) + ":" +
             (std::holds_alternative<F::Int>(a.variant)
                  ? std::to_string(std::get<F::Int>(a.variant).value)
                  : "?") +
             ":" + std::get<F::Str>(r.values.find("email")->variant).value;
    }
    return out;
  };
  auto committed_members = [&] { return ok(engine_->count("members", FfiQuery{})); };
  // Gives both paths one plain type to compare: an error is passed on as it is, and the encoded
  // keys are read into a vector.
  auto decoded = [](FfiResult<Encoded<Sequence<F>>> keys) -> FfiResult<std::vector<F>> {
    if (!keys.ok()) return keys.error();
    return ok(std::move(keys));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> outcomes;
    // The handle runs first and the transaction second, so outcomes[0] is the handle's and
    // outcomes[1] the transaction's.
    for (bool through_transaction : {false, true}) {
      // Dropping and creating the table again gives both ways the same start, the generated keys
      // included. On the first pass there is nothing to drop, which is no error.
      ok(engine_->drop_table("members"));
      ASSERT_TRUE(ok(engine_->create_table(members)));
      for (const FfiMap<F>& r : c.stored) ok(engine_->insert("members", core_row(r)));
      // The initial value is replaced in both branches; the variable is declared out here because
      // the checks below need it after the transaction is gone.
      FfiResult<std::vector<F>> keys = std::vector<F>{};
      if (through_transaction) {
        std::unique_ptr<VuqraTransaction> tx = begin();
        keys = decoded(c.upsert ? tx->upsert_many("members", core_rows(c.rows))
                                : tx->insert_many("members", core_rows(c.rows)));
        // The transaction must end before `outcome` reads the table through the handle, which sees
        // only committed rows. A failed write can't be committed, so it is rolled back.
        ok(keys.ok() ? tx->commit() : tx->rollback());
      } else {
        keys = decoded(c.upsert ? engine_->upsert_many("members", StreamedRows(c.rows))
                                : engine_->insert_many("members", StreamedRows(c.rows)));
      }
      outcomes.push_back(outcome(keys));
      // A failing batch writes none of its rows.
      if (!keys.ok()) {
        EXPECT_EQ(committed_members(), c.stored.size());
      }
    }
    // Only the start is compared with the expected text, as some cases leave out the end of the
    // message; the next line compares the two full outcomes with each other.
    EXPECT_EQ(outcomes[0].substr(0, c.expected.size()), c.expected) << outcomes[0];
    EXPECT_EQ(outcomes[0], outcomes[1]);
  }
}

TEST_P(TableMethodsTest, HandleInsertManyWritesAllOrNothing) {
  // The second row repeats the key of the first, so the error comes when one valid row has already
  // been taken, and that row must not remain.
  std::vector<FfiMap<F>> rows = {row(1, "a", 1), row(1, "b", 2)};
  expect_error(engine_->insert_many("people", StreamedRows(rows)),
               FfiVuqError{FfiVuqError::DuplicateKey{"people", "1"}});
  EXPECT_EQ(committed_count(), 0u);
}

TEST_P(TableMethodsTest, HandleChecksConversionThenFlagThenClosed) {
  // Kept open through the first half of the test, so each handle write below has two possible
  // reasons to fail, and the error shows which is checked first.
  std::unique_ptr<VuqraTransaction> tx = begin();
  // A conversion error wins over TransactionInProgress...
  expect_error(engine_->delete_rows("people", malformed()), kMalformed);
  FfiTableSchema bad = people_schema();
  // Names a column the schema doesn't have. Only the failure is checked here, not which error it
  // is.
  bad.primary_key = "missing";
  EXPECT_FALSE(engine_->create_table(bad).ok());
  // A sum without a column is a second fault in the same call; the broken filter is the one
  // reported.
  std::vector<FfiAgg> no_column = {FfiAgg{FfiAggFunc{FfiAggFunc::Sum{}}, std::nullopt}};
  expect_error(engine_->aggregate("people", malformed(), {}, no_column), kMalformed);
  // ...valid writes are refused, reads go on and do not see the transaction's rows.
  expect_error(engine_->insert("people", core_row(row(1, "a", 1))), kInProgress);
  ASSERT_TRUE(tx->insert("people", core_row(row(1, "a", 1))).ok());
  // The handle still counts 0 after the transaction's insert and gives 1 only after the commit
  // below.
  EXPECT_EQ(committed_count(), 0u);
  EXPECT_FALSE(ok(engine_->get_row("people", int_value(1))).has_value());
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(committed_count(), 1u);

  ASSERT_TRUE(engine_->close().ok());
  expect_error(engine_->count("people", malformed()), kMalformed);  // ...and over DatabaseClosed
  expect_error(engine_->count("people", FfiQuery{}), kDatabaseClosed);
  expect_error(engine_->insert("people", core_row(row(2, "b", 2))), kDatabaseClosed);
  expect_error(engine_->list_tables(), kDatabaseClosed);
}

// A valid, never-seen schema with one UNIQUE and one explicitly indexed column.
FfiTableSchema indexed_schema(std::string name) {
  FfiTableSchema s = people_schema();
  s.name = std::move(name);
  // Two indexes besides the rows' own tree, so creating this table would need three tree names.
  s.columns[1].unique = true;
  s.indexed_columns = {"age"};
  return s;
}

TEST_P(TableMethodsTest, RefusedSchemaConversionsInternNoTreeName) {
  // Names unseen in this process, whichever engines ran before.
  const std::string prefix = GetParam().name + "_";
  // Measured before any refused call. Every schema below has a name of its own, so a single name
  // interned by a refused call would raise the count.
  const size_t before = interned_count();
  std::unique_ptr<VuqraTransaction> tx = begin();
  // Both methods are refused here by the open transaction, after their schema has been converted
  // without error.
  for (int n = 0; n < 1'000; ++n) {
    expect_error(engine_->create_table(indexed_schema(prefix + "busy_" + std::to_string(n))),
                 kInProgress);
    expect_error(engine_->ensure_table(indexed_schema(prefix + "busy_" + std::to_string(n))),
                 kInProgress);
  }
  ASSERT_TRUE(tx->rollback().ok());
  ASSERT_TRUE(engine_->close().ok());
  // The same check on a closed handle, at a larger scale: 100,000 creations, with every tenth pass
  // adding an ensure_table under yet another name.
  for (int n = 0; n < 100'000; ++n) {
    expect_error(engine_->create_table(indexed_schema(prefix + "closed_" + std::to_string(n))),
                 kDatabaseClosed);
    if (n % 10 == 0) {
      expect_error(
          engine_->ensure_table(indexed_schema(prefix + "closed_ensure_" + std::to_string(n))),
          kDatabaseClosed);
    }
  }
  EXPECT_EQ(interned_count(), before);
}

TEST_P(TableMethodsTest, CreatedTablesKeepTheirTreeNamesInterned) {
  ASSERT_TRUE(ok(engine_->create_table(indexed_schema("kept"))));
  EXPECT_EQ(ok(engine_->insert("kept", core_row(row(1, "a", 10)))), int_value(1));
  EXPECT_EQ(ok(engine_->count("kept", older_than(5))), 1u);
  // The rows' tree and both index trees were named by the creation and the writes.
  const size_t after = interned_count();
  // Interning a name that is already known doesn't raise the count, so an unchanged count after
  // these three calls proves the names were there.
  intern("kept");
  intern("kept__idx_name");
  intern("kept__idx_age");
  EXPECT_EQ(interned_count(), after);
}

TEST_P(TableMethodsTest, TransactionSeesItsOwnWritesUntilRollback) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  // Creates a second table inside the transaction, so the rollback has a catalog change to undo as
  // well as rows.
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
  // The transaction's own rows in `people` have ages 50, 70 and 60; two of them are above 55.
  EXPECT_EQ(ok(tx->count("people", older_than(55))), 2u);
  EXPECT_EQ(ok(tx->select("people", older_than(55))).size(), 2u);
  EXPECT_TRUE(ok(tx->get_row("pets", int_value(1))).has_value());
  EXPECT_EQ(ok(engine_->list_tables()).size(), 1u);  // the handle sees the last commit only
  ASSERT_TRUE(tx->rollback().ok());
  EXPECT_EQ(ok(engine_->list_tables()).size(), 1u);
  EXPECT_EQ(committed_count(), 0u);
}

TEST_P(TableMethodsTest, TransactionWritesCommitTogether) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  // Ages 10, 20 and 30: the update sets the two above 15 to 99, the delete removes the two above
  // 98, and row 1 is left. Each step works on what the one before it wrote, still uncommitted.
  std::vector<FfiMap<F>> rows = {row(1, "a", 10), row(2, "b", 20), row(3, "c", 30)};
  EXPECT_EQ(ok(tx->insert_many("people", core_rows(std::move(rows)))).size(), 3u);
  FfiMap<F> set = FfiMap<F>::from_entries({"age"}, {int_value(99)});
  EXPECT_EQ(ok(tx->update_rows("people", older_than(15), std::move(set))), 2u);
  EXPECT_EQ(ok(tx->delete_rows("people", older_than(98))), 2u);
  // Neither a missing table nor an unchanged schema counts as a failure, so the transaction can
  // still commit after these two calls.
  EXPECT_FALSE(ok(tx->drop_table("nobody")));
  EXPECT_TRUE(tx->ensure_table(people_schema()).ok());
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(committed_count(), 1u);
}

TEST_P(TableMethodsTest, AnOperationErrorAbortsTheTransaction) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_TRUE(tx->insert("people", core_row(row(1, "a", 1))).ok());
  FfiVuqError duplicate{FfiVuqError::DuplicateKey{"people", "1"}};
  // The call that fails returns its own error. Only later calls, reads included, get the aborted
  // form that quotes it.
  expect_error(tx->insert("people", core_row(row(1, "b", 2))), duplicate);
  expect_error(tx->get_row("people", int_value(1)), aborted(duplicate));
  EXPECT_EQ(display(aborted(duplicate)),
            "An earlier operation in this transaction failed; roll it back: Duplicate primary "
            "key 1 in table 'people'");
  // The commit is refused too, so the first insert is lost although it succeeded by itself.
  expect_error(tx->commit(), aborted(duplicate));
  EXPECT_EQ(committed_count(), 0u);
}

// The state table: what every table method answers in each state of the transaction.
TEST_P(TableMethodsTest, StateTableCellByCell) {
  // One table method with fixed arguments, behind a common signature, so that the whole list can
  // run against a transaction in any state.
  struct Call {
    std::string name;
    std::function<FfiResult<void>(VuqraTransaction&)> run;
  };
  // Throws away the value and keeps only success or the error, because the methods return
  // different types.
  auto drop = [](auto result) -> FfiResult<void> {
    if (!result.ok()) return std::move(result).error();
    return {};
  };
  // The list must succeed as a whole on one open transaction, since the first failure would abort
  // it. So the inserts use different keys, 50 to 53, the update and delete match no row, and the
  // drop names a missing table. A new entry has to keep to this.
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
  // An empty `expected` means that every call succeeds; otherwise every call must fail with
  // exactly this error.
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
    ASSERT_TRUE(tx->rollback().ok());
  }
  {
    SCOPED_TRACE("ended, never aborted: TransactionClosed, never recorded");
    std::unique_ptr<VuqraTransaction> tx = begin();
    ASSERT_TRUE(tx->commit().ok());
    expect_all(*tx, kClosed);
    // The second round shows that the refusals of the first were not recorded; had they been,
    // these calls would answer aborted instead of closed.
    expect_all(*tx, kClosed);
  }
  {
    SCOPED_TRACE("aborted, not ended: a conversion still runs first and replaces the text");
    std::unique_ptr<VuqraTransaction> tx = begin();
    expect_error(tx->count("people", malformed()), kMalformed);
    expect_all(*tx, aborted(kMalformed));
    FfiTableSchema bad = people_schema();
    // Indexes a column the table doesn't have, so the schema fails in conversion, with an error
    // different from the first one.
    bad.indexed_columns = {"nope"};
    FfiVuqError bad_schema{
        FfiVuqError::SchemaMismatch{"people", "indexed column 'nope' is not a declared column"}};
    expect_error(tx->create_table(bad), bad_schema);
    // Later calls now quote the schema error, so the latest failed conversion takes the place of
    // the earlier cause.
    expect_all(*tx, aborted(bad_schema));
  }
  {
    SCOPED_TRACE("ended, aborted after the end");
    std::unique_ptr<VuqraTransaction> tx = begin();
    ASSERT_TRUE(tx->commit().ok());
    // The conversion runs even though the transaction has ended, and its failure is recorded:
    // later calls answer aborted where they would have answered closed.
    expect_error(tx->select("people", malformed()), kMalformed);
    expect_all(*tx, aborted(kMalformed));
  }
  {
    SCOPED_TRACE("ended, aborted before the end");
    std::unique_ptr<VuqraTransaction> tx = begin();
    expect_error(tx->delete_rows("people", malformed()), kMalformed);
    // The refused commit still ends the transaction, and afterwards the calls go on reporting the
    // abort and not the closed state.
    expect_error(tx->commit(), aborted(kMalformed));
    expect_all(*tx, aborted(kMalformed));
  }
  {
    SCOPED_TRACE("dead worker");
    std::unique_ptr<VuqraTransaction> tx = begin();
    // An operation that unwinds ends the worker thread; the thread's failure itself is recorded.
    FfiResult<void> died = tx->run([](auto&) -> Status { throw std::logic_error("boom"); });
    // The caller gets the loss of the worker, not the text of the exception thrown inside it.
    expect_error(died, kWorkerGoneError);
    expect_all(*tx, aborted(kWorkerGoneError));
    EXPECT_EQ(display(aborted(kWorkerGoneError)),
              "An earlier operation in this transaction failed; roll it back: Storage backend "
              "error: transaction worker thread exited unexpectedly");
  }
  // The only block whose inserts succeeded was rolled back, and the two commits above had nothing
  // to write.
  EXPECT_EQ(committed_count(), 0u);
}

TEST_P(TableMethodsTest, ConcurrentInsertsOnOneTransaction) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  constexpr int kPerThread = 50;
  // The bases 0 and 1000 are further apart than the 50 rows each thread writes, so the keys never
  // meet and any failure comes from running at the same time.
  auto writer = [&](int base) {
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_TRUE(tx->insert("people", core_row(row(base + i, "x", i))).ok());
    }
  };
  std::thread a(writer, 0);
  std::thread b(writer, 1000);
  a.join();
  b.join();
  // Counted after both joins, through the transaction itself: 100 rows, 50 from each thread. The
  // handle gives the same number once they are committed.
  EXPECT_EQ(ok(tx->count("people", FfiQuery{})), 2u * kPerThread);
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(committed_count(), 2u * kPerThread);
}

// Every test runs once for each engine kind, with the engine's name as the suffix, so a failure
// shows which engine it belongs to.
INSTANTIATE_TEST_SUITE_P(Engines, TableMethodsTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi::table_methods_test
