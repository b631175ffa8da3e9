// Indexes created over rows already stored: the trees equal those that inserting the rows into the
// indexed table gives, and a UNIQUE build over repeated values fails as a row-by-row build would,
// naming the first repeating row in primary-key order and leaving nothing behind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/relational/db/read.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/migrate.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/keys.h"
#include "core/sortable_key.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using namespace testing_tables;

// id Int key, s Str, n Int, at Timestamp, u Uuid; with `indexed`, s, n and at indexed and u UNIQUE.
TableSchema table(bool indexed) {
  // Both variants have the same columns and differ only in indexes and in UNIQUE on u, so going
  // from one to the other needs no change to the rows.
  TableSchemaBuilder builder("t", "id");
  builder.column(col("id", ColumnKind::Int, false))
      .column(col("s", ColumnKind::Str))
      .column(col("n", ColumnKind::Int))
      .column(col("at", ColumnKind::Timestamp))
      .column(col("u", ColumnKind::Uuid, true, indexed));
  // There is no index call for u, because a UNIQUE column has an index tree anyway.
  if (indexed) builder.index("s").index("n").index("at");
  return build(std::move(builder));
}

// Rows with keys out of order, repeated values, negative numbers, empty and prefix-sharing texts,
// and missing and Null values.
std::vector<ColumnMap> sample_rows() {
  std::vector<ColumnMap> rows;
  // The fixed start value makes each call return the same rows, which the comparison of two
  // separately filled databases depends on.
  uint64_t state = 7;
  for (int64_t i = 0; i < 300; ++i) {
    // Unsigned arithmetic wraps on overflow, so the sequence is well defined.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // 7919 and 1000 share no factor, so the 300 keys are distinct. They lie in -500..499 and jump
    // about: i = 0, 1, 2 give -500, 419, 338.
    const int64_t id = static_cast<int64_t>((i * 7919) % 1000) - 500;
    ColumnMap row = row_map({{"id", id}});
    if (i % 11 != 0)
      row.insert_or_assign("s", std::string((state % 4) * 5, 'a') + std::to_string(i % 13));
    // Stores an explicit Null, replacing a text set just above. Rows such as i = 11 have no s at
    // all, so both forms of absence occur.
    if (i % 7 == 0) row.insert_or_assign("s", PropValue());
    // The shift leaves 24 bits, so the cast cannot turn negative and n falls in -25..24. With 300
    // rows many values repeat, giving index entries that differ only by row.
    if (i % 5 != 0) row.insert_or_assign("n", static_cast<int64_t>(state >> 40) % 50 - 25);
    // Only 17 distinct times occur, and i = 0 gives -3, a time before zero.
    row.insert_or_assign("at", Timestamp{static_cast<int64_t>(i % 17) * 1'000'000 - 3});
    Uuid u{};
    // Both bytes of i are used so that u stays distinct past 255: i = 1 and i = 257 agree in the
    // first byte and differ in the last.
    u.bytes[0] = static_cast<uint8_t>(i);
    u.bytes[15] = static_cast<uint8_t>(i >> 8);
    if (i % 3 != 0) row.insert_or_assign("u", u);
    rows.push_back(std::move(row));
  }
  return rows;
}

template <typename Engine>
class IndexBuildTest : public TableTest<Engine> {};
TYPED_TEST_SUITE(IndexBuildTest, TableEngines);

TYPED_TEST(IndexBuildTest, BuildOverStoredRowsEqualsInsertingIntoTheIndexedTable) {
  const TableSchema plain = table(false);
  const TableSchema indexed = table(true);
  auto built = this->make_db();
  ASSERT_TRUE(built
                  .write_tx([&](auto& batch) -> Result<bool> {
                    // The rows are committed under the definition without indexes, so the
                    // migration in the next transaction has to build every index from stored rows.
                    VUQ_TRY(create_table_in(batch.tx(), plain));
                    for (const ColumnMap& row : sample_rows()) {
                      VUQ_TRY(insert_in(batch.tx(), plain, row, false));
                    }
                    return true;
                  })
                  .ok());
  ASSERT_TRUE(built
                  .write_tx([&](auto& batch) -> Result<bool> {
                    VUQ_TRY(ensure_table_in(batch.tx(), indexed));
                    return true;
                  })
                  .ok());
  auto inserted = this->make_db();
  ASSERT_TRUE(inserted
                  .write_tx([&](auto& batch) -> Result<bool> {
                    // Here the indexes exist before the first row, so each insert adds its own
                    // entries. This gives the trees to compare with.
                    VUQ_TRY(create_table_in(batch.tx(), indexed));
                    for (const ColumnMap& row : sample_rows()) {
                      VUQ_TRY(insert_in(batch.tx(), indexed, row, false));
                    }
                    return true;
                  })
                  .ok());
  for (const std::string& column : indexed.def().indexed_columns) {
    SCOPED_TRACE(column);
    const std::string_view tree = index_table(indexed, column);
    const std::vector<KeyValue> entries = tree_of(built, tree);
    // Without this check, two empty trees would pass as equal.
    EXPECT_FALSE(entries.empty());
    EXPECT_EQ(entries, tree_of(inserted, tree));
  }
  // The migration must also leave the same row bytes and the same catalog contents as creating the
  // indexed table directly.
  EXPECT_EQ(tree_of(built, indexed.tree_name()), tree_of(inserted, indexed.tree_name()));
  EXPECT_EQ(tree_of(built, kMetaTree), tree_of(inserted, kMetaTree));
}

