/*
 * Checks the totals that db_stats reports for a whole database: rows per table, nodes and edges.
 * The test data mixes tables made through the catalog with pairs put straight into trees, which
 * shows that the catalog decides what is listed as a table. Each test runs once per storage
 * engine.
 */
#include "core/stats/db_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db.h"
#include "core/intern.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/table_ddl.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using namespace testing_tables;

TableSchema table(std::string name) {
  return build(TableSchemaBuilder(std::move(name), "id")
                   .set_auto_increment(true)
                   .column(col("id", ColumnKind::Int, false)));
}

template <typename Engine>
class DbStatsTest : public TableTest<Engine> {};
TYPED_TEST_SUITE(DbStatsTest, TableEngines);

TYPED_TEST(DbStatsTest, EmptyDatabase) {
  auto db = this->make_db();
  Result<DbStats> stats = db_stats(db);
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(*stats, DbStats{});
}

TYPED_TEST(DbStatsTest, CountsTablesInByteOrderAndGraphTrees) {
  auto db = this->make_db();
  ASSERT_TRUE(db.write_tx([&](auto& batch) -> Result<bool> {
                  auto& tx = batch.tx();
                  // Created as a, B, empty but expected as B, a, empty, because 'B' has the
                  // smaller byte value.
                  for (const char* name : {"a", "B", "empty"}) {
                    VUQ_TRY(create_table_in(tx, table(name)));
                  }
                  VUQ_TRY(insert_bulk_in(tx, table("a"), {{}, {}, {}}, false));
                  VUQ_TRY(insert_bulk_in(tx, table("B"), {{}}, false));
                  // Rows of a tree without catalog entry are not listed.
                  tx.put(intern("loose"), "k", "v");
                  for (const char* id : {"1", "2"}) tx.put(kNodesTree, id, "");
                  tx.put(kEdgesTree, "1", "");
                  return true;
                }).ok());
  // Writes of a transaction that has not committed are not counted.
  auto pending = db.storage()->begin_write();
  ASSERT_TRUE(pending.ok());
  pending->put(kNodesTree, "3", "");
  // This would be a fourth row of "a". The transaction is still open while db_stats runs, so the
  // expected counts stay at 3 rows and 2 nodes.
  pending->put(intern("a"), "zz", "");

  Result<DbStats> stats = db_stats(db);
  ASSERT_TRUE(stats.ok()) << stats.error().to_string();
  EXPECT_EQ(stats->tables,
            (std::vector<std::pair<std::string, uint64_t>>{{"B", 1}, {"a", 3}, {"empty", 0}}));
  EXPECT_EQ(stats->nodes, 2u);
  EXPECT_EQ(stats->edges, 1u);
}

}  // namespace
}  // namespace vuqra
