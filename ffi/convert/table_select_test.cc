// The select result written row by row from stored records (ops::select) against the rows of
// select_in encoded whole: seeded random tables (scalar, text, list and map columns; several
// indexes; pending writes over committed ones) and random queries (index paths, ranges, ORDER BY,
// OFFSET, LIMIT, projections) must give the same bytes, or the same error.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/relational/db/write.h"
#include "core/relational/ddl/table_ddl.h"
#include "core/relational/query/select.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema_builder.h"
#include "ffi/convert/table_ops.h"
#include "ffi/convert/value_encoding.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::ffi::table_select_test {
namespace {

TableSchema select_schema() {
  auto built = TableSchemaBuilder("t", "id")
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"g", ColumnKind::Int, false, false, {}})
                   .column({"a", ColumnKind::Int, true, false, {}})
                   .column({"s", ColumnKind::Str, true, false, {}})
                   .column({"f", ColumnKind::Float, true, false, {}})
                   .column({"l", ColumnKind::List, true, false, {}})
                   .index("g")
                   .index("a")
                   .index("s")
                   .build();
  EXPECT_TRUE(built.ok());
  return *built;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  PropValue small_int() { return PropValue(int64_t{pick(6) - 1}); }
  PropValue text() {
    static constexpr const char* kTexts[] = {"", "a", "ab", "b", "\xC3\xA9t\xC3\xA9"};
    return PropValue(kTexts[pick(5)]);
  }

  ColumnMap row(int64_t pk) {
    ColumnMap values{{"id", PropValue(pk)}, {"g", small_int()}};
    if (!chance(20)) values.emplace("a", chance(15) ? PropValue() : small_int());
    if (!chance(20)) values.emplace("s", chance(15) ? PropValue() : text());
    if (!chance(30)) values.emplace("f", PropValue(0.5 * pick(5)));
    // Rows with a list go the decoding way; the others are written from their records.
    if (chance(25)) values.emplace("l", PropValue(PropValue::List{small_int(), text()}));
    return values;
  }

  Expr leaf() {
    static constexpr const char* kKeyed[] = {"g", "a", "id"};
    static constexpr CmpOp kOps[] = {CmpOp::Eq, CmpOp::Eq, CmpOp::Lt, CmpOp::Le,
                                     CmpOp::Gt, CmpOp::Ge, CmpOp::Ne};
    switch (pick(5)) {
      case 0: {
        std::vector<PropValue> values;
        for (int i = pick(4); i > 0; --i) values.push_back(small_int());
        return Expr::in(kKeyed[pick(3)], std::move(values));
      }
      case 1:
        return Expr::starts_with("s", *text().as_str());
      case 2:
        return Expr::cmp("s", text(), chance(50) ? CmpOp::Eq : CmpOp::Ge);
      default:
        return Expr::cmp(kKeyed[pick(3)], small_int(), kOps[pick(7)]);
    }
  }

  Query query() {
    static constexpr const char* kOrder[] = {"g", "a", "s", "id", "f"};
    static constexpr const char* kColumns[] = {"g", "s", "l", "f", "id", "nope"};
    Query q;
    for (int i = pick(3); i > 0; --i) q.filter.push_back(leaf());
    if (chance(40)) q.order_by.push_back({kOrder[pick(5)], chance(50) ? Order::Asc : Order::Desc});
    if (chance(30)) q.offset = static_cast<uint64_t>(pick(5));
    if (chance(50)) q.limit = static_cast<uint64_t>(pick(8));
    if (chance(40)) {
      q.columns.emplace();
      for (const char* c : kColumns) {
        if (chance(40)) q.columns->push_back(c);
      }
    }
    return q;
  }

 private:
  std::mt19937 rng_;
};

std::string bytes_of(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(TableSelect, RowsWrittenFromRecordsMatchTheDecodedRows) {
  const TableSchema schema = select_schema();
  size_t nonempty = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Generator gen(seed);
    MemoryStorageBackend storage;
    {
      auto tx = storage.begin_write();
      ASSERT_TRUE(tx.ok());
      ASSERT_TRUE(create_table_in(*tx, schema).ok());
      for (int64_t pk = 0; pk < 30; ++pk) {
        if (gen.chance(25)) continue;
        ASSERT_TRUE(insert_in(*tx, schema, gen.row(pk), false).ok());
      }
      ASSERT_TRUE(std::move(*tx).commit().ok());
    }
    auto tx = storage.begin_write();
    ASSERT_TRUE(tx.ok());
    // Pending replacements and deletes move index entries under the reads.
    for (int i = gen.pick(8); i > 0; --i) {
      const int64_t pk = gen.pick(34);
      if (gen.chance(40)) {
        ASSERT_TRUE(delete_row_in(*tx, schema, PropValue(pk)).ok());
      } else {
        ASSERT_TRUE(insert_in(*tx, schema, gen.row(pk), true).ok());
      }
    }
    for (int qi = 0; qi < 50; ++qi) {
      const Query q = gen.query();
      SCOPED_TRACE(::testing::Message() << "query " << qi);
      Result<std::vector<Row>> rows = select_in(*tx, schema, q);
      Result<Encoded<Sequence<FfiRow>>> streamed = ops::select(*tx, "t", q);
      ASSERT_EQ(rows.ok(), streamed.ok());
      if (!rows.ok()) {
        EXPECT_EQ(rows.error().to_string(), streamed.error().to_string());
        continue;
      }
      nonempty += rows->empty() ? 0 : 1;
      EXPECT_EQ(bytes_of(streamed->bytes()), bytes_of(encode_rows(*rows).bytes()));
    }
  }
  EXPECT_GT(nonempty, 500u);
}

}  // namespace
}  // namespace vuqra::ffi::table_select_test
