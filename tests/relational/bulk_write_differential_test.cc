// The bulk row write against the row-by-row one: seeded random batches (repeated keys, UNIQUE
// clashes, invalid rows and search-hook failures placed at the start, middle or end, upserts that
// replace stored rows) go through insert_feed_in on one database and insert_feed_row_by_row_in on
// a twin. Both must give the same keys or error, leave the same net writes in the transaction
// (every tree, deletions included, which is where the hooks' order shows: the vector graph
// depends on it) and, when committed, the same stored trees.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/keyspace.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/migrate.h"
#include "core/relational/schema/keys.h"
#include "core/relational/search/fulltext_lifecycle.h"
#include "core/relational/search/vector_lifecycle.h"
#include "core/testing/pass_through_tx.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using namespace testing_tables;

// Forwards to a write transaction and keeps the net effect of its writes: the last value or
// deletion per tree and key. Sorted runs are forwarded as runs.
template <StorageWriteTx Inner>
class NetWritesTx : public testutil::PassThroughTx<Inner> {
 public:
  using Net = std::map<std::pair<std::string, std::string>, std::optional<std::string>>;
  explicit NetWritesTx(Inner& inner) : testutil::PassThroughTx<Inner>(inner) {}

  void put(std::string_view tree, std::string key, std::string value) {
    net[{std::string(tree), key}] = value;
    this->inner().put(tree, std::move(key), std::move(value));
  }
  void del(std::string_view tree, std::string key) {
    net[{std::string(tree), key}] = std::nullopt;
    this->inner().del(tree, std::move(key));
  }
  void put_run(std::string_view tree, std::span<const KeyValueView> pairs) {
    for (const KeyValueView& pair : pairs) {
      net[{std::string(tree), std::string(pair.key)}] = std::string(pair.value);
    }
    put_sorted_run(this->inner(), tree, pairs);
  }

  Net net;
};

// Key Int (auto-increment), name NOT NULL with a default, code UNIQUE, rank indexed with a
// default, body under a full-text index, v under a vector index.
TableSchema unique_docs() {
  return build(TableSchemaBuilder("docs", "id")
                   .set_auto_increment(true)
                   .column(col("id", ColumnKind::Int, false))
                   .column(col("name", ColumnKind::Str, false, false, PropValue("anon")))
                   .column(col("code", ColumnKind::Int, true, true))
                   .column(col("rank", ColumnKind::Int, true, false, PropValue(0)))
                   .column(col("body", ColumnKind::Str))
                   .column(col("v", ColumnKind::List))
                   .index("rank"));
}

// No UNIQUE column: upserts that replace stored rows take the bulk path.
TableSchema plain_docs() {
  return build(TableSchemaBuilder("notes", "id")
                   .column(col("id", ColumnKind::Str, false))
                   .column(col("name", ColumnKind::Str, false, false, PropValue("anon")))
                   .column(col("rank", ColumnKind::Int, true, false, PropValue(0)))
                   .column(col("body", ColumnKind::Str))
                   .column(col("v", ColumnKind::List))
                   .index("rank")
                   .index("name"));
}

// Key Int (auto-increment, every key given here), name indexed, rank indexed, body under a
// full-text index, v under a vector index. For batches longer than the slices a bulk write hands
// its runs over in.
TableSchema long_docs() {
  return build(TableSchemaBuilder("logs", "id")
                   .set_auto_increment(true)
                   .column(col("id", ColumnKind::Int, false))
                   .column(col("name", ColumnKind::Str))
                   .column(col("rank", ColumnKind::Int))
                   .column(col("body", ColumnKind::Str))
                   .column(col("v", ColumnKind::List))
                   .index("name")
                   .index("rank"));
}

constexpr int64_t kStoredRows = 40;
constexpr const char* kWords[] = {"red", "green", "blue", "moss", "stone", "river", "sky"};

enum class Fault { kNone, kRepeatedKey, kStoredKey, kUniqueInBatch, kUniqueStored, kBadKind,
                   kNullName, kBadVector };
