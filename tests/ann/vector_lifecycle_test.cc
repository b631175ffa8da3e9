/*
 * Checks how a table's vector indexes are created, kept in step with row writes, listed and
 * dropped. Most tests write rows through the fixture, so the row hook changes the index inside the
 * same transaction, and then compare what the store holds: the node, link and key trees, the
 * metadata entry and the registry of indexed columns. Where two ways of building an index must
 * agree, the trees are compared as stored rather than through search results. One test runs
 * without a store and covers only the conversion of a column value to floats.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/relational/ann/registry.h"
#include "core/relational/ann/vector_of.h"
#include "core/relational/db/row_hook.h"
#include "core/relational/ddl/table_ddl.h"
#include "core/relational/rows/row_codec.h"
#include "tests/ann/hnsw_fixture.h"
#include "tests/ann/vector_table_fixture.h"

namespace vuqra::testing_vectors {
namespace {

using ann::VectorIndexInfo;

// Reads an index back in three ways that can disagree: the raw stored pieces, the listing built
// from them, and the registry of column names. The tests use that to catch a change that updates
// one and forgets another.
template <typename Engine>
class VectorLifecycleTest : public VectorTableTest<Engine> {
 protected:
  // Every stored piece of the index over `col`: its three trees and its metadata.
  struct Stored {
    // A default-constructed Stored has empty trees and no metadata, so comparing with Stored{}
    // asserts that nothing of an index is left.
    std::vector<KeyValue> nodes, links, pks;
    std::optional<std::string> meta;
    // Member-wise equality compares keys and values in order. An index rebuilt with the same
    // vectors but other node ids therefore counts as different.
    friend bool operator==(const Stored&, const Stored&) = default;
  };
  Stored stored(std::string_view col) {
    return Stored{
        this->tree(ann::nodes_table(kTable, col)), this->tree(ann::links_table(kTable, col)),
        this->tree(ann::pks_table(kTable, col)), this->meta_value(ann::meta_key(kTable, col))};
  }
  // Gives nullopt when the column isn't in the listing, which also happens to a registered index
  // whose metadata is gone. Tests that use -> on the result rely on the index being listed.
  std::optional<VectorIndexInfo> info(std::string_view col) {
    for (VectorIndexInfo& i : this->listing()) {
      if (i.column == col) return i;
    }
    return std::nullopt;
  }
  // Column names come back in the order their indexes were created, and the drop and migration
  // tests depend on that order.
  std::vector<std::string> registry() {
    return ok(this->read([&](auto& tx) { return ann::columns_in(tx, kTable); }));
  }
};
TYPED_TEST_SUITE(VectorLifecycleTest, testing_engines::StorageEngines);

TEST(VectorOfTest, ReadsBytesAndNumericLists) {
  // The length is passed explicitly because the literal starts with a zero byte; without it the
  // string would end before its first character.
  const std::string one_two("\x00\x00\x80\x3f\x00\x00\x00\x40", 8);  // 1.0f, 2.0f little-endian
  // Two cases show rounding. 16777217 is 2^24 + 1, which a float can't hold, so it becomes
  // 16777216; the double 0.1 becomes the nearest float, 0.1f. Seven bytes are no whole number of
  // 4-byte floats and give no vector.
  struct Case {
    const char* name;
    PropValue value;
    // nullopt means the value is no vector at all, while an empty vector means a well-formed value
    // without coordinates. The two must stay apart here, even though neither puts a row into an
    // index.
    std::optional<std::vector<float>> want;
  } cases[] = {
      {"bytes", PropValue(Bytes{one_two}), std::vector<float>{1, 2}},
      {"empty bytes", PropValue(Bytes{}), std::vector<float>{}},
      {"7 bytes", PropValue(Bytes{one_two.substr(0, 7)}), std::nullopt},
      {"ints", PropValue(PropValue::List{1, 2}), std::vector<float>{1, 2}},
      {"floats", list({1.0, 2.0}), std::vector<float>{1, 2}},
      {"rounded", list({0.1}), std::vector<float>{0.1f}},
      {"large int", PropValue(PropValue::List{16777217}), std::vector<float>{16777216.0f}},
      {"empty list", PropValue(PropValue::List{}), std::vector<float>{}},
      {"str element", PropValue(PropValue::List{1, "x"}), std::nullopt},
      {"null element", PropValue(PropValue::List{1, PropValue()}), std::nullopt},
      {"null", PropValue(), std::nullopt},
      {"str", PropValue("1 2"), std::nullopt},
      {"int", PropValue(1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ann::vector_of(c.value), c.want);
  }
}

TYPED_TEST(VectorLifecycleTest, CreateChecksTableColumnKindThenParameters) {
  // The index on "v" must exist first: the case with m 1 on that column shows that bad parameters
  // are an error even where a valid call would just answer false.
  ASSERT_TRUE(this->create("v").value());
  const VuqError bad_params =
      VuqError::invalid_query("a vector index needs 2 <= m <= 1024 and ef_construction >= 1");
  // Several cases are wrong in two ways at once, so the expected error fixes the order of the
  // checks. The unknown column and the key column come with m 1 and ef 0, yet the schema error
  // wins over the parameter error.
  struct Case {
    const char* name;
    std::string table;
    std::string column;
    uint64_t m;
    uint64_t ef;
    VuqError want;
  } cases[] = {
      {"missing table", "nope", "v", 8, 64, VuqError::table_not_found("nope")},
      {"unknown column", "t", "zz", 1, 0, VuqError::schema_mismatch("t", "unknown column 'zz'")},
      {"key column", "t", "id", 1, 0,
       VuqError::schema_mismatch(
           "t", "vector indexes need a non-key List or Bytes column; 'id' isn't one")},
      {"str column", "t", "s", 8, 64,
       VuqError::schema_mismatch(
           "t", "vector indexes need a non-key List or Bytes column; 's' isn't one")},
      {"m 1 on an indexed column", "t", "v", 1, 64, bad_params},
      {"m 1025", "t", "w", 1025, 64, bad_params},
      {"ef 0", "t", "b", 8, 0, bad_params},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<bool> created = this->db_.write_tx([&](auto& batch) {
      return ann::create_in(batch.tx(), c.table, c.column, c.m, c.ef, VectorMetric::Dot);
    });
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), c.want);
  }
  // None of the refused calls registered its column.
  EXPECT_EQ(this->registry(), std::vector<std::string>{"v"});
}

TYPED_TEST(VectorLifecycleTest, ParameterBoundsAndSaturation) {
  // Takes the smallest accepted values, m 2 and ef_construction 1; the next call takes the largest
  // m, 1024.
  ASSERT_TRUE(this->create("v", VectorMetric::Cosine, 2, 1).value());
  ASSERT_TRUE(
      this->create("w", VectorMetric::Dot, 1024, uint64_t{std::numeric_limits<uint32_t>::max()} + 5)
          .value());
  // The second ef was 4294967295 + 5 = 4294967300, which cut to 32 bits would be 4. The expected
  // value is the 32-bit maximum, so the number must be clamped, not wrapped. Without rows there is
  // no dimension yet and the count is 0.
  EXPECT_EQ(
      this->listing(),
      (std::vector<VectorIndexInfo>{
          {"v", VectorMetric::Cosine, 2, 1, std::nullopt, 0},
          {"w", VectorMetric::Dot, 1024, std::numeric_limits<uint32_t>::max(), std::nullopt, 0},
      }));
}

TYPED_TEST(VectorLifecycleTest, CreatingTwiceKeepsTheFirstIndex) {
  ASSERT_TRUE(this->insert({{"id", 1}, {"v", list({1, 2})}}).ok());
  ASSERT_TRUE(this->create("v", VectorMetric::Euclidean).value());
  const auto before = this->stored("v");
  // The second call has valid parameters but another metric, m and ef. It answers false rather
  // than failing, and none of its settings may reach the stored index.
  EXPECT_FALSE(this->create("v", VectorMetric::Cosine, 16, 10).value());
  EXPECT_EQ(this->stored("v"), before);
  EXPECT_EQ(this->info("v")->metric, VectorMetric::Euclidean);
}

TYPED_TEST(VectorLifecycleTest, BackfillSkipsRowsWithoutVectors) {
  // One byte short of two floats, so row 1 has a value in "b" but no vector.
  const std::string seven(7, '\x01');
  ASSERT_TRUE(this->insert({{"id", 1}, {"v", PropValue()}, {"b", PropValue(Bytes{seven})}}).ok());
  ASSERT_TRUE(this->insert({{"id", 2}, {"v", PropValue(PropValue::List{1, "x"})}}).ok());
  ASSERT_TRUE(this->insert({{"id", 3}}).ok());
  ASSERT_TRUE(this->insert({{"id", 4}, {"v", PropValue(PropValue::List{1, 2, 3})}}).ok());
  ASSERT_TRUE(this->insert({{"id", 5}, {"v", list({4, 5, 6})}}).ok());
  ASSERT_TRUE(this->create("v").value());
  ASSERT_TRUE(this->create("b").value());
  // Rows 4 and 5 are the only ones with a usable "v": null, a list with a string and an absent
  // column are passed over without an error. Integer and float lists count alike. "b" finds no
  // vector, so its dimension stays unset.
  EXPECT_EQ(this->listing(), (std::vector<VectorIndexInfo>{
                                 {"v", VectorMetric::Euclidean, 8, 64, 3, 2},
                                 {"b", VectorMetric::Euclidean, 8, 64, std::nullopt, 0},
                             }));
  EXPECT_EQ(this->tree(ann::pks_table(kTable, "v")).size(), 2u);
}

TYPED_TEST(VectorLifecycleTest, BackfillDimensionIsTheFirstVectorInKeyOrder) {
  // Inserted out of key order: the row with the smaller key decides.
  ASSERT_TRUE(this->insert({{"id", 9}, {"v", list({1, 2, 3, 4})}}).ok());
  ASSERT_TRUE(this->insert({{"id", 2}, {"v", list({1, 2, 3})}}).ok());
  // Backfill walks the rows by key: row 2 sets the dimension to 3, then row 9 with 4 coordinates
  // fails the whole creation.
  Result<bool> created = this->create("v");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), VuqError::invalid_query(
                                 "vector index 't.v' holds 3-dimensional vectors; this row has 4"));
  // Row 2 had already been accepted when row 9 failed, so both the registration and the partly
  // built trees have to be gone.
  EXPECT_TRUE(this->registry().empty());
  EXPECT_EQ(this->stored("v"), (typename TestFixture::Stored{}));
}

TYPED_TEST(VectorLifecycleTest, BackfillEqualsAnIndexBuiltRowByRow) {
  const auto vectors = ann::testing_hnsw::clustered(150, 6, 5, 7);
  // Filled first, indexed afterwards ("v"); indexed first, filled afterwards ("w").
  ASSERT_TRUE(this->create("w", VectorMetric::Cosine, 6, 20).value());
  for (size_t i = 0; i < vectors.size(); ++i) {
    // 7919 shares no factor with 1000, so the 150 ids are distinct. They start 0, 919, 838, far
    // from sorted.
    const auto id = static_cast<int64_t>(i * 7919 % 1000);  // not in key order
    ASSERT_TRUE(this->insert({{"id", id}, {"v", list_of(vectors[i])}}).ok());
  }
  // "w" receives the same vectors through the row hook, one row at a time in key order.
  for (const KeyValue& kv : this->tree(this->schema_.tree_name())) {
    // The row tree is keyed by the encoded primary key, so walking it yields the ids in the order
    // a backfill meets them.
    const PropValue id = ok(decode_sortable(ColumnKind::Int, kv.key));
    ASSERT_TRUE(this->db_
                    .write_tx([&](auto& batch) {
                      return update_row_in(batch.tx(), this->schema_, id, [](ColumnMap& values) {
                        // Copied first: inserting "w" may move the entries.
                        PropValue v = values["v"];
                        values["w"] = std::move(v);
                      });
                    })
                    .ok());
  }
  // Metric, m and ef must be the same as for "w", since they are part of the metadata compared
  // below.
  ASSERT_TRUE(this->create("v", VectorMetric::Cosine, 6, 20).value());
  const auto by_backfill = this->stored("v");
  const auto row_by_row = this->stored("w");
  // Guards the comparisons that follow against passing on two empty indexes.
  EXPECT_EQ(by_backfill.nodes.size(), vectors.size());
  // Node ids are handed out in insertion order and are part of the stored keys, so equal trees
  // also prove that backfill visits rows in key order.
  EXPECT_EQ(by_backfill.nodes, row_by_row.nodes);
  EXPECT_EQ(by_backfill.links, row_by_row.links);
  EXPECT_EQ(by_backfill.pks, row_by_row.pks);
  EXPECT_EQ(by_backfill.meta, row_by_row.meta);
}

// A call that writes many rows keeps the indexes open and writes each changed neighbour list
// once: the transaction must hold what writing the rows one call at a time leaves, after inserts,
// after upserts that replace and remove vectors, and after a row fails halfway through a call.
TYPED_TEST(VectorLifecycleTest, ManyRowsInOneCallStoreWhatRowByRowCallsStore) {
  const auto vectors = ann::testing_hnsw::clustered(400, 6, 5, 9);
  // Builds the rows with ids from..to-1. A different shift gives the same id a different vector:
  // id 60 takes vectors[60] with shift 0 and vectors[67] with shift 7. Only even ids get a "w", so
  // the two indexes hold different sets of rows.
  auto rows = [&](int64_t from, int64_t to, size_t shift) {
    std::vector<ColumnMap> out;
    for (int64_t id = from; id < to; ++id) {
      ColumnMap row{{"id", id}, {"v", list_of(vectors[(id + shift) % vectors.size()])}};
      if (id % 2 == 0) row["w"] = list_of(vectors[(id * 3 + shift) % vectors.size()]);
      if (id % 11 == 0) row["v"] = PropValue();  // no vector: removed on replace
      out.push_back(std::move(row));
    }
    return out;
  };
  // Reads through the open write transaction, so changes not yet committed are included. The
  // result has seven entries: nodes, links and keys of "v", the same three of "w", then the whole
  // metadata tree.
  auto state = [](auto& tx) {
    std::vector<std::vector<KeyValue>> out;
    for (const std::string_view col : {"v", "w"}) {
      for (const std::string_view tree :
           {ann::nodes_table(kTable, col), ann::links_table(kTable, col),
            ann::pks_table(kTable, col)}) {
        out.push_back(ok(tx.range(tree, Unbounded{}, Unbounded{})));
      }
    }
    out.push_back(ok(tx.range(kMetaTree, Unbounded{}, Unbounded{})));
    return out;
  };
  using State = std::vector<std::vector<KeyValue>>;
  // Applies the same three batches to a database, either as one bulk call per batch or row by row
  // within one transaction, and returns the state after each batch.
  auto run = [&](Db<typename TypeParam::Backend>& db, bool one_call) {
    std::vector<State> states;
    auto write = [&](std::vector<ColumnMap> batch, bool replace, bool commit) {
      Result<bool> done = db.write_tx([&](auto& b) -> Result<bool> {
        // The error is held back instead of returned at once, because the state must be recorded
        // after a failed batch too.
        Status written = ok_status();
        if (one_call) {
          auto keys = insert_bulk_in(b.tx(), this->schema_, std::move(batch), replace);
          if (!keys.ok()) written = std::move(keys).error();
        } else {
          for (ColumnMap& row : batch) {
            auto key = insert_in(b.tx(), this->schema_, std::move(row), replace);
            if (!key.ok()) {
              written = std::move(key).error();
              // Stops at the first failing row, so the rows written before it remain in the
              // transaction and can be compared with what the bulk call left.
              break;
            }
          }
        }
        // Taken inside the transaction: once the callback returns an error, the changes are
        // discarded and there is nothing left to compare.
        states.push_back(state(b.tx()));
        if (!commit) return VuqError::invalid_query("discarded");
        VUQ_TRY(written);
        return true;
      });
      // An unexpected write error in a batch meant to commit comes out of write_tx and shows up
      // here.
      EXPECT_EQ(done.ok(), commit);
    };
    ok(db.write_tx([&](auto& b) { return ensure_table_in(b.tx(), this->schema_); }));
    for (const auto& index :
         {std::pair{"v", VectorMetric::Euclidean}, std::pair{"w", VectorMetric::Cosine}}) {
      EXPECT_TRUE(ok(db.write_tx([&](auto& b) {
        return ann::create_in(b.tx(), kTable, index.first, 4, 16, index.second);
      })));
    }
    write(rows(0, 150, 0), false, true);
    // Ids 60 to 149 exist already and are replaced with other vectors; 150 to 219 are new.
    write(rows(60, 220, 7), true, true);
    // Row 210, stored with a vector, is replaced by one of another dimension: its old vector is
    // removed, then the call fails at the new one.
    std::vector<ColumnMap> failing = rows(200, 260, 3);
    // Index 10 is id 210, so ids 200 to 209 are written before the row with the wrong dimension is
    // reached.
    failing[10]["v"] = list({1, 2, 3});
    write(std::move(failing), true, false);
    return states;
  };
  // The second run gets a database of its own, so both start from an empty store and hand out the
  // same node ids.
  TypeParam other_engine;
  Db<typename TypeParam::Backend> other(other_engine.open());
  const std::vector<State> by_one_call = run(this->db_, true);
  const std::vector<State> by_rows = run(other, false);
  ASSERT_EQ(by_one_call.size(), 3u);
  for (size_t i = 0; i < by_one_call.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(by_one_call[i], by_rows[i]);
  }
  // Entry [1][1] is the link tree of "v" after the second batch. The size check makes sure the
  // runs compared real neighbour lists.
  EXPECT_GT(by_one_call[1][1].size(), 100u);  // "v" has links
}

TYPED_TEST(VectorLifecycleTest, HookFollowsInsertUpsertUpdateAndDelete) {
  ASSERT_TRUE(this->create("v").value());
  ASSERT_TRUE(this->insert({{"id", 1}, {"v", PropValue(PropValue::List{1, 2})}}).ok());
  ASSERT_TRUE(this->insert({{"id", 2}, {"v", list({3, 4})}}).ok());
  EXPECT_EQ(this->info("v")->vectors, 2u);
  EXPECT_EQ(this->info("v")->dimensions, 2u);

  // Another column only: nothing of the index is written.
  auto before = this->stored("v");
  ASSERT_TRUE(this->update(1, "n", 5).value());
  EXPECT_EQ(this->stored("v"), before);
  // An equal value: untouched too.
  ASSERT_TRUE(this->update(1, "v", PropValue(PropValue::List{1, 2})).value());
  EXPECT_EQ(this->stored("v"), before);
  // Int values to equal Float values: removed and inserted again under a new node id.
  ASSERT_TRUE(this->update(1, "v", list({1, 2})).value());
  auto after = this->stored("v");
  // The key tree maps each row to its node id, so it changes even though both values convert to
  // the same floats. The hook compares column values, not vectors.
  EXPECT_NE(after.pks, before.pks);
  EXPECT_EQ(this->info("v")->vectors, 2u);

  // Upsert replaces the row's vector.
  ASSERT_TRUE(this->insert({{"id", 2}, {"v", list({5, 6})}}, true).ok());
  EXPECT_EQ(this->info("v")->vectors, 2u);
  // A replaced vector's old node must be deleted; a third entry here would be a leftover.
  EXPECT_EQ(this->tree(ann::nodes_table(kTable, "v")).size(), 2u);

  // Null takes the row out; a delete takes the other out; the dimension goes with the last one.
  ASSERT_TRUE(this->update(1, "v", PropValue()).value());
  EXPECT_EQ(this->info("v")->vectors, 1u);
  ASSERT_TRUE(this->remove(2).value());
  // The emptied index stays registered with its metric, m and ef; only the dimension and the count
  // return to their initial state.
  EXPECT_EQ(this->info("v"),
            (VectorIndexInfo{"v", VectorMetric::Euclidean, 8, 64, std::nullopt, 0}));
  EXPECT_TRUE(this->tree(ann::nodes_table(kTable, "v")).empty());
  EXPECT_TRUE(this->tree(ann::pks_table(kTable, "v")).empty());

  // A new first vector may have another dimension.
  ASSERT_TRUE(this->insert({{"id", 3}, {"v", list({1, 2, 3})}}).ok());
  EXPECT_EQ(this->info("v")->dimensions, 3u);
}

// Random inserts, upserts, updates and deletes: the index always holds exactly the rows whose
// column holds a non-empty vector, and searching it with a beam over every node finds what the
// exact scan finds.
TYPED_TEST(VectorLifecycleTest, HookMatchesTheRowsThroughRandomChanges) {
  ASSERT_TRUE(this->create("v", VectorMetric::Euclidean, 4, 16).value());
  // The fixed seed makes a failure repeatable with the same standard library. The distributions
  // may turn the same random numbers into other steps elsewhere.
  std::mt19937 rng(5);
  // With 400 steps over 40 ids, most operations meet rows written earlier, which exercises
  // replacement and removal more than first insertion.
  std::uniform_int_distribution<int64_t> pick_id(1, 40);
  std::uniform_int_distribution<int> pick_op(0, 5);
  // Seven values per coordinate allow only 49 points, so equal vectors and equal distances are
  // likely.
  std::uniform_int_distribution<int> coord(-3, 3);
  // Yields null, an empty list or integers with a chance of one in six each, and floats otherwise.
  // Vectors always have two coordinates, so no step can fail on the dimension.
  auto random_value = [&]() -> PropValue {
    switch (pick_op(rng)) {
      case 0:
        return PropValue();
      case 1:
        return PropValue(PropValue::List{});
      case 2:
        return PropValue(PropValue::List{coord(rng), coord(rng)});
      default:
        return list({static_cast<double>(coord(rng)), static_cast<double>(coord(rng))});
    }
  };
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const int64_t id = pick_id(rng);
    switch (pick_op(rng)) {
      case 0:
        // Only the absence of an error is checked, since the randomly chosen row may not exist.
        // The two updates below allow for that in the same way.
        ASSERT_TRUE(this->remove(id).ok());
        break;
      case 1:
        ASSERT_TRUE(this->update(id, "n", step).ok());
        break;
      case 2:
        ASSERT_TRUE(this->update(id, "v", random_value()).ok());
        break;
      default:
        ASSERT_TRUE(this->insert({{"id", id}, {"v", random_value()}}, true).ok());
    }
  }
  // The expected keys are worked out from the stored rows alone, independently of the index, and
  // come out in key order like the key tree they are compared with.
  std::vector<std::string> want;
  for (const KeyValue& kv : this->tree(this->schema_.tree_name())) {
    const ColumnMap values = ok(decode_row(kv.value));
    const auto v = values.find("v");
    if (v == values.end()) continue;
    const std::optional<std::vector<float>> vector = ann::vector_of(v->second);
    if (vector && !vector->empty()) want.push_back(kv.key);
  }
  EXPECT_EQ(testing_engines::keys_of(this->tree(ann::pks_table(kTable, "v"))), want);
  EXPECT_EQ(this->tree(ann::nodes_table(kTable, "v")).size(), want.size());
  EXPECT_EQ(this->info("v")->vectors, want.size());
  // The exact scan refuses empty vectors (another dimension than the query's): clear them first.
  for (const KeyValue& kv : this->tree(this->schema_.tree_name())) {
    const ColumnMap values = ok(decode_row(kv.value));
    const auto v = values.find("v");
    if (v == values.end() || v->second != PropValue(PropValue::List{})) continue;
    ASSERT_TRUE(
        this->update(*ok(decode_sortable(ColumnKind::Int, kv.key)).as_int(), "v", PropValue())
            .ok());
  }
  // Turning empty lists into nulls must not change the count, because those rows were never in the
  // index.
  EXPECT_EQ(this->info("v")->vectors, want.size());
  for (const std::vector<float>& q : {std::vector<float>{0, 0}, std::vector<float>{2, -1}}) {
    // At most 40 nodes exist, so a beam of 1000 never has to drop a candidate and the graph search
    // can be held to the exact scan's answer.
    EXPECT_EQ(ok(this->search("v", q, 5, VectorMetric::Euclidean, nullptr, {1000, false})),
              ok(this->search("v", q, 5, VectorMetric::Euclidean, nullptr, {std::nullopt, true})));
  }
}

TYPED_TEST(VectorLifecycleTest, DimensionMismatchFailsTheRowWrite) {
  ASSERT_TRUE(this->create("v").value());
  ASSERT_TRUE(this->insert({{"id", 1}, {"v", list({1, 2})}}).ok());
  // The second row matters for the update below: row 1's old vector is taken out first, and with
  // no other vector left the index would accept a new dimension.
  ASSERT_TRUE(this->insert({{"id", 2}, {"v", list({2, 2})}}).ok());
  const auto before = this->stored("v");
  const VuqError want =
      VuqError::invalid_query("vector index 't.v' holds 2-dimensional vectors; this row has 3");
  Result<PropValue> inserted = this->insert({{"id", 3}, {"v", list({1, 2, 3})}});
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error(), want);
  Result<bool> updated = this->update(1, "v", list({1, 2, 3}));
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error(), want);
  // The refused insert must leave no row behind either, because row and index are written in one
  // transaction.
  EXPECT_EQ(this->tree(this->schema_.tree_name()).size(), 2u);
  EXPECT_EQ(this->stored("v"), before);
  // The only vector left may be replaced by one of another dimension: the index is empty between.
  ASSERT_TRUE(this->remove(2).value());
  ASSERT_TRUE(this->update(1, "v", list({1, 2, 3})).value());
  EXPECT_EQ(this->info("v")->dimensions, 3u);
}

TYPED_TEST(VectorLifecycleTest, VectorErrorComesBeforeAnyFullTextIndex) {
  ASSERT_TRUE(this->create("v").value());
  ASSERT_TRUE(this->insert({{"id", 1}, {"v", list({1, 2})}}).ok());
  // Saves only the list of full-text columns. The next row touches both "s" and the mismatched
  // "v", and the vector error is the one that must be returned.
  ASSERT_TRUE(
      this->write([&](auto& tx) { return fulltext::save_columns(tx, kTable, {"s"}); }).ok());
  Result<PropValue> inserted = this->insert({{"id", 2}, {"v", list({1})}, {"s", "x"}});
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(
      inserted.error(),
      VuqError::invalid_query("vector index 't.v' holds 2-dimensional vectors; this row has 1"));
}

TYPED_TEST(VectorLifecycleTest, MissingMetadataFailsChangesAndIsNotListed) {
  ASSERT_TRUE(this->create("v").value());
  ASSERT_TRUE(this->create("w").value());
  // Removes the metadata but leaves "v" in the registry, so row writes still find an index they
  // are meant to maintain.
  ASSERT_TRUE(this->write([&](auto& tx) {
                    tx.del(kMetaTree, ann::meta_key(kTable, "v"));
                    return ok_status();
                  })
                  .ok());
  EXPECT_EQ(this->listing().size(), 1u);
  EXPECT_EQ(this->listing()[0].column, "w");
  // A row without a "v" value has nothing to change in the broken index and is still accepted; the
  // next one, which has a vector, fails.
  ASSERT_TRUE(this->insert({{"id", 1}, {"w", list({1})}}).ok());
  Result<PropValue> inserted = this->insert({{"id", 2}, {"v", list({1})}});
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error(), VuqError::corruption("vector index 't.v' has no metadata"));
}

TYPED_TEST(VectorLifecycleTest, DropRemovesEveryPieceAndKeepsTheOthersInOrder) {
  // Dropping an index that doesn't exist answers false and is no error.
  EXPECT_FALSE(
      this->db_.write_tx([&](auto& batch) { return ann::drop_in(batch.tx(), kTable, "v"); })
          .value());
  ASSERT_TRUE(this->insert({{"id", 1}, {"v", list({1, 2})}, {"w", list({3})}}).ok());
  ASSERT_TRUE(this->insert({{"id", 2}, {"v", list({2, 2})}}).ok());
  ASSERT_TRUE(this->create("b").value());
  ASSERT_TRUE(this->create("v").value());
  ASSERT_TRUE(this->create("w").value());
  ASSERT_TRUE(this->db_.write_tx([&](auto& batch) { return ann::drop_in(batch.tx(), kTable, "v"); })
                  .value());
  EXPECT_EQ(this->stored("v"), (typename TestFixture::Stored{}));
  // "v" was created between the other two, so this shows that removing a middle entry keeps the
  // order of the rest.
  EXPECT_EQ(this->registry(), (std::vector<std::string>{"b", "w"}));
  EXPECT_EQ(this->info("w")->vectors, 1u);
  for (const char* col : {"b", "w"}) {
    ASSERT_TRUE(
        this->db_.write_tx([&](auto& batch) { return ann::drop_in(batch.tx(), kTable, col); })
            .value());
  }
  // Dropping the last index deletes the registry entry itself instead of storing an empty list.
  EXPECT_FALSE(this->meta_value(ann::registry_key(kTable)).has_value());
  // A later row change reads two empty registries and writes no index.
  ASSERT_TRUE(this->insert({{"id", 3}, {"v", list({1, 2})}}).ok());
  EXPECT_TRUE(this->tree(ann::nodes_table(kTable, "v")).empty());
}

TYPED_TEST(VectorLifecycleTest, MigrationAndTableDropPruneIndexes) {
  ASSERT_TRUE(
      this->insert({{"id", 1}, {"v", list({1, 2})}, {"w", list({3})}, {"b", PropValue(Bytes{})}})
          .ok());
  ASSERT_TRUE(this->create("v").value());
  ASSERT_TRUE(this->create("w").value());
  ASSERT_TRUE(this->create("b").value());
  const auto w_before = this->stored("w");
  const TableSchema migrated = built(table_builder().drop_column("v"));
  // Applying the schema without "v" must drop that column's index in the same step, while the
  // index on "w" keeps its exact stored content.
  ASSERT_TRUE(this->write([&](auto& tx) { return ensure_table_in(tx, migrated); }).ok());
  EXPECT_EQ(this->registry(), (std::vector<std::string>{"w", "b"}));
  EXPECT_EQ(this->stored("v"), (typename TestFixture::Stored{}));
  EXPECT_EQ(this->stored("w"), w_before);
  // Dropping the table has to clear the registry and the pieces of both remaining indexes,
  // including "b", which had metadata but no vectors.
  ASSERT_TRUE(this->write([&](auto& tx) { return drop_table_in(tx, kTable); }).ok());
  EXPECT_TRUE(this->registry().empty());
  EXPECT_EQ(this->stored("w"), (typename TestFixture::Stored{}));
  EXPECT_EQ(this->stored("b"), (typename TestFixture::Stored{}));
}

}  // namespace
}  // namespace vuqra::testing_vectors
