/*
 * Runs point gets, full scans and equality, range and prefix index lookups over a small people
 * table, once per engine in TableEngines, and checks the rows, their order and the errors. The
 * fixture seeds five rows through insert_bulk_in; tests then read through pks, which reduces a
 * result to its primary keys, or through error_of, which expects the read to fail. Several tests
 * put or delete raw rows and index entries themselves, so that the index and the rows disagree.
 * The closing test needs no database and calls indexable on a hand-built row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/relational/db/read.h"
#include "core/relational/db/write.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/schema/keys.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using namespace testing_tables;
using namespace std::string_literals;

template <typename Engine>
class RowReadTest : public TableTest<Engine> {
 protected:
  // Column name and age each get an index, while id is the primary key. The seeded data gives four
  // age entries (20, 30, 30, 40) and three name entries, because rows without a value add none;
  // later tests rely on these counts.
  RowReadTest()
      : schema_(build(TableSchemaBuilder("people", "id")
                          .column(col("id", ColumnKind::Int, false))
                          .column(col("name", ColumnKind::Str))
                          .column(col("age", ColumnKind::Int))
                          .index("name")
                          .index("age"))) {
    // Ids are inserted as 3, 1, 2, 4, 5, so a read that returned insertion order would fail the
    // ordering tests. Row 4 has an explicit null name and row 5 leaves out both name and age,
    // which covers the two ways a column can lack a value.
    Result<std::vector<PropValue>> keys = db_.write_tx([&](auto& batch) {
      return insert_bulk_in(
          batch.tx(), schema_,
          {row_map({{"id", 3}, {"name", "abc"}, {"age", 30}}),
           row_map({{"id", 1}, {"name", "ab"}, {"age", 40}}),
           row_map({{"id", 2}, {"name", "b"}, {"age", 30}}),
           row_map({{"id", 4}, {"name", PropValue()}, {"age", 20}}), row_map({{"id", 5}})},
          false);
    });
    EXPECT_TRUE(keys.ok()) << keys.error().to_string();
  }

  // The primary keys of a read's rows, in the order given.
  template <typename Op>
  std::vector<PropValue> pks(Op&& op) {
    // The callback is generic because the transaction type differs by engine.
    Result<std::vector<Row>> rows = db_.read_tx([&](auto& tx) { return op(tx); });
    EXPECT_TRUE(rows.ok()) << rows.error().to_string();
    std::vector<PropValue> out;
    // A failed read is already recorded by the EXPECT above, and an empty list is returned. ASSERT
    // macros can't be used here, since they return void from the enclosing function.
    if (rows.ok()) {
      for (const Row& row : *rows) out.push_back(row.pk);
    }
    return out;
  }

  // Runs a read that must fail and hands back its error for the caller to inspect.
  template <typename Op>
  VuqError error_of(Op&& op) {
    Result<std::vector<Row>> rows = db_.read_tx([&](auto& tx) { return op(tx); });
    EXPECT_FALSE(rows.ok());
    // error() is read only after a failure. An unexpected success yields not_found as a filler, so
    // the caller still has a value to compare after the EXPECT has recorded the problem.
    return rows.ok() ? VuqError::not_found() : rows.error();
  }

  // Declared before schema_, so both are initialised, in this order, by the time the constructor
  // body writes the seed rows.
  DbOf<Engine> db_ = this->make_db();
  TableSchema schema_;
};
TYPED_TEST_SUITE(RowReadTest, TableEngines);

TYPED_TEST(RowReadTest, GetFindsStoredRowsAndKeysWithoutSortableFormFindNothing) {
  Result<std::optional<Row>> row =
      this->db_.read_tx([&](auto& tx) { return get_in(tx, this->schema_, PropValue(1)); });
  ASSERT_TRUE(row.ok());
  ASSERT_TRUE(row->has_value());
  // The primary key is held in Row::pk and is absent from the value map, although the row was
  // inserted with an id column.
  EXPECT_EQ(**row, (Row{1, row_map({{"name", "ab"}, {"age", 40}})}));

  // The first seven keys have no sortable form and 99 has one but no row; a get answers both with
  // an empty optional, not an error. PropValue(1.0) must not match the row with id 1. The s suffix
  // on the string keeps the bytes after its NUL, which a plain literal would lose.
  const std::vector<PropValue> no_row = {PropValue(),
                                         PropValue(1.0),
                                         PropValue(true),
                                         PropValue(Bytes{"\x01"}),
                                         PropValue(PropValue::List{}),
                                         PropValue(PropValue::Map{}),
                                         PropValue("a\0b"s),
                                         PropValue(99)};
  for (const PropValue& key : no_row) {
    SCOPED_TRACE(key.debug());
    Result<std::optional<Row>> found =
        this->db_.read_tx([&](auto& tx) { return get_in(tx, this->schema_, key); });
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found->has_value());
  }
}

// No row was ever written for this schema, so a get must treat the absent tree like an empty one
// and succeed with no value.
TYPED_TEST(RowReadTest, GetOnATableWithoutTreeFindsNothing) {
  TableSchema other = build(TableSchemaBuilder("ghost", "id").column(col("id", ColumnKind::Str)));
  Result<std::optional<Row>> row =
      this->db_.read_tx([&](auto& tx) { return get_in(tx, other, PropValue("x")); });
  ASSERT_TRUE(row.ok());
  EXPECT_FALSE(row->has_value());
}

TYPED_TEST(RowReadTest, ScanAllGivesEveryRowInKeyOrder) {
  EXPECT_EQ(this->pks([&](auto& tx) { return scan_all_in(tx, this->schema_); }),
            (std::vector<PropValue>{1, 2, 3, 4, 5}));
  TableSchema empty = build(TableSchemaBuilder("empty", "id").column(col("id", ColumnKind::Int)));
  EXPECT_TRUE(this->pks([&](auto& tx) { return scan_all_in(tx, empty); }).empty());
}

TYPED_TEST(RowReadTest, ScanAllFailsOnOneUndecodableRow) {
  ASSERT_TRUE(this->db_
                  .write_tx([&](auto& batch) {
                    // Key 9 sorts after the seeded keys 1 to 5, so the scan meets five good rows
                    // first and must still fail as a whole instead of returning those it has
                    // decoded.
                    batch.tx().put(this->schema_.tree_name(), *sortable_key(PropValue(9)), "\x01");
                    return Result<bool>(true);
                  })
                  .ok());
  EXPECT_EQ(this->error_of([&](auto& tx) { return scan_all_in(tx, this->schema_); }).kind(),
            VuqError::Kind::Encoding);
}

TYPED_TEST(RowReadTest, EqualityLookupMatchesWholeValuesOnly) {
  struct Case {
    std::string column;
    PropValue value;
    std::vector<PropValue> pks;
  };
  const std::vector<Case> cases = {
      {"name", "ab", {1}},                        // not abc: the terminator ends the value
      {"name", "abc", {3}}, {"age", 30, {2, 3}},  // ties in primary-key order
      {"age", 99, {}},      {"id", 1, {}},        // the primary key has no index tree
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + " " + c.value.debug());
    EXPECT_EQ(this->pks([&](auto& tx) {
      return index_lookup_eq_in(tx, this->schema_, c.column, c.value);
    }),
              c.pks);
  }
}

TYPED_TEST(RowReadTest, LookupErrors) {
  struct Case {
    std::string name;
    // std::function fixes the transaction type for this engine, which lets differently typed
    // generic lambdas share one vector.
    std::function<Result<std::vector<Row>>(ReadTxOf<TypeParam>&)> op;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"float value",
       [&](auto& tx) { return index_lookup_eq_in(tx, this->schema_, "age", PropValue(1.5)); },
       "only Int/Str/Timestamp/Uuid values can be used as a primary key or indexed column"},
      {"nul value",
       [&](auto& tx) { return index_lookup_eq_in(tx, this->schema_, "name", PropValue("a\0"s)); },
       "strings used as a primary key or indexed value cannot contain a NUL byte"},
      {"unknown column, no entries",
       [&](auto& tx) { return index_lookup_eq_in(tx, this->schema_, "nope", PropValue(1)); },
       "no such column 'nope'"},
      {"range bound without key",
       [&](auto& tx) {
         // The lower bound is open and only the upper one is a Bool, so a single bound without a
         // key form is enough to reject the range.
         return index_lookup_range_in(tx, this->schema_, "age", ValueBound(Unbounded{}),
                                      ValueBound(IncludedValue{PropValue(true)}));
       },
       "only Int/Str/Timestamp/Uuid values can be used as a primary key or indexed column"},
      {"prefix on Int",
       [&](auto& tx) { return index_lookup_prefix_in(tx, this->schema_, "age", "1"); },
       "prefix search is only supported on Str columns, 'age' is Int"},
      {"prefix on unknown column",
       [&](auto& tx) { return index_lookup_prefix_in(tx, this->schema_, "nope", "1"); },
       "no such column 'nope'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VuqError error = this->error_of(c.op);
    // The cases share one kind, so the message is what tells a bad value from a bad column.
    EXPECT_EQ(error.kind(), VuqError::Kind::Encoding);
    EXPECT_EQ(error.message(), c.message);
  }
}

TYPED_TEST(RowReadTest, RangeAndPrefixLookupsComeInValueOrder) {
  // The age index runs (20, 4), (30, 2), (30, 3), (40, 1) as value and primary key. Starting at 30
  // inclusive therefore gives 2, 3, 1: value first, then key among ties.
  EXPECT_EQ(this->pks([&](auto& tx) {
    return index_lookup_range_in(tx, this->schema_, "age", ValueBound(IncludedValue{30}),
                                 ValueBound(Unbounded{}));
  }),
            (std::vector<PropValue>{2, 3, 1}));
  // An excluded bound drops the entries holding that value, here (20, 4) and (40, 1), leaving the
  // two rows aged 30.
  EXPECT_EQ(this->pks([&](auto& tx) {
    return index_lookup_range_in(tx, this->schema_, "age", ValueBound(ExcludedValue{20}),
                                 ValueBound(ExcludedValue{40}));
  }),
            (std::vector<PropValue>{2, 3}));
  // The empty prefix reads the whole index: every valued row, by value.
  EXPECT_EQ(
      this->pks([&](auto& tx) { return index_lookup_prefix_in(tx, this->schema_, "name", ""); }),
      (std::vector<PropValue>{1, 3, 2}));
  // Unlike the equality lookup, a prefix of "ab" matches both "ab" and "abc".
  EXPECT_EQ(
      this->pks([&](auto& tx) { return index_lookup_prefix_in(tx, this->schema_, "name", "ab"); }),
      (std::vector<PropValue>{1, 3}));
  EXPECT_TRUE(
      this->pks([&](auto& tx) { return index_lookup_prefix_in(tx, this->schema_, "name", "c"); })
          .empty());
}

TYPED_TEST(RowReadTest, StaleEntriesAreSkippedAndLeftInPlace) {
  // Entries for a row that is gone and for a row whose value moved on, written behind the
  // writer's back.
  const std::string_view tree = index_table(this->schema_, "age");
  ASSERT_TRUE(this->db_
                  .write_tx([&](auto& batch) {
                    // No row 77 exists, so this entry points at nothing.
                    batch.tx().put(tree, *index_key(PropValue(30), PropValue(77)), "");
                    // Row 1 exists but its age is 40, so an entry claiming 30 must be checked
                    // against the row and rejected.
                    batch.tx().put(tree, *index_key(PropValue(30), PropValue(1)), "");
                    return Result<bool>(true);
                  })
                  .ok());
  EXPECT_EQ(this->pks([&](auto& tx) { return index_lookup_eq_in(tx, this->schema_, "age", 30); }),
            (std::vector<PropValue>{2, 3}));
  // Four seeded entries plus the two stale ones make six: the lookup filtered its result without
  // deleting anything.
  EXPECT_EQ(tree_of(this->db_, tree).size(), 6u);
}

// Index reads resolve their entries in groups; stale entries scattered over many groups (rows
// gone, values moved on, entries naming rows never written) are skipped wherever they fall, the
// live rows keep entry order, and a damaged entry fails the read.
TYPED_TEST(RowReadTest, StaleEntriesAcrossManyReadGroupsAreSkipped) {
  const std::string_view rows = this->schema_.tree_name();
  const std::string_view ages = index_table(this->schema_, "age");
  std::vector<PropValue> live;
  ASSERT_TRUE(this->db_
                  .write_tx([&](auto& batch) {
                    auto& tx = batch.tx();
                    // Sixty entries are written under age 50, a value no seeded row has. Id 100 is
                    // divisible by 5, so its row says 51; id 101 is live; id 102 is divisible by 3
                    // and gets no row. In total 20 rows are missing and 8 have moved on, leaving
                    // 32 live.
                    for (int64_t id = 100; id < 160; ++id) {
                      const int64_t age = id % 5 == 0 ? 51 : 50;  // entry says 50; value moved on
                      tx.put(ages, *index_key(PropValue(50), PropValue(id)), "");
                      if (id % 3 == 0) continue;  // row gone
                      tx.put(rows, *sortable_key(PropValue(id)),
                             *encode_row(row_map({{"name", "n"}, {"age", age}})));
                      // Ids rise through the loop, so live is already in the order the index
                      // yields entries of equal age.
                      if (age == 50) live.push_back(PropValue(id));
                    }
                    return Result<bool>(true);
                  })
                  .ok());
  auto lookup = [&](auto& tx) { return index_lookup_eq_in(tx, this->schema_, "age", 50); };
  EXPECT_EQ(this->pks(lookup), live);
  // A range closed at 50 on both ends must agree with the equality lookup, including its skipping
  // of stale entries.
  EXPECT_EQ(this->pks([&](auto& tx) {
              return index_lookup_range_in(tx, this->schema_, "age", ValueBound(IncludedValue{50}),
                                           ValueBound(IncludedValue{50}));
            }),
            live);
  // A damaged entry (its pk part cut short) fails the read, as does a damaged row behind a live
  // entry.
  ASSERT_TRUE(this->db_
                  .write_tx([&](auto& batch) {
                    // The shortened key still begins with the encoded 50, so the lookup reaches
                    // it. An entry that can't be decoded is an error, in contrast to a well-formed
                    // entry whose row is missing, which is skipped.
                    std::string cut = *index_key(PropValue(50), PropValue(200));
                    cut.pop_back();
                    batch.tx().put(ages, cut, "");
                    return Result<bool>(true);
                  })
                  .ok());
  EXPECT_EQ(this->error_of(lookup).kind(), VuqError::Kind::Encoding);
}

// Inside a write transaction an index read walks its entries while reading rows from the same
// transaction: it must see the pending rows and entries, skip entries whose pending row is gone,
// and fail on a pending damaged row as the read of that row does.
TYPED_TEST(RowReadTest, IndexReadsInAWriteTransactionSeeItsPendingWrites) {
  const std::string_view rows = this->schema_.tree_name();
  const std::string_view ages = index_table(this->schema_, "age");
  // The explicit return type lets VUQ_ASSIGN_OR_RETURN pass a failed read out of the lambda, where
  // the final ASSERT reports it. Checks inside use EXPECT because ASSERT would return void.
  Result<bool> checked = this->db_.write_tx([&](auto& batch) -> Result<bool> {
    auto& tx = batch.tx();
    // A raw put doesn't maintain the index, so the row and its age entry are written separately.
    tx.put(rows, *sortable_key(PropValue(6)), *encode_row(row_map({{"name", "f"}, {"age", 30}})));
    tx.put(ages, *index_key(PropValue(30), PropValue(6)), "");
    tx.del(rows, *sortable_key(PropValue(3)));  // its entry (30, 3) is now stale
    // Of the seeded rows aged 30, row 2 remains and row 3 was just deleted; pending row 6 joins
    // them, giving 2, 6.
    VUQ_ASSIGN_OR_RETURN(std::vector<Row> found,
                         index_lookup_eq_in(tx, this->schema_, "age", PropValue(30)));
    std::vector<PropValue> pks;
    for (const Row& row : found) pks.push_back(row.pk);
    EXPECT_EQ(pks, (std::vector<PropValue>{2, 6}));
    // get_by_key_in takes the encoded key together with the primary key value, and must build the
    // same row as get_in does from the value alone.
    VUQ_ASSIGN_OR_RETURN(std::optional<Row> by_key,
                         get_by_key_in(tx, this->schema_, *sortable_key(PropValue(6)), 6));
    VUQ_ASSIGN_OR_RETURN(std::optional<Row> by_pk, get_in(tx, this->schema_, PropValue(6)));
    EXPECT_EQ(by_key, by_pk);
    EXPECT_EQ(by_key, (Row{6, row_map({{"name", "f"}, {"age", 30}})}));

    // Only the row bytes are replaced; the entry (30, 2) stays, so the index lookup still arrives
    // at the damaged row.
    tx.put(rows, *sortable_key(PropValue(2)), "\x01");
    Result<std::optional<Row>> damaged = get_in(tx, this->schema_, PropValue(2));
    Result<std::vector<Row>> through_index =
        index_lookup_eq_in(tx, this->schema_, "age", PropValue(30));
    EXPECT_FALSE(damaged.ok());
    EXPECT_FALSE(through_index.ok());
    if (!damaged.ok() && !through_index.ok()) {
      // The whole error must match, not just its kind, so a caller sees the same failure whichever
      // way it reached the row.
      EXPECT_EQ(through_index.error(), damaged.error());
      EXPECT_EQ(damaged.error().kind(), VuqError::Kind::Encoding);
    }
    return true;
  });
  ASSERT_TRUE(checked.ok()) << checked.error().to_string();
}

// With an empty entry list there is no row to resolve, so the column name has to be checked up
// front for this to fail.
TYPED_TEST(RowReadTest, ResolveChecksTheColumnEvenWithoutEntries) {
  VuqError error = this->error_of(
      [&](auto& tx) { return resolve_index_rows_in(tx, this->schema_, "nope", {}); });
  EXPECT_EQ(error.message(), "no such column 'nope'");
}

TEST(IndexableTest, KeyColumnValuesAndNulls) {
  TableSchema schema = build(TableSchemaBuilder("t", "id")
                                 .column(col("id", ColumnKind::Int))
                                 .column(col("a", ColumnKind::Int)));
  // Column a is null in the row, while b has a value but isn't declared in the schema.
  Row row{7, row_map({{"a", PropValue()}, {"b", 2}})};
  ASSERT_NE(indexable(row, schema, "id"), nullptr);
  EXPECT_EQ(*indexable(row, schema, "id"), PropValue(7));
  // A null value and an absent column both give nullptr, meaning there is nothing to index.
  EXPECT_EQ(indexable(row, schema, "a"), nullptr);
  EXPECT_EQ(indexable(row, schema, "missing"), nullptr);
  // The value is found by name in the row even though the schema doesn't list the column.
  EXPECT_EQ(*indexable(row, schema, "b"), PropValue(2));
}

}  // namespace
}  // namespace vuqra
