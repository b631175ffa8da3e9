// A plain SQL SELECT written row by row from stored records (encode_plain_select) against
// execute_select's result encoded whole: seeded random tables (scalar, text, list and map
// columns, some absent; pending writes over committed ones) and random SELECTs (`*`, column lists
// in any order with repeats, aliases and dotted paths, key ranges, index paths, ORDER BY, OFFSET,
// LIMIT) must give the same bytes, or the same error. An aggregate SELECT is left to
// execute_select.

#include "ffi/convert/sql_select.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/lang/sql/exec.h"
#include "core/lang/sql/parse.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/table_ddl.h"
#include "core/relational/schema/schema_builder.h"
#include "ffi/convert/lang.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::ffi::sql_select_test {
namespace {

// The primary key id is declared second, so the declared column order differs from a key-first
// order. Only g has an index. The three flags after each name are kind, nullable and unique, so id
// and g must be present in each row while the other columns may be null.
TableSchema select_schema() {
  auto built = TableSchemaBuilder("t", "id")
                   .column({"s", ColumnKind::Str, true, false, {}})
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"g", ColumnKind::Int, false, false, {}})
                   .column({"f", ColumnKind::Float, true, false, {}})
                   .column({"a", ColumnKind::Int, true, false, {}})
                   .column({"m", ColumnKind::Map, true, false, {}})
                   .index("g")
                   .build();
  // A non-fatal check, because the fatal gtest macros cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(built.ok());
  return *built;
}

// Draws rows and SELECT texts from one random stream, so a seed in a failure trace reproduces its
// case. Adding, removing or reordering a draw changes what later draws produce for every seed.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  // Gives 0 to n - 1 inclusive, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  PropValue small_int() { return PropValue(int64_t{pick(6) - 1}); }
  PropValue text() {
    static constexpr const char* kTexts[] = {"", "a", "ab", "b", "\xC3\xA9t\xC3\xA9"};
    // The bound must equal the number of texts. They include an empty one, a prefix pair and one
    // with bytes outside ASCII.
    return PropValue(kTexts[pick(5)]);
  }

  // id and g are set in every row because they are not nullable. For a and s, a missing column and
  // an explicit null are separate cases: a is left out in 20% of rows, and 15% of the other 80%
  // hold null, which is 12% overall.
  ColumnMap row(int64_t pk) {
    ColumnMap values{{"id", PropValue(pk)}, {"g", small_int()}};
    if (!chance(20)) values.emplace("a", chance(15) ? PropValue() : small_int());
    if (!chance(20)) values.emplace("s", chance(15) ? PropValue() : text());
    // Multiples of 0.5 from 0 to 2 are exact in binary, so the filter f > 1 matches exactly 1.5
    // and 2.
    if (!chance(30)) values.emplace("f", PropValue(0.5 * pick(5)));
    // Rows with a map go the decoding way; the others are written from their records.
    if (chance(20)) values.emplace("m", PropValue(PropValue::Map{{"x", small_int()}}));
    return values;
  }

  std::string select() {
    static constexpr const char* kItems[] = {"id", "s", "g", "f", "a", "m", "m.x", "nope"};
    std::string sql = "SELECT ";
    if (chance(30)) {
      sql += "*";
    } else {
      // Writes one to five items, counting down: a draw of 2 gives i = 3, 2, 1, with a comma after
      // the first two. Since i differs for each item, the aliases within one list never collide.
      for (int i = 1 + pick(5); i > 0; --i) {
        // The last name, which the schema lacks, can be reached only through the rarer draw over
        // eight, so unknown columns occur without dominating the queries.
        sql += kItems[pick(chance(95) ? 7 : 8)];
        if (chance(15)) sql += " AS x" + std::to_string(i);
        sql += i > 1 ? ", " : "";
      }
    }
    sql += " FROM t";
    switch (pick(5)) {
      case 0:
        break;
      case 1:
        // The bounds are drawn independently, so the lower one can exceed the upper one and the
        // range is then empty.
        sql += " WHERE id BETWEEN " + std::to_string(pick(30)) + " AND " + std::to_string(pick(30));
        break;
      case 2:
        sql += " WHERE id >= " + std::to_string(pick(30)) + " AND a <> 2";
        break;
      case 3:
        // The values run from -1 to 3 and the stored g from -1 to 4, so this lookup on the indexed
        // column usually finds rows.
        sql += " WHERE g = " + std::to_string(pick(5) - 1);
        break;
      default:
        sql += " WHERE s >= 'a' OR f > 1";
        break;
    }
    // Many rows share a value of s, so id follows it to break ties and fix one order for both
    // results.
    if (chance(30)) sql += chance(50) ? " ORDER BY id DESC" : " ORDER BY s, id";
    // LIMIT 0 is among the draws, and OFFSET can appear without LIMIT.
    if (chance(40)) sql += " LIMIT " + std::to_string(pick(8));
    if (chance(25)) sql += " OFFSET " + std::to_string(pick(5));
    return sql;
  }

 private:
  std::mt19937 rng_;
};

