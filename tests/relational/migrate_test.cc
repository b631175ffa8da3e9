/*
 * Checks how ensure_table_in takes a stored table to a new definition: which rows it rewrites,
 * which indexes it builds or empties, and which changes it refuses. The Migrated fixture creates
 * table m and fills it; its ensure method runs one migration and counts row writes, while rows and
 * stored read the outcome back. Its schema_ keeps the first definition throughout, so after a
 * migration it serves to find trees and scan rows, not to describe the table.
 */
#include "core/relational/ddl/migrate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/relational/ann/registry.h"
#include "core/relational/fulltext/fulltext_registry.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using namespace testing_tables;

// id Int key (auto-increment), name Str, n Int indexed, text Str, vec List.
TableSchemaBuilder base() {
  // Each call gives a fresh builder, so a test derives its target by chaining onto it. Adding a
  // column whose name exists redefines that column.
  return TableSchemaBuilder("m", "id")
      .set_auto_increment(true)
      .column(col("id", ColumnKind::Int, false))
      .column(col("name", ColumnKind::Str))
      .column(col("n", ColumnKind::Int))
      .column(col("text", ColumnKind::Str))
      .column(col("vec", ColumnKind::List))
      .index("n");
}

// Table m with three rows: (1, a, n 1), (2, b, n 1), (3, c, n 2).
template <typename Engine>
class Migrated {
 public:
  Migrated() : schema_(build(base())) {
    Result<bool> ready = db_.write_tx([&](auto& batch) -> Result<bool> {
      VUQ_TRY(ensure_table_in(batch.tx(), schema_));
      // No row gets a value for text or vec, which later makes NOT NULL on text fail.
      VUQ_TRY(
          insert_bulk_in(batch.tx(), schema_,
                         {row_map({{"name", "a"}, {"n", 1}}), row_map({{"name", "b"}, {"n", 1}}),
                          row_map({{"name", "c"}, {"n", 2}})},
                         false));
      return true;
    });
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(ready.ok()) << ready.error().to_string();
  }

  // Runs ensure_table_in and gives its error (if any) and the number of row puts it made.
  std::pair<Status, size_t> ensure(const TableSchema& schema) {
    // Set only once the migration has succeeded, so a refused one reports 0.
    size_t row_puts = 0;
    Result<bool> done = db_.write_tx([&](auto& batch) -> Result<bool> {
      RecordingTx tx(batch.tx());
      VUQ_TRY(ensure_table_in(tx, schema));
      // Counts puts into the table's row tree alone; catalog and index writes are left out.
      row_puts = tx.puts_into(schema.tree_name());
      return true;
    });
    return {done.ok() ? ok_status() : Status(done.error()), row_puts};
  }

  std::vector<Row> rows() {
    Result<std::vector<Row>> all = db_.read_tx([&](auto& tx) { return scan_all_in(tx, schema_); });
    EXPECT_TRUE(all.ok());
    return all.ok() ? *all : std::vector<Row>();
  }

  TableSchema stored() {
    Result<TableSchema> s = db_.read_tx([&](auto& tx) { return require_schema_in(tx, "m"); });
    EXPECT_TRUE(s.ok());
    return *s;
  }

  // Must be declared before db_: members are initialized in declaration order and db_ opens this
  // engine. Destruction runs in reverse, so the database goes first.
  Engine engine_;
  DbOf<Engine> db_ = DbOf<Engine>(engine_.open());
  TableSchema schema_;
};

// Each test starts with a filled table m from Migrated, while make_db from TableTest gives a
// separate database.
template <typename Engine>
class MigrateTest : public TableTest<Engine>, public Migrated<Engine> {};
TYPED_TEST_SUITE(MigrateTest, TableEngines);

TYPED_TEST(MigrateTest, EnsuringTheStoredDefinitionWritesNothing) {
  Result<bool> same = this->db_.write_tx([&](auto& batch) -> Result<bool> {
    RecordingTx tx(batch.tx());
    VUQ_TRY(ensure_table_in(tx, this->schema_));
    // Covers every tree, so even storing the same definition again would fail the test.
    return tx.puts.empty() && tx.dels.empty();
  });
  EXPECT_TRUE(*same);
}