enum class Where { kStart, kMiddle, kEnd };

class RowMaker {
 public:
  RowMaker(uint64_t seed, const TableSchema& schema) : rng_(seed), schema_(&schema) {}

  PropValue key(int64_t n) const {
    if (schema_->def().auto_increment_pk) return PropValue(n);
    return PropValue(fmt::format("k{:05}", n));
  }

  // A row of key n (none: the table generates it) and code c (none: absent).
  ColumnMap row(std::optional<int64_t> n, std::optional<int64_t> code) {
    ColumnMap r;
    if (n) r.insert_or_assign("id", key(*n));
    if (pick(3) != 0) r.insert_or_assign("name", PropValue(fmt::format("n{}", pick(50))));
    if (code && schema_->column("code") != nullptr) r.insert_or_assign("code", PropValue(*code));
    if (pick(4) != 0) r.insert_or_assign("rank", PropValue(static_cast<int64_t>(pick(6))));
    std::string body;
    for (int w = 0, words = static_cast<int>(pick(5)); w < words; ++w) {
      if (!body.empty()) body += ' ';
      body += kWords[pick(std::size(kWords))];
    }
    if (!body.empty()) r.insert_or_assign("body", PropValue(std::move(body)));
    if (pick(5) != 0) r.insert_or_assign("v", vector(3));
    return r;
  }