std::string bytes_of(std::span<const uint8_t> bytes) {
  // The explicit size keeps zero bytes, which would end a plain C string early.
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The plain SELECT's bytes through encode_plain_select, or its error.
template <typename Tx>
Result<std::string> streamed(Tx& tx, const lang::sql::stmt::Select& select) {
  // A binding error returns here and counts as the SELECT's error, just like one from the encoding
  // below.
  VUQ_ASSIGN_OR_RETURN(std::optional<lang::sql::BoundSelect> bound,
                       lang::sql::bind_plain_select(tx, select, Params{}));
  EXPECT_TRUE(bound.has_value());
  if (!bound) return std::string();
  VUQ_ASSIGN_OR_RETURN(Encoded<FfiQueryResult> encoded, encode_plain_select(tx, *bound));
  return bytes_of(encoded.bytes());
}

TEST(SqlSelect, RowsWrittenFromRecordsMatchTheExecutedResult) {
  const TableSchema schema = select_schema();
  size_t nonempty = 0;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Generator gen(seed);
    MemoryStorageBackend storage;
    {
      auto tx = storage.begin_write();
      ASSERT_TRUE(tx.ok());
      ASSERT_TRUE(create_table_in(*tx, schema).ok());
      for (int64_t pk = 0; pk < 30; ++pk) {
        if (gen.chance(25)) continue;
        // The keys ascend without repeats, so a plain insert cannot meet a stored row.
        ASSERT_TRUE(insert_in(*tx, schema, gen.row(pk), false).ok());
      }
      ASSERT_TRUE(std::move(*tx).commit().ok());
    }
    // This transaction stays open, so both routes read the pending writes over the committed rows.
    auto tx = storage.begin_write();
    ASSERT_TRUE(tx.ok());
    for (int i = gen.pick(6); i > 0; --i) {
      // Keys 30 to 33 were never committed, so an upsert can add a row and a delete can name an
      // absent one, which must still succeed.
      const int64_t pk = gen.pick(34);
      if (gen.chance(40)) {
        ASSERT_TRUE(delete_row_in(*tx, schema, PropValue(pk)).ok());
      } else {
        ASSERT_TRUE(insert_in(*tx, schema, gen.row(pk), true).ok());
      }
    }
    for (int qi = 0; qi < 40; ++qi) {
      const std::string sql = gen.select();
      SCOPED_TRACE(sql);
      Result<lang::sql::Statement> parsed = lang::sql::parse(sql);
      ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
      const auto& select = std::get<lang::sql::stmt::Select>(*parsed);
      Result<QueryResult> whole = lang::sql::execute_select(*tx, select, Params{});
      Result<std::string> rows = streamed(*tx, select);
      // Must stop the test on a mismatch, because the lines below read the value or the error of
      // both results.
      ASSERT_EQ(whole.ok(), rows.ok());
      if (!whole.ok()) {
        EXPECT_EQ(whole.error().to_string(), rows.error().to_string());
        continue;
      }
      nonempty += whole->rows.empty() ? 0 : 1;
      EXPECT_EQ(*rows, bytes_of(encode_query_result(*whole).bytes()));
    }
  }
  // Of 30 * 40 = 1200 queries, more than 500 must return rows. Otherwise the comparison could pass
  // on mostly empty results.
  EXPECT_GT(nonempty, 500u);
}

TEST(SqlSelect, AggregateSelectIsNotBoundAsPlain) {
  MemoryStorageBackend storage;
  auto tx = storage.begin_write();
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(create_table_in(*tx, select_schema()).ok());
  // The second query groups without calling an aggregate function, and it must be declined as
  // well.
  for (const char* sql : {"SELECT COUNT(*) FROM t", "SELECT g FROM t GROUP BY g",
                          "SELECT g, MAX(a) FROM t WHERE id > 1 GROUP BY g"}) {
    SCOPED_TRACE(sql);
    Result<lang::sql::Statement> parsed = lang::sql::parse(sql);
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    Result<std::optional<lang::sql::BoundSelect>> bound = lang::sql::bind_plain_select(
        *tx, std::get<lang::sql::stmt::Select>(*parsed), Params{});
    // Declining is a successful bind with an empty optional, which the caller can tell apart from
    // a binding error.
    ASSERT_TRUE(bound.ok()) << bound.error().to_string();
    EXPECT_FALSE(bound->has_value());
  }
}

}  // namespace
}  // namespace vuqra::ffi::sql_select_test
