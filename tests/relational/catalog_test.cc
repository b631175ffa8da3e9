/*
 * Checks how table definitions are created, loaded, listed and dropped, with each test run once
 * per engine in TableEngines. A test opens its own database, changes it through write transactions
 * and then inspects it in two ways: through the catalog functions, and by dumping raw trees with
 * tree_of, which also shows leftovers that the catalog functions would not report. RecordingTx is
 * put around the transaction where the point is that nothing is written at all.
 */
#include "core/relational/schema/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/relational/ann/registry.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/table_ddl.h"
#include "core/relational/fulltext/fulltext_registry.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using namespace testing_tables;

// The flag changes only the UNIQUE setting of tag, so simple("t") and simple("t", true) share a
// name but are different definitions.
TableSchema simple(std::string name, bool unique_tag = false) {
  return build(TableSchemaBuilder(std::move(name), "id")
                   .set_auto_increment(true)
                   .column(col("id", ColumnKind::Int, false))
                   .column(col("tag", ColumnKind::Str, true, unique_tag)));
}

// Yields true when the table was made, false when the same definition is already stored, and an
// error when the call is refused.
Result<bool> create(auto& db, const TableSchema& schema) {
  return db.write_tx([&](auto& batch) { return create_table_in(batch.tx(), schema); });
}

// Yields true when a table was removed and false when there was none of that name.
Result<bool> drop(auto& db, std::string_view name) {
  return db.write_tx([&](auto& batch) { return drop_table_in(batch.tx(), name); });
}

// Rows written straight into a tree, as if left behind without a catalog entry.
void put_raw_rows(auto& db, const TableSchema& schema, const std::vector<Row>& rows) {
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(db.write_tx([&](auto& batch) {
                  for (const Row& row : rows) {
                    // Key and value are encoded as table rows are, so a later create_table_in can
                    // read them and index them.
                    batch.tx().put(schema.tree_name(), *sortable_key(row.pk),
                                   *encode_row(row.values));
                  }
                  return Result<bool>(true);
                }).ok());
}

template <typename Engine>
class CatalogTest : public TableTest<Engine> {};
TYPED_TEST_SUITE(CatalogTest, TableEngines);

TYPED_TEST(CatalogTest, CreateTwiceThenADifferentDefinition) {
  auto db = this->make_db();
  const TableSchema schema = simple("t");
  EXPECT_TRUE(*create(db, schema));
  // Taken after the first create and compared at the end, so that neither the repeat nor the
  // refused definition may change the catalog.
  const std::vector<KeyValue> meta = tree_of(db, kMetaTree);
  Result<bool> again = db.write_tx([&](auto& batch) {
    // Recording the calls is stricter than comparing trees: writing the same bytes again would
    // leave equal trees but still show up in puts.
    RecordingTx tx(batch.tx());
    Result<bool> created = create_table_in(tx, schema);
    EXPECT_TRUE(tx.puts.empty() && tx.dels.empty());
    return created;
  });
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);

  Result<bool> other = create(db, simple("t", true));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(
      other.error(),
      VuqError::schema_mismatch(
          "t",
          "table already exists with a different definition (use ensure_table to migrate it)"));
  EXPECT_EQ(tree_of(db, kMetaTree), meta);
}

TYPED_TEST(CatalogTest, ReservedAndMissingNames) {
  auto db = this->make_db();
  EXPECT_EQ(drop(db, "meta").error(), VuqError::reserved_table_name("meta"));
  EXPECT_FALSE(*drop(db, "absent"));
  Result<TableSchema> required =
      db.read_tx([&](auto& tx) { return require_schema_in(tx, "nodes"); });
  EXPECT_EQ(required.error(), VuqError::reserved_table_name("nodes"));
  required = db.read_tx([&](auto& tx) { return require_schema_in(tx, "absent"); });
  EXPECT_EQ(required.error(), VuqError::table_not_found("absent"));
  // Unlike require_schema_in, which reports a reserved name as an error, loading one succeeds with
  // an empty optional.
  Result<std::optional<TableSchema>> loaded =
      db.read_tx([&](auto& tx) { return load_schema_in(tx, "edges"); });
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
}

TYPED_TEST(CatalogTest, ListIsInByteOrderOfNames) {
  auto db = this->make_db();
  // The names are created out of order. By bytes 'B' (0x42) sorts before 'a' (0x61), and "a"
  // before the longer "a1"; an order that ignored case would give a, a1, B.
  for (const char* name : {"a1", "B", "a"}) ASSERT_TRUE(*create(db, simple(name)));
  Result<std::vector<TableSchema>> list = db.read_tx([&](auto& tx) { return list_schemas_in(tx); });
  ASSERT_TRUE(list.ok());
  std::vector<std::string> names;
  for (const TableSchema& s : *list) names.push_back(s.name());
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a1"}));
}