// Values of rows 1, 2, 3, ... (absent: no value).
using Column = std::vector<std::optional<PropValue>>;

// Writes rows without validation, index entries or a catalog entry. The value at position i gets
// key i + 1; nullopt leaves v out of the row, while a null PropValue is stored as Null.
void put_raw(auto& db, const TableSchema& schema, const Column& values) {
  ASSERT_TRUE(db.write_tx([&](auto& batch) {
                  for (size_t i = 0; i < values.size(); ++i) {
                    ColumnMap row;
                    if (values[i]) row.insert_or_assign("v", *values[i]);
                    batch.tx().put(schema.tree_name(),
                                   *sortable_key(PropValue(static_cast<int64_t>(i + 1))),
                                   *encode_row(row));
                  }
                  return Result<bool>(true);
                }).ok());
}

TYPED_TEST(IndexBuildTest, UniqueBuildFailsAtTheFirstRepeatInKeyOrderAndLeavesNothing) {
  struct Case {
    std::string name;
    ColumnKind kind;
    Column values;
    VuqError error;
    bool validated = true;  // false: only registration over the rows reads them unvalidated
  };
  auto repeat = [](std::string_view value) {
    return VuqError::constraint_violation(
        "t", fmt::format("cannot make 'v' UNIQUE: value {} appears more than once", value));
  };
  const PropValue null;
  // The error names the first row, in key order, that repeats an earlier one. With z, a, z, a that
  // is row 3, so z is named although a sorts first; with 1, 2, 3, 2, 1 it is row 4, so 2 is named.
  // The Null and the missing value in the second case do not count as repeats of each other.
  const std::vector<Case> cases = {
      {"later repeat of a smaller value",
       ColumnKind::Str,
       {"z", "a", "z", "a"},
       repeat("Str(\"z\")")},
      {"repeat across gaps",
       ColumnKind::Str,
       {"a", null, std::nullopt, "b", "a"},
       repeat("Str(\"a\")")},
      {"ints, inner pair first",
       ColumnKind::Int,
       {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{2}, int64_t{1}},
       repeat("Int(2)")},
      {"prefix-sharing texts", ColumnKind::Str, {"ab", "a", "abc", "b", "a"}, repeat("Str(\"a\")")},
      // Rows never validated: a value without sortable key ends the build where a row-by-row
      // build would stop, after any repeat before it.
      {"repeat before a value without key",
       ColumnKind::Str,
       {"x", "x", PropValue(1.5), "y"},
       repeat("Str(\"x\")"),
       false},
      {"value without key before a repeat",
       ColumnKind::Str,
       {"x", PropValue(1.5), "x"},
       sortable_encode(PropValue(1.5)).error(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableSchemaBuilder base("t", "id");
    base.column(col("id", ColumnKind::Int, false)).column(col("v", c.kind)).index("v");
    // base has to stay usable here, as the next line extends it by redefining v as UNIQUE.
    const TableSchema before = build(base);
    const TableSchema unique = build(std::move(base).column(col("v", c.kind, true, true)));
    // A migration that makes the indexed column UNIQUE, and registration over the stored rows.
    if (c.validated) {
      auto migrated = this->make_db();
      put_raw(migrated, before, c.values);
      // Stores the definition alone and builds no index, so the index tree is empty before the
      // migration and must be empty again after it fails.
      Result<bool> adopted = migrated.write_tx([&](auto& batch) -> Result<bool> {
        VUQ_TRY(store_def(batch.tx(), before));
        return true;
      });
      ASSERT_TRUE(adopted.ok());
      // Rows and catalog are saved before the attempt, to show that the failed transaction changed
      // neither.
      const std::vector<KeyValue> rows = tree_of(migrated, before.tree_name());
      const std::vector<KeyValue> meta = tree_of(migrated, kMetaTree);
      Result<bool> made = migrated.write_tx([&](auto& batch) -> Result<bool> {
        VUQ_TRY(ensure_table_in(batch.tx(), unique));
        return true;
      });
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error(), c.error) << made.error().to_string();
      EXPECT_EQ(tree_of(migrated, before.tree_name()), rows);
      EXPECT_EQ(tree_of(migrated, kMetaTree), meta);
      EXPECT_TRUE(tree_of(migrated, index_table(before, "v")).empty());
    }

    // The second path starts with rows and no catalog entry, so create_table_in itself has to find
    // the repeat. Every case takes this path, including those with a value that does not fit the
    // column kind.
    auto fresh = this->make_db();
    put_raw(fresh, unique, c.values);
    Result<bool> created =
        fresh.write_tx([&](auto& batch) { return create_table_in(batch.tx(), unique); });
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), c.error) << created.error().to_string();
    // The new definition must not outlive the failed build, or the table would be listed as UNIQUE
    // over repeated values.
    EXPECT_TRUE(tree_of(fresh, kMetaTree).empty());
    EXPECT_TRUE(tree_of(fresh, index_table(unique, "v")).empty());
  }
}

}  // namespace
}  // namespace vuqra