  PropValue vector(size_t dims) {
    PropValue::List list;
    for (size_t i = 0; i < dims; ++i) list.emplace_back(static_cast<double>(pick(100) + 1) / 7);
    return PropValue(std::move(list));
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937_64 rng_;
  const TableSchema* schema_;
};

struct Batch {
  std::vector<ColumnMap> rows;
  bool replace = false;
};

// Stored rows hold keys and codes 1..kStoredRows; a batch draws fresh ones above them, then
// plants its fault.
Batch make_batch(RowMaker& maker, const TableSchema& schema, Fault fault, Where where) {
  Batch b;
  b.replace = maker.pick(2) == 0;
  const size_t n = 16 + maker.pick(120);
  const bool auto_key = schema.def().auto_increment_pk;
  for (size_t i = 0; i < n; ++i) {
    // Fresh keys in scattered order; some rows of the auto-increment table take generated ids,
    // which the explicit keys (all far above) never meet. An upsert sometimes names stored keys.
    std::optional<int64_t> key = static_cast<int64_t>(1000 + (i * 7919) % 4093);
    if (auto_key && maker.pick(6) == 0) key.reset();
    if (!auto_key && b.replace && maker.pick(4) == 0) key = 1 + static_cast<int64_t>(maker.pick(kStoredRows));
    std::optional<int64_t> code;
    if (maker.pick(3) != 0) code = 5000 + static_cast<int64_t>(i);
    b.rows.push_back(maker.row(key, code));
  }
  const size_t at = where == Where::kStart ? 0 : where == Where::kMiddle ? n / 2 : n - 1;
  ColumnMap& r = b.rows[at];
  const size_t other = at == 0 ? n - 1 : 0;  // a row the fault repeats
  switch (fault) {
    case Fault::kNone:
      break;
    case Fault::kRepeatedKey:
      r.insert_or_assign("id", maker.key(1000 + static_cast<int64_t>((other * 7919) % 4093)));
      break;
    case Fault::kStoredKey:
      r.insert_or_assign("id", maker.key(1 + static_cast<int64_t>(maker.pick(kStoredRows))));
      break;
    case Fault::kUniqueInBatch:
      r.insert_or_assign("code", PropValue(int64_t{777}));
      b.rows[other].insert_or_assign("code", PropValue(int64_t{777}));
      break;
    case Fault::kUniqueStored:
      r.insert_or_assign("code", PropValue(1 + static_cast<int64_t>(maker.pick(kStoredRows))));
      break;
    case Fault::kBadKind:
      r.insert_or_assign("rank", PropValue("not a number"));
      break;
    case Fault::kNullName:
      r.insert_or_assign("name", PropValue());
      break;
    case Fault::kBadVector:
      r.insert_or_assign("v", maker.vector(5));
      break;
  }
  return b;
}

template <typename Engine>
class BulkWriteDifferentialTest : public TableTest<Engine> {
 protected:
  // A database with the table, its search indexes and kStoredRows rows (keys and codes 1..).
  auto stored_db(const TableSchema& schema, RowMaker& maker) {
    auto db = this->make_db();
    Result<bool> made = db.write_tx([&](auto& batch) -> Result<bool> {
      VUQ_TRY(ensure_table_in(batch.tx(), schema));
      VUQ_TRY(fulltext::create_fulltext_index_in(batch.tx(), schema.name(), "body"));
      return ann::create_in(batch.tx(), schema.name(), "v", 4, 16, ann::VectorMetric::Euclidean);
    });
    EXPECT_TRUE(made.ok()) << made.error().to_string();
    std::vector<ColumnMap> rows;
    for (int64_t i = 1; i <= kStoredRows; ++i) rows.push_back(maker.row(i, i));
    auto stored = db.write_tx([&](auto& batch) {
      return insert_bulk_in(batch.tx(), schema, std::move(rows), false);
    });
    EXPECT_TRUE(stored.ok()) << stored.error().to_string();
    return db;
  }
};
TYPED_TEST_SUITE(BulkWriteDifferentialTest, TableEngines);

// Writes the batch one way; gives the call's result and the transaction's net writes.
template <typename DbT>
auto write_batch(DbT& db, const TableSchema& schema, Batch batch, bool as_runs) {
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> net;
  Result<std::vector<PropValue>> keys = db.write_tx([&](auto& wb) {
    NetWritesTx tx(wb.tx());
    RowVectorFeed feed(batch.rows);
    Result<std::vector<PropValue>> out =
        as_runs ? insert_feed_in(tx, schema, feed, batch.replace)
                : insert_feed_row_by_row_in(tx, schema, feed, batch.replace);
    net = std::move(tx.net);
    return out;
  });
  return std::make_pair(std::move(keys), std::move(net));
}

// Keys handed over one by one, as a caller that passes them on takes them.
struct ListedKeys {
  std::vector<PropValue> keys;
  size_t reserved = 0;
  void reserve(size_t n) { reserved = n; }
  void push_back(PropValue key) { keys.push_back(std::move(key)); }
};

// write_batch through insert_feed_to: the keys it handed over, or the call's error.
template <typename DbT>
auto write_batch_to_sink(DbT& db, const TableSchema& schema, Batch batch) {
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> net;
  Result<std::vector<PropValue>> keys = db.write_tx([&](auto& wb) -> Result<std::vector<PropValue>> {
    NetWritesTx tx(wb.tx());
    RowVectorFeed feed(batch.rows);
    ListedKeys sink;
    Status written = insert_feed_to(tx, schema, feed, batch.replace, sink);
    net = std::move(tx.net);
    VUQ_TRY(written);
    EXPECT_EQ(sink.reserved, batch.rows.size());
    return std::move(sink.keys);
  });
  return std::make_pair(std::move(keys), std::move(net));
}

// Every tree either write may have touched, read from the committed state.
template <typename DbT>
std::vector<std::vector<KeyValue>> trees(const DbT& db, const TableSchema& schema,
                                         const std::set<std::string>& names) {
  std::vector<std::vector<KeyValue>> out;
  for (const std::string& name : names) out.push_back(tree_of(db, name));
  out.push_back(tree_of(db, schema.tree_name()));
  return out;
}

TYPED_TEST(BulkWriteDifferentialTest, BulkAndRowByRowLeaveTheSameState) {
  const std::vector<Fault> faults = {Fault::kNone,          Fault::kRepeatedKey,
                                     Fault::kStoredKey,     Fault::kUniqueInBatch,
                                     Fault::kUniqueStored,  Fault::kBadKind,
                                     Fault::kNullName,      Fault::kBadVector};
  const std::vector<Where> wheres = {Where::kStart, Where::kMiddle, Where::kEnd};
  size_t written = 0;
  size_t failed = 0;
  uint64_t seed = 0;
  for (const TableSchema& schema : {unique_docs(), plain_docs()}) {
    for (Fault fault : faults) {
      for (Where where : wheres) {
        ++seed;
        SCOPED_TRACE(::testing::Message() << schema.name() << " seed " << seed << " fault "
                                          << static_cast<int>(fault) << " at "
                                          << static_cast<int>(where));
        RowMaker maker_a(seed, schema);
        RowMaker maker_b(seed, schema);
        auto bulk_db = this->stored_db(schema, maker_a);
        auto row_db = this->stored_db(schema, maker_b);
        const Batch batch = make_batch(maker_a, schema, fault, where);
        make_batch(maker_b, schema, fault, where);  // keeps the twins' generators in step
        auto [bulk_keys, bulk_net] = write_batch(bulk_db, schema, batch, true);
        auto [row_keys, row_net] = write_batch(row_db, schema, batch, false);
        ASSERT_EQ(bulk_keys.ok(), row_keys.ok())
            << (bulk_keys.ok() ? row_keys.error() : bulk_keys.error()).to_string();
        if (bulk_keys.ok()) {
          EXPECT_EQ(*bulk_keys, *row_keys);
          ++written;
        } else {
          EXPECT_EQ(bulk_keys.error(), row_keys.error()) << bulk_keys.error().to_string();
          ++failed;
        }
        EXPECT_TRUE(bulk_net == row_net) << bulk_net.size() << " net writes vs " << row_net.size();
        std::set<std::string> names;
        for (const auto& [tree_key, value] : row_net) names.insert(tree_key.first);
        EXPECT_TRUE(trees(bulk_db, schema, names) == trees(row_db, schema, names))
            << "the committed trees differ";
      }
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(written, 4u);
  EXPECT_GT(failed, 4u);
}

// Batches of thousands of rows: keys ascending, descending or scattered; index values that
// repeat across many rows, texts that share their first bytes and end before, at or after the
// eighth; a hook that fails late in the batch (the rows before it written), a key of another kind
// after thousands of integer keys, a repeated key, and an upsert that replaces stored rows.
TYPED_TEST(BulkWriteDifferentialTest, LongBatchesLeaveTheSameStateAsRowByRow) {
  enum class Order { kAscending, kDescending, kScattered };
  enum class LongFault { kNone, kBadVectorLate, kStrKey, kRepeatedKeyAtEnd };
  struct Case {
    Order order;
    LongFault fault;
    bool replace;
  };
  const std::vector<Case> cases = {
      {Order::kAscending, LongFault::kNone, false},
      {Order::kDescending, LongFault::kNone, false},
      {Order::kScattered, LongFault::kNone, false},
      {Order::kScattered, LongFault::kBadVectorLate, false},
      {Order::kAscending, LongFault::kStrKey, false},
      {Order::kDescending, LongFault::kRepeatedKeyAtEnd, false},
      {Order::kScattered, LongFault::kNone, true},
  };
  const std::vector<std::string> names = {"a",         "ab",         "abcdefg", "abcdefgh",
                                          "abcdefghi", "abcdefgh-z", "b",       "abcdefgh-zz"};
  constexpr size_t kRows = 9000;
  constexpr int64_t kPrime = 9973;  // scatters 0..kRows-1 without repeats
  const TableSchema schema = long_docs();
  uint64_t seed = 200;
  for (const Case& c : cases) {
    ++seed;
    SCOPED_TRACE(::testing::Message() << "order " << static_cast<int>(c.order) << " fault "
                                      << static_cast<int>(c.fault) << " replace " << c.replace);
    RowMaker maker_a(seed, schema);
    RowMaker maker_b(seed, schema);
    auto bulk_db = this->stored_db(schema, maker_a);
    auto row_db = this->stored_db(schema, maker_b);
    Batch batch;
    batch.replace = c.replace;
    for (size_t i = 0; i < kRows; ++i) {
      const int64_t n = static_cast<int64_t>(i);
      int64_t id = c.order == Order::kAscending    ? n
                   : c.order == Order::kDescending ? static_cast<int64_t>(kRows) - n
                                                   : (n * 7919) % kPrime;
      id += 1000;
      if (c.replace && i < static_cast<size_t>(kStoredRows)) id = n + 1;
      ColumnMap r;
      r.insert_or_assign("id", PropValue(id));
      if (i % 11 != 0) r.insert_or_assign("name", PropValue(names[(i * 31) % names.size()]));
      r.insert_or_assign("rank", PropValue(static_cast<int64_t>((i * 13) % 50)));
      if (i % 97 == 0) r.insert_or_assign("body", PropValue("red moss"));
      if (i % 1000 == 0) r.insert_or_assign("v", maker_a.vector(3));
      batch.rows.push_back(std::move(r));
    }
    switch (c.fault) {
      case LongFault::kNone:
        break;
      case LongFault::kBadVectorLate:
        batch.rows[6500].insert_or_assign("v", maker_a.vector(5));
        break;
      case LongFault::kStrKey:
        batch.rows[5000].insert_or_assign("id", PropValue("not a number"));
        break;
      case LongFault::kRepeatedKeyAtEnd:
        batch.rows.back().insert_or_assign("id", batch.rows[3].at("id"));
        break;
    }
    auto [bulk_keys, bulk_net] = write_batch(bulk_db, schema, batch, true);
    auto [row_keys, row_net] = write_batch(row_db, schema, batch, false);
    ASSERT_EQ(bulk_keys.ok(), row_keys.ok())
        << (bulk_keys.ok() ? row_keys.error() : bulk_keys.error()).to_string();
    if (bulk_keys.ok()) {
      EXPECT_EQ(*bulk_keys, *row_keys);
    } else {
      EXPECT_EQ(bulk_keys.error(), row_keys.error()) << bulk_keys.error().to_string();
    }
    EXPECT_EQ(bulk_keys.ok(), c.fault == LongFault::kNone);
    EXPECT_TRUE(bulk_net == row_net) << bulk_net.size() << " net writes vs " << row_net.size();
    std::set<std::string> trees_written;
    for (const auto& [tree_key, value] : row_net) trees_written.insert(tree_key.first);
    EXPECT_TRUE(trees(bulk_db, schema, trees_written) == trees(row_db, schema, trees_written))
        << "the committed trees differ";
  }
}

TYPED_TEST(BulkWriteDifferentialTest, KeysHandedOverOneByOneAreTheReturnedKeys) {
  const std::vector<Fault> faults = {Fault::kNone, Fault::kRepeatedKey, Fault::kUniqueStored,
                                     Fault::kBadKind, Fault::kBadVector};
  uint64_t seed = 100;
  for (const TableSchema& schema : {unique_docs(), plain_docs()}) {
    for (Fault fault : faults) {
      for (Where where : {Where::kStart, Where::kEnd}) {
        ++seed;
        SCOPED_TRACE(::testing::Message() << schema.name() << " seed " << seed << " fault "
                                          << static_cast<int>(fault) << " at "
                                          << static_cast<int>(where));
        RowMaker maker_a(seed, schema);
        RowMaker maker_b(seed, schema);
        auto returned_db = this->stored_db(schema, maker_a);
        auto sink_db = this->stored_db(schema, maker_b);
        const Batch batch = make_batch(maker_a, schema, fault, where);
        make_batch(maker_b, schema, fault, where);
        auto [returned, returned_net] = write_batch(returned_db, schema, batch, true);
        auto [handed, handed_net] = write_batch_to_sink(sink_db, schema, batch);
        ASSERT_EQ(returned.ok(), handed.ok());
        if (returned.ok()) {
          EXPECT_EQ(*returned, *handed);
        } else {
          EXPECT_EQ(returned.error(), handed.error()) << returned.error().to_string();
        }
        EXPECT_TRUE(returned_net == handed_net);
      }
    }
  }
}

}  // namespace
}  // namespace vuqra