TYPED_TEST(MigrateTest, AddedColumnsAndRewrittenRows) {
  struct Case {
    std::string name;
    TableSchemaBuilder builder;
    // Expected row puts, out of the three rows of m.
    size_t rewritten;
  };
  // Giving a default, even Null, writes the new column into all three rows, while a nullable
  // column without one leaves them as they are. Changing the default of a kept column touches no
  // row. Removing name rewrites all three, since each holds a value for it.
  const std::vector<Case> cases = {
      {"nullable without default", base().column(col("x", ColumnKind::Int)), 0},
      {"default of 0", base().column(col("x", ColumnKind::Int, true, false, PropValue(0))), 3},
      {"Null default", base().column(col("x", ColumnKind::Int, true, false, PropValue())), 3},
      {"changed default of a kept column",
       base().column(col("name", ColumnKind::Str, true, false, PropValue("z"))), 0},
      {"reordered columns", base().column(col("id", ColumnKind::Int, false)), 0},
      {"removed column", base().drop_column("name"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs the original three rows, so it gets its own database instead of the
    // fixture's.
    Migrated<TypeParam> fresh;
    TableSchema next = build(c.builder);
    auto [status, puts] = fresh.ensure(next);
    ASSERT_TRUE(status.ok()) << status.error().to_string();
    EXPECT_EQ(puts, c.rewritten);
    EXPECT_EQ(fresh.stored(), next);
  }
}

TYPED_TEST(MigrateTest, DefaultFillsOnlyRowsWithoutTheColumn) {
  TableSchema with_default = build(base().column(col("n2", ColumnKind::Int, true, false, 0)));
  ASSERT_TRUE(this->ensure(with_default).first.ok());
  for (const Row& row : this->rows()) EXPECT_EQ(row.values.at("n2"), PropValue(0));
  // Row 1 gets a value other than the default, so that old data surviving the removal of the
  // column could be told apart.
  ASSERT_TRUE(this->db_
                  .write_tx([&](auto& batch) {
                    return update_row_in(batch.tx(), with_default, 1,
                                         [](ColumnMap& v) { v["n2"] = PropValue(5); });
                  })
                  .ok());
  // Dropping and re-adding the column with another default keeps nothing of the old values.
  ASSERT_TRUE(this->ensure(build(base())).first.ok());
  TableSchema other_default = build(base().column(col("n2", ColumnKind::Int, true, false, 7)));
  ASSERT_TRUE(this->ensure(other_default).first.ok());
  // A 5 in row 1 or a 0 in the others would mean that dropping the column had left its values in
  // the rows.
  for (const Row& row : this->rows()) EXPECT_EQ(row.values.at("n2"), PropValue(7));
}

TYPED_TEST(MigrateTest, RefusalsLeaveTheTableUnchanged) {
  struct Case {
    std::string name;
    TableSchemaBuilder builder;
    VuqError error;
  };
  const VuqError key_error = VuqError::schema_mismatch(
      "m", "the primary key and auto-increment setting cannot be changed");
  // The data decides the last three cases. The values of n are 1, 1, 2, so UNIQUE fails on Int(1);
  // the new column x has neither stored values nor a default; and text is missing from the rows.
  const std::vector<Case> cases = {
      {"auto-increment off", base().set_auto_increment(false), key_error},
      {"key renamed",
       base().drop_column("id").column(col("key", ColumnKind::Int, false)).set_primary_key("key"),
       key_error},
      {"key kind", base().set_auto_increment(false).column(col("id", ColumnKind::Timestamp)),
       key_error},
      {"column kind", base().column(col("n", ColumnKind::Str)),
       VuqError::schema_mismatch("m", "column 'n' cannot change kind from Int to Str")},
      {"UNIQUE over duplicates", base().column(col("n", ColumnKind::Int, true, true)),
       VuqError::constraint_violation(
           "m", "cannot make 'n' UNIQUE: value Int(1) appears more than once")},
      {"new NOT NULL column without default", base().column(col("x", ColumnKind::Int, false)),
       VuqError::constraint_violation("m", "column 'x' is NOT NULL")},
      {"kept column made NOT NULL over a missing value",
       base().column(col("text", ColumnKind::Str, false)),
       VuqError::constraint_violation("m", "column 'text' is NOT NULL")},
  };
  // All cases run against the same table, so each refusal must leave it exactly as it was for the
  // next one to be meaningful.
  const std::vector<Row> before = this->rows();
  const std::vector<KeyValue> index_before = tree_of(this->db_, index_table(this->schema_, "n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each target is built from base(), so a case differs from the stored definition only by its
    // own change.
    Status status = this->ensure(build(c.builder)).first;
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(this->rows(), before);
    EXPECT_EQ(this->stored(), this->schema_);
    EXPECT_EQ(tree_of(this->db_, index_table(this->schema_, "n")), index_before);
  }
}

TYPED_TEST(MigrateTest, NotNullColumnOnAnEmptyTable) {
  auto db = this->make_db();
  TableSchema t = build(TableSchemaBuilder("e", "id").column(col("id", ColumnKind::Int, false)));
  // The same kind of column is refused on table m, whose rows have no value for it. Without rows
  // nothing breaks the rule.
  TableSchema t2 = build(TableSchemaBuilder("e", "id")
                             .column(col("id", ColumnKind::Int, false))
                             .column(col("x", ColumnKind::Int, false)));
  // Both calls share one transaction, so the second migrates a table that is not committed yet.
  Result<bool> done = db.write_tx([&](auto& batch) -> Result<bool> {
    VUQ_TRY(ensure_table_in(batch.tx(), t));
    VUQ_TRY(ensure_table_in(batch.tx(), t2));
    return true;
  });
  EXPECT_TRUE(done.ok());
}

TYPED_TEST(MigrateTest, IndexesFollowTheDefinition) {
  // The tree name can be asked for although schema_ has no index on name.
  const std::string_view name_index = index_table(this->schema_, "name");
  const std::string_view n_index = index_table(this->schema_, "n");
  // A new index is filled from every valued row.
  TableSchema indexed = build(base().index("name"));
  ASSERT_TRUE(this->ensure(indexed).first.ok());
  EXPECT_EQ(tree_of(this->db_, name_index).size(), 3u);
  // Making name UNIQUE (distinct values) rebuilds it; lifting UNIQUE but keeping the index
  // leaves the tree untouched.
  TableSchema unique = build(base().column(col("name", ColumnKind::Str, true, true)));
  ASSERT_TRUE(this->ensure(unique).first.ok());
  // Uses RecordingTx directly because ensure counts row puts only, and here both puts into and
  // deletes from the index tree must be zero.
  Result<size_t> touched = this->db_.write_tx([&](auto& batch) -> Result<size_t> {
    RecordingTx tx(batch.tx());
    VUQ_TRY(ensure_table_in(tx, indexed));
    return tx.puts_into(name_index) + std::count(tx.dels.begin(), tx.dels.end(), name_index);
  });
  EXPECT_EQ(*touched, 0u);
  // Dropping an index through the builder empties its tree; so does removing the column.
  ASSERT_TRUE(this->ensure(build(this->stored().to_builder().drop_index("name"))).first.ok());
  EXPECT_TRUE(tree_of(this->db_, name_index).empty());
  // Removing the column takes away its index entries and, as the loop below checks, its values in
  // the rows.
  ASSERT_TRUE(this->ensure(build(base().drop_column("n"))).first.ok());
  EXPECT_TRUE(tree_of(this->db_, n_index).empty());
  for (const Row& row : this->rows()) EXPECT_FALSE(row.values.contains("n"));
}

TYPED_TEST(MigrateTest, SearchIndexesOfGoneColumnsArePruned) {
  ASSERT_TRUE(this->db_
                  .write_tx([&](auto& batch) -> Result<bool> {
                    auto& tx = batch.tx();
                    VUQ_TRY(fulltext::save_columns(tx, "m", {"name", "text"}));
                    VUQ_TRY(ann::save_columns(tx, "m", {"vec"}));
                    // One placeholder pair in each search tree is enough to show whether the tree
                    // gets emptied.
                    tx.put(fulltext::docs_table("m", "text"), "k", "");
                    tx.put(ann::links_table("m", "vec"), "k", "");
                    return Result<bool>(true);
                  })
                  .ok());
  // text becomes Int-kind-free (removed), vec is removed; name stays.
  ASSERT_TRUE(this->ensure(build(base().drop_column("text").drop_column("vec"))).first.ok());
  // The registry must be cut down rather than deleted: name still exists and stays registered,
  // while text goes.
  Result<std::vector<std::string>> text_columns =
      this->db_.read_tx([&](auto& tx) { return fulltext::fulltext_columns_in(tx, "m"); });
  EXPECT_EQ(*text_columns, std::vector<std::string>{"name"});
  Result<std::vector<std::string>> vector_columns =
      this->db_.read_tx([&](auto& tx) { return ann::columns_in(tx, "m"); });
  EXPECT_TRUE(vector_columns->empty());
  // Dropping the registration is not enough; the data trees of the removed columns must be emptied
  // too.
  EXPECT_TRUE(tree_of(this->db_, fulltext::docs_table("m", "text")).empty());
  EXPECT_TRUE(tree_of(this->db_, ann::links_table("m", "vec")).empty());
}

TYPED_TEST(MigrateTest, PruningWritesNothingWhenEveryIndexStays) {
  ASSERT_TRUE(this->db_
                  .write_tx([&](auto& batch) -> Result<bool> {
                    VUQ_TRY(fulltext::save_columns(batch.tx(), "m", {"text"}));
                    VUQ_TRY(ann::save_columns(batch.tx(), "m", {"vec"}));
                    return true;
                  })
                  .ok());
  Result<bool> untouched = this->db_.write_tx([&](auto& batch) -> Result<bool> {
    RecordingTx tx(batch.tx());
    // Called directly with the unchanged definition. Both registered columns still exist in it, so
    // there is nothing to prune and the registries must not be written again.
    VUQ_TRY(retain_valid_in(tx, "m", &this->schema_));
    return tx.puts.empty() && tx.dels.empty();
  });
  ASSERT_TRUE(untouched.ok());
  EXPECT_TRUE(*untouched);
}

}  // namespace
}  // namespace vuqra