TYPED_TEST(CatalogTest, UndecodableEntryFailsTheList) {
  auto db = this->make_db();
  ASSERT_TRUE(*create(db, simple("a")));
  ASSERT_TRUE(db.write_tx([&](auto& batch) {
                  // The explicit length makes a one-byte entry whose only byte, 2, is reported as
                  // the version. The valid entry "a" does not save the list: one bad entry fails
                  // it whole.
                  batch.tx().put(kMetaTree, catalog_key("b"), std::string("\x02", 1));
                  return Result<bool>(true);
                }).ok());
  Result<std::vector<TableSchema>> list = db.read_tx([&](auto& tx) { return list_schemas_in(tx); });
  EXPECT_EQ(list.error(), VuqError::encoding("unsupported catalog entry version 2"));
}

TYPED_TEST(CatalogTest, CreateOverExistingRowsIndexesThem) {
  auto db = this->make_db();
  const TableSchema schema = simple("t", true);
  // Row 2 has no tag and gets no index entry, so three rows give two entries.
  put_raw_rows(db, schema, {{1, row_map({{"tag", "x"}})}, {2, {}}, {3, row_map({{"tag", "y"}})}});
  EXPECT_TRUE(*create(db, schema));
  EXPECT_EQ(tree_of(db, index_table(schema, "tag")).size(), 2u);

  auto dup = this->make_db();
  // Two rows share "x", so building the UNIQUE index must fail and take the catalog entry of the
  // same transaction with it.
  put_raw_rows(dup, schema, {{1, row_map({{"tag", "x"}})}, {2, row_map({{"tag", "x"}})}});
  EXPECT_EQ(create(dup, schema).error(),
            VuqError::constraint_violation(
                "t", "cannot make 'tag' UNIQUE: value Str(\"x\") appears more than once"));
  Result<std::optional<TableSchema>> loaded =
      dup.read_tx([&](auto& tx) { return load_schema_in(tx, "t"); });
  EXPECT_FALSE(loaded->has_value());
}

TYPED_TEST(CatalogTest, DropRemovesEverythingAndIdsRestart) {
  auto db = this->make_db();
  const TableSchema schema = simple("t", true);
  ASSERT_TRUE(*create(db, schema));
  // Two inserts move the auto-increment past 1, which the check after the second create relies on.
  ASSERT_TRUE(db.write_tx([&](auto& batch) {
                  return insert_bulk_in(batch.tx(), schema,
                                        {row_map({{"tag", "x"}}), row_map({{"tag", "y"}})}, false);
                }).ok());
  // Search index registries and data of the table, and of another table that must stay.
  ASSERT_TRUE(db.write_tx([&](auto& batch) -> Result<bool> {
                  auto& tx = batch.tx();
                  VUQ_TRY(fulltext::save_columns(tx, "t", {"tag"}));
                  VUQ_TRY(ann::save_columns(tx, "t", {"vec"}));
                  VUQ_TRY(fulltext::save_columns(tx, "u", {"tag"}));
                  // Key and value are placeholders, since the checks below only ask whether these
                  // trees are empty.
                  tx.put(fulltext::postings_table("t", "tag"), "k", "");
                  tx.put(ann::nodes_table("t", "vec"), "k", "");
                  tx.put(kMetaTree, fulltext::stats_key("t", "tag"), "");
                  tx.put(kMetaTree, ann::meta_key("t", "vec"), "");
                  return Result<bool>(true);
                }).ok());

  EXPECT_TRUE(*drop(db, "t"));
  Result<std::optional<TableSchema>> loaded =
      db.read_tx([&](auto& tx) { return load_schema_in(tx, "t"); });
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(tree_of(db, schema.tree_name()).empty());
  EXPECT_TRUE(tree_of(db, index_table(schema, "tag")).empty());
  EXPECT_TRUE(tree_of(db, fulltext::postings_table("t", "tag")).empty());
  EXPECT_TRUE(tree_of(db, ann::nodes_table("t", "vec")).empty());
  std::vector<std::string> meta_keys;
  for (const KeyValue& kv : tree_of(db, kMetaTree)) meta_keys.push_back(kv.key);
  // The registry of "u" must be the sole key left, so anything of "t" remaining in this tree would
  // appear as an extra key.
  EXPECT_EQ(meta_keys, std::vector<std::string>{fulltext::registry_key("u")});

  ASSERT_TRUE(*create(db, schema));
  // A row without values takes the next id. It must be 1 again; a counter that outlived the drop
  // would go on at 3.
  Result<std::vector<PropValue>> keys = db.write_tx(
      [&](auto& batch) { return insert_bulk_in(batch.tx(), schema, {ColumnMap()}, false); });
  EXPECT_EQ(*keys, std::vector<PropValue>{PropValue(1)});
}

TYPED_TEST(CatalogTest, ClearTableOfMissingTreeWritesNothing) {
  auto db = this->make_db();
  Result<bool> cleared = db.write_tx([&](auto& batch) -> Result<bool> {
    // The transaction's result tells whether clear_table issued no delete for a tree without
    // entries.
    RecordingTx tx(batch.tx());
    VUQ_TRY(clear_table(tx, "never_written"));
    return Result<bool>(tx.dels.empty());
  });
  EXPECT_TRUE(*cleared);
}

}  // namespace
}  // namespace vuqra
