/*
 * Exercises the row writes of the relational layer on every engine in TableEngines: bulk and
 * single inserts, upserts, updates, deletes and row validation. The storage tests open an empty
 * database through the fixture, write inside write_tx, and then compare either the returned keys
 * or error, or the raw contents of the row, index and meta trees. Reading the trees directly is
 * what shows that index entries and the auto-increment counter follow the rows, and that a refused
 * call leaves no trace. Tests share schemas and helpers but no stored data, so they can run in any
 * order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/relational/ann/registry.h"
#include "core/relational/db/write.h"
#include "core/relational/schema/keys.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using namespace testing_tables;
using namespace std::string_literals;

// The smallest auto-increment schema: an Int key and one nullable text column. The default name
// "items" is also the table name that the expected error texts and counter keys spell out, so
// changing it breaks those checks.
TableSchema auto_table(std::string name = "items") {
  return build(TableSchemaBuilder(std::move(name), "id")
                   .set_auto_increment(true)
                   .column(col("id", ColumnKind::Int, false))
                   .column(col("label", ColumnKind::Str)));
}

// Name NOT NULL with a default, code UNIQUE, score indexed.
TableSchema people() {
  // The differences between columns matter to the tests: name and rank have defaults, code and
  // score do not. Only rank gets an explicit index, but the UNIQUE column code has an index tree
  // too, which later tests read through index_table.
  return build(TableSchemaBuilder("people", "id")
                   .column(col("id", ColumnKind::Str, false))
                   .column(col("name", ColumnKind::Str, false, false, PropValue("anon")))
                   .column(col("code", ColumnKind::Int, true, true))
                   .column(col("score", ColumnKind::Float))
                   .column(col("rank", ColumnKind::Int, true, false, PropValue(0)))
                   .index("rank"));
}

// Reads the stored auto-increment counter straight from the meta tree, bypassing the write code
// under test. An absent entry gives nullopt, which tells "never written" apart from any stored
// number.
std::optional<uint64_t> counter_of(const auto& db, const TableSchema& schema) {
  for (const KeyValue& kv : tree_of(db, kMetaTree)) {
    if (kv.key != row_counter_key(schema.name())) continue;
    uint64_t v = 0;
    // The value is decoded most significant byte first, so bytes 1, 2 give 1 * 256 + 2 = 258. The
    // unsigned type keeps a byte of 0x80 or more from being sign-extended and setting all the
    // higher bits.
    for (unsigned char c : kv.value) v = (v << 8) | c;
    return v;
  }
  return std::nullopt;
}

// Runs one whole call in one write transaction, so a failure on any row can be checked against the
// state of all of them. With replace false a stored key is refused; with true its row is
// overwritten. On success the result holds the row keys in input order.
Result<std::vector<PropValue>> bulk(auto& db, const TableSchema& schema,
                                    std::vector<ColumnMap> rows, bool replace) {
  return db.write_tx(
      [&](auto& batch) { return insert_bulk_in(batch.tx(), schema, std::move(rows), replace); });
}

// A failed read is recorded as a test failure and then looks like a missing row to the caller.
// Tests that dereference the result directly rely on the row being stored.
std::optional<Row> fetch(const auto& db, const TableSchema& schema, const PropValue& pk) {
  Result<std::optional<Row>> row = db.read_tx([&](auto& tx) { return get_in(tx, schema, pk); });
  EXPECT_TRUE(row.ok());
  return row.ok() ? *row : std::nullopt;
}

// Adds nothing to TableTest; a separate template gives the auto-increment tests their own suite
// name while they run over the same engine list.
template <typename Engine>
class AutoIncrementTest : public TableTest<Engine> {};
TYPED_TEST_SUITE(AutoIncrementTest, TableEngines);

template <typename Engine>
class RowWriteTest : public TableTest<Engine> {};
TYPED_TEST_SUITE(RowWriteTest, TableEngines);

TYPED_TEST(AutoIncrementTest, KeysTheCallGeneratesAndGivenKeys) {
  struct Case {
    std::string name;
    std::vector<ColumnMap> rows;
    std::vector<PropValue> keys;
    std::optional<uint64_t> counter;
  };
  // The counter holds the next id to hand out: three generated rows take 1, 2, 3 and leave 4. An
  // explicit 5 moves the counter to 6, yet the key-less row after it still gets 1, because
  // generated ids start from the counter as it stood before the call. Keys of zero or below, and
  // an empty list, never create the counter entry.
  const std::vector<Case> cases = {
      {"three key-less rows", {{}, {}, {}}, {1, 2, 3}, 4},
      {"explicit 5, then key-less", {row_map({{"id", 5}}), {}}, {5, 1}, 6},
      {"explicit Null takes an id", {row_map({{"id", PropValue()}})}, {1}, 2},
      {"zero and negative keys leave the counter",
       {row_map({{"id", 0}}), row_map({{"id", -4}})},
       {0, -4},
       std::nullopt},
      {"empty list", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database for each case means every counter starts absent, which the expected ids
    // depend on.
    auto db = this->make_db();
    TableSchema schema = auto_table();
    Result<std::vector<PropValue>> keys = bulk(db, schema, c.rows, false);
    ASSERT_TRUE(keys.ok()) << keys.error().to_string();
    EXPECT_EQ(*keys, c.keys);
    EXPECT_EQ(counter_of(db, schema), c.counter);
  }
}

TYPED_TEST(AutoIncrementTest, GeneratedIdNeverReplacesAStoredRow) {
  // The explicit key 1 lies inside the block the call reserves: the generated 1 meets it. An
  // insert refuses; an upsert must refuse too rather than let the key-less row overwrite row 1.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "upsert" : "insert");
    auto db = this->make_db();
    TableSchema schema = auto_table();
    Result<std::vector<PropValue>> keys = bulk(
        db, schema, {row_map({{"id", 1}, {"label", "a"}}), row_map({{"label", "b"}})}, replace);
    ASSERT_FALSE(keys.ok());
    // Int keys appear in the message as bare digits, so the clashing generated id reads as 1.
    EXPECT_EQ(keys.error(), VuqError::duplicate_key("items", "1"));
    // The explicit row 1 was acceptable by itself, but it shares the transaction with the refused
    // row and must vanish with it.
    EXPECT_TRUE(tree_of(db, schema.tree_name()).empty());
  }
  // Over a stored row the same: an upsert naming key 1 replaces it, a generated 1 never does.
  auto db = this->make_db();
  TableSchema schema = auto_table();
  ASSERT_TRUE(bulk(db, schema, {row_map({{"id", 1}, {"label", "a"}})}, false).ok());
  ASSERT_TRUE(db.write_tx([&](auto& batch) {
                  // Removing the counter makes the next generated id start again at 1 while row 1
                  // is still stored. Without this step the key-less row would get 2 and no clash
                  // would occur.
                  batch.tx().del(kMetaTree, row_counter_key("items"));  // a counter left behind
                  return Result<bool>(true);
                }).ok());
  Result<std::vector<PropValue>> keys = bulk(db, schema, {row_map({{"label", "b"}})}, true);
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().kind(), VuqError::Kind::DuplicateKey);
  // The key is not part of the fetched values, so the expected map holds the label only. It is
  // still "a", which shows that the refused upsert wrote nothing.
  EXPECT_EQ(fetch(db, schema, 1)->values, row_map({{"label", "a"}}));
  ASSERT_TRUE(bulk(db, schema, {row_map({{"id", 1}, {"label", "c"}})}, true).ok());
  EXPECT_EQ(fetch(db, schema, 1)->values, row_map({{"label", "c"}}));
}

TYPED_TEST(RowWriteTest, RefusalsCarryTheirExactTexts) {
  // Each case carries its own schema because the refusals depend on the key kind, the indexes and
  // whether ids are generated.
  struct Case {
    std::string name;
    TableSchema schema;
    std::vector<ColumnMap> rows;
    VuqError error;
  };
  const TableSchema p = people();
  const TableSchema plain = build(TableSchemaBuilder("plain", "id")
                                      .column(col("id", ColumnKind::Int, false))
                                      .column(col("tag", ColumnKind::Str))
                                      .index("tag"));
  // Message formats differ by place: a duplicate Str key is quoted and escaped, so a"b appears as
  // "a\"b", while a UNIQUE value is shown with its kind, as Int(7). The NUL cases need the s
  // suffix, since a plain literal would end at the NUL byte and the bad character would never
  // reach the write.
  const std::vector<Case> cases = {
      {"duplicate Str key",
       p,
       {row_map({{"id", "a\"b"}}), row_map({{"id", "a\"b"}})},
       VuqError::duplicate_key("people", "\"a\\\"b\"")},
      {"duplicate Int key",
       plain,
       {row_map({{"id", -3}}), row_map({{"id", -3}})},
       VuqError::duplicate_key("plain", "-3")},
      {"UNIQUE",
       p,
       {row_map({{"id", "a"}, {"code", 7}}), row_map({{"id", "b"}, {"code", 7}})},
       VuqError::constraint_violation("people", "UNIQUE column 'code' already has value Int(7)")},
      {"kind, no conversion",
       p,
       {row_map({{"id", "a"}, {"score", 1}})},
       VuqError::schema_mismatch("people", "column 'score' expects Float, got Int")},
      {"key kind",
       auto_table(),
       {row_map({{"id", "x"}})},
       VuqError::schema_mismatch("items", "column 'id' expects Int, got Str")},
      {"NOT NULL given Null despite a default",
       p,
       {row_map({{"id", "a"}, {"name", PropValue()}})},
       VuqError::constraint_violation("people", "column 'name' is NOT NULL")},
      {"undeclared column",
       p,
       {row_map({{"id", "a"}, {"zzz", 1}})},
       VuqError::schema_mismatch("people", "column 'zzz' is not declared in the schema")},
      {"NUL in key",
       p,
       {row_map({{"id", "a\0b"s}})},
       VuqError::encoding(
           "strings used as a primary key or indexed value cannot contain a NUL byte")},
      {"NUL in indexed value",
       plain,
       {row_map({{"id", 1}, {"tag", "x\0"s}})},
       VuqError::encoding(
           "strings used as a primary key or indexed value cannot contain a NUL byte")},
      {"no key, no auto-increment",
       p,
       {row_map({{"name", "x"}})},
       VuqError::encoding("missing primary key column 'id'")},
      {"Null key, no auto-increment",
       p,
       {row_map({{"id", PropValue()}})},
       VuqError::encoding("missing primary key column 'id'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = this->make_db();
    // These are all plain inserts, so a repeated key within the list counts as a refusal.
    Result<std::vector<PropValue>> keys = bulk(db, c.schema, c.rows, false);
    ASSERT_FALSE(keys.ok());
    // Compares the whole error, not just its kind, so any change to the wording of a message shows
    // up here.
    EXPECT_EQ(keys.error(), c.error) << keys.error().to_string();
  }
}

// Calls validate_row directly, because a bulk insert answers a Null key earlier with the "missing
// primary key column" encoding error. This schema_mismatch text belongs to the validation step
// alone.
TYPED_TEST(RowWriteTest, NullKeyIsRefusedByValidation) {
  Status status = validate_row(people(), PropValue(), {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), VuqError::schema_mismatch("people", "primary key 'id' cannot be null"));
}

TYPED_TEST(RowWriteTest, UpsertReplacesTheWholeRowAndAppliesDefaultsAgain) {
  auto db = this->make_db();
  const TableSchema p = people();
  ASSERT_TRUE(
      bulk(db, p,
           {row_map({{"id", "a"}, {"name", "Ann"}, {"code", 1}, {"score", 2.5}, {"rank", 9}})},
           false)
          .ok());
  // A plain insert on the stored key is refused, so the replacement that follows can only come
  // from the replace flag.
  EXPECT_EQ(bulk(db, p, {row_map({{"id", "a"}})}, false).error().kind(),
            VuqError::Kind::DuplicateKey);
  ASSERT_TRUE(bulk(db, p, {row_map({{"id", "a"}, {"code", 1}})}, true).ok());
  // Nothing of the old row is merged in: name falls back from "Ann" to "anon" and rank from 9 to
  // 0, while score, which has no default, is absent instead of keeping 2.5.
  EXPECT_EQ(fetch(db, p, "a")->values, row_map({{"name", "anon"}, {"code", 1}, {"rank", 0}}));
  // The index follows: rank 9 is gone, rank 0 is there.
  EXPECT_EQ(tree_of(db, index_table(p, "rank")),
            std::vector<KeyValue>({{*index_key(PropValue(0), PropValue("a")), ""}}));
  // Re-upserting with the row's own UNIQUE value is no conflict; another row's value is.
  ASSERT_TRUE(bulk(db, p, {row_map({{"id", "b"}, {"code", 2}})}, true).ok());
  // Row "b" holds code 2 and now asks for 1, which belongs to "a". The row being replaced is
  // exempt from the UNIQUE check only for its own value.
  EXPECT_EQ(bulk(db, p, {row_map({{"id", "b"}, {"code", 1}})}, true).error().message(),
            "UNIQUE column 'code' already has value Int(1)");
}

TYPED_TEST(RowWriteTest, UpdateAndDelete) {
  auto db = this->make_db();
  const TableSchema p = people();
  ASSERT_TRUE(
      bulk(db, p,
           {row_map({{"id", "a"}, {"code", 1}, {"rank", 5}}), row_map({{"id", "b"}, {"code", 2}})},
           false)
          .ok());
  // Wraps update_row_in, which hands the stored values to a callback that edits them in place.
  // Columns not named in assign therefore keep their values, unlike in an upsert.
  auto update = [&](const PropValue& pk, ColumnMap assign) {
    return db.write_tx([&](auto& batch) {
      return update_row_in(batch.tx(), p, pk, [&](ColumnMap& values) {
        for (auto& [name, value] : assign) values[name] = value;
      });
    });
  };
  // Own value again: fine. Another row's value: refused, both rows unchanged.
  ASSERT_TRUE(update("a", row_map({{"code", 1}})).ok());
  Result<bool> clash = update("a", row_map({{"code", 2}}));
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message(), "UNIQUE column 'code' already has value Int(2)");
  EXPECT_EQ(fetch(db, p, "a")->values.at("code"), PropValue(1));
  // Defaults are not applied, a key assignment has no effect, index entries move.
  Result<bool> moved = update("a", row_map({{"code", 3}, {"id", "zz"}, {"rank", PropValue()}}));
  ASSERT_TRUE(moved.ok()) << moved.error().to_string();
  EXPECT_TRUE(*moved);
  // The row is still found under "a", and the assigned Null stays Null even though rank has a
  // default of 0.
  EXPECT_EQ(fetch(db, p, "a")->values,
            row_map({{"name", "anon"}, {"code", 3}, {"rank", PropValue()}}));
  // Entries come back in key order, value first, so code 2 of "b" precedes code 3 of "a". The old
  // entry for code 1 must be gone, or that value would stay blocked for other rows.
  EXPECT_EQ(tree_of(db, index_table(p, "code")),
            std::vector<KeyValue>({{*index_key(PropValue(2), PropValue("b")), ""},
                                   {*index_key(PropValue(3), PropValue("a")), ""}}));
  // A Null value gets no index entry, so the Null rank of "a" leaves only the entry of "b", whose
  // 0 came from the default at insert.
  EXPECT_EQ(tree_of(db, index_table(p, "rank")),
            std::vector<KeyValue>({{*index_key(PropValue(0), PropValue("b")), ""}}));

  // The key 1.5 has the wrong kind for a Str key column. Update and delete both report it as
  // false, the same as an unknown key, and not as an error.
  for (const PropValue& missing : {PropValue("nope"), PropValue(1.5)}) {
    SCOPED_TRACE(missing.debug());
    EXPECT_FALSE(*update(missing, {}));
    EXPECT_FALSE(*db.write_tx([&](auto& batch) { return delete_row_in(batch.tx(), p, missing); }));
  }
  ASSERT_TRUE(*db.write_tx([&](auto& batch) { return delete_row_in(batch.tx(), p, "b"); }));
  EXPECT_FALSE(fetch(db, p, "b").has_value());
  EXPECT_EQ(tree_of(db, index_table(p, "code")).size(), 1u);
  // Row "b" held the only rank entry, since the rank of "a" is Null; deleting the row must remove
  // its index entries as well.
  EXPECT_TRUE(tree_of(db, index_table(p, "rank")).empty());
}

TYPED_TEST(RowWriteTest, FailedBulkInsertLeavesNothingBehind) {
  auto db = this->make_db();
  TableSchema schema = build(TableSchemaBuilder("t", "id")
                                 .set_auto_increment(true)
                                 .column(col("id", ColumnKind::Int, false))
                                 .column(col("u", ColumnKind::Str, true, true)));
  // Stores "x" under the generated id 1, which leaves the counter at 2 as the state to return to.
  ASSERT_TRUE(bulk(db, schema, {row_map({{"u", "x"}})}, false).ok());
  // Taken before the failing call, so that the entire meta tree can be compared afterwards and not
  // just the counter.
  const std::vector<KeyValue> meta = tree_of(db, kMetaTree);
  // The clash on "x" sits in the last row on purpose: by then the call has dealt with a generated
  // id and with the explicit 40, which would have moved the counter to 41.
  Result<std::vector<PropValue>> keys = bulk(
      db, schema, {row_map({{"u", "y"}}), row_map({{"id", 40}, {"u", "z"}}), row_map({{"u", "x"}})},
      false);
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().kind(), VuqError::Kind::ConstraintViolation);
  EXPECT_EQ(tree_of(db, schema.tree_name()).size(), 1u);
  EXPECT_EQ(tree_of(db, index_table(schema, "u")).size(), 1u);
  EXPECT_EQ(tree_of(db, kMetaTree), meta);
  EXPECT_EQ(counter_of(db, schema), 2u);
}

// A bulk write encodes its rows and index entries into buffers it reuses from row to row: what
// it stores must be what writing each row alone stores, also after a long row is followed by a
// shorter one, an indexed text longer than a short-string buffer, a Null, a list and an upsert.
TYPED_TEST(RowWriteTest, BulkRowsStoreWhatSingleWritesStore) {
  // Neither index is UNIQUE, so rows may share a tag or rank, as ids 3 and 5 share their long tag.
  // Null and absent values in the indexed columns are covered too.
  const TableSchema schema = build(TableSchemaBuilder("docs", "id")
                                       .column(col("id", ColumnKind::Int, false))
                                       .column(col("tag", ColumnKind::Str))
                                       .column(col("rank", ColumnKind::Int))
                                       .column(col("body", ColumnKind::Str))
                                       .column(col("v", ColumnKind::List))
                                       .index("tag")
                                       .index("rank"));
  const std::string long_text(300, 'x');
  // Each batch pairs its rows with the replace flag. The second batch overwrites ids 1 and 3, once
  // with a longer body and once with no body at all, and adds id 4.
  std::vector<std::pair<std::vector<ColumnMap>, bool>> batches = {
      {{row_map({{"id", 3}, {"tag", "a-tag-longer-than-sixteen-bytes"}, {"body", long_text}}),
        row_map({{"id", 1}, {"tag", "b"}, {"rank", 7}, {"body", "short"}}),
        row_map({{"id", 2}, {"tag", PropValue()}, {"rank", -4}}),
        row_map({{"id", 9}, {"v", PropValue(PropValue::List{PropValue(1.5), PropValue(2.5)})}}),
        row_map({{"id", 5}, {"tag", "a-tag-longer-than-sixteen-bytes"}, {"rank", 7}})},
       false},
      {{row_map({{"id", 1}, {"tag", "c"}, {"body", long_text + long_text}}),
        row_map({{"id", 4}, {"rank", 1}}), row_map({{"id", 3}, {"tag", "b"}})},
       true},
  };
  // Enough rows for an engine that writes large batches as sorted runs, shorter and shorter.
  for (int64_t id = 10; id < 40; ++id) {
    // Lengths shrink with the id: id 10 gets a tag of 30 and a body of 120 characters, id 39 a tag
    // of 1 and a body of 4. Bytes left over from a longer predecessor would thus show in the
    // comparison.
    batches[0].first.push_back(row_map({{"id", id},
                                        {"tag", PropValue(std::string(40 - id, 't'))},
                                        {"body", PropValue(std::string(4 * (40 - id), 'b'))}}));
  }
  // Two databases receive the same rows in the same order, one by whole batches and one with a
  // transaction per row; the second serves as the reference.
  auto bulk_db = this->make_db();
  auto single_db = this->make_db();
  for (const auto& [rows, replace_rows] : batches) {
    // A named copy: not every compiler lets a lambda capture a structured binding.
    const bool replace = replace_rows;
    ASSERT_TRUE(bulk(bulk_db, schema, rows, replace).ok());
    for (const ColumnMap& row : rows) {
      ASSERT_TRUE(single_db
                      .write_tx([&](auto& batch) {
                        return insert_in(batch.tx(), schema, row, replace);
                      })
                      .ok());
    }
    for (const std::string_view tree :
         {std::string_view(schema.tree_name()), std::string_view(index_table(schema, "tag")),
          std::string_view(index_table(schema, "rank"))}) {
      SCOPED_TRACE(tree);
      EXPECT_EQ(tree_of(bulk_db, tree), tree_of(single_db, tree));
    }
  }
  // The first batch stores 5 + 30 = 35 rows and the second adds only id 4, giving 36. The count
  // also guards against both databases agreeing because both are empty.
  EXPECT_EQ(tree_of(bulk_db, schema.tree_name()).size(), 36u);
}

// A bulk write that holds several bad rows names the first of them in input order, whatever
// order their keys or values sort in, with the text a single write of that row gives; nothing of
// the call is left. Stored rows: "m" (code 5, rank 1).
TYPED_TEST(RowWriteTest, BulkWriteNamesTheFirstFailingRowInInputOrder) {
  struct Case {
    std::string name;
    std::vector<ColumnMap> rows;
    bool replace;
    VuqError error;
  };
  const TableSchema p = people();
  // Takes the key as it is printed in the message, so callers pass the quotation marks as part of
  // the text.
  const auto dup = [](std::string key) { return VuqError::duplicate_key("people", key); };
  const auto unique = [](int64_t code) {
    return VuqError::constraint_violation(
        "people", fmt::format("UNIQUE column 'code' already has value Int({})", code));
  };
  // Most lists hold more than one possible error, so checking in sorted order would name the wrong
  // one. In the first upsert case, "m" changes its code from 5 to 6, which frees 5 for "n", and
  // "k" then fails on 6. Where one row breaks two rules, as "q" with code 5 does, the key clash is
  // the one reported.
  const std::vector<Case> cases = {
      {"first row clashes with a stored key",
       {row_map({{"id", "m"}}), row_map({{"id", "b"}}), row_map({{"id", "b"}})},
       false,
       dup("\"m\"")},
      {"middle: a later key repeats an earlier one, before a stored-key clash that sorts first",
       {row_map({{"id", "z"}}), row_map({{"id", "z"}}), row_map({{"id", "m"}})},
       false,
       dup("\"z\"")},
      {"last row repeats a key of the batch",
       {row_map({{"id", "y"}}), row_map({{"id", "c"}}), row_map({{"id", "y"}})},
       false,
       dup("\"y\"")},
      {"UNIQUE clash in the batch before a key clash that sorts first",
       {row_map({{"id", "x"}, {"code", 9}}), row_map({{"id", "w"}, {"code", 9}}),
        row_map({{"id", "m"}})},
       false,
       unique(9)},
      {"key clash before a UNIQUE clash with a stored row",
       {row_map({{"id", "q"}}), row_map({{"id", "q"}, {"code", 5}}),
        row_map({{"id", "r"}, {"code", 5}})},
       false,
       dup("\"q\"")},
      {"UNIQUE clash with a stored row at the end, a smaller value clashing never",
       {row_map({{"id", "d"}, {"code", 1}}), row_map({{"id", "e"}, {"code", 2}}),
        row_map({{"id", "f"}, {"code", 5}})},
       false,
       unique(5)},
      {"validation of a row before a UNIQUE clash of an earlier-sorting key",
       {row_map({{"id", "t"}, {"code", 3}}), row_map({{"id", "u"}, {"score", 1}}),
        row_map({{"id", "a"}, {"code", 3}})},
       false,
       VuqError::schema_mismatch("people", "column 'score' expects Float, got Int")},
      {"upsert: a replaced row keeps its value, a later row's clash with the new value fails",
       {row_map({{"id", "m"}, {"code", 6}}), row_map({{"id", "n"}, {"code", 5}}),
        row_map({{"id", "k"}, {"code", 6}})},
       true,
       unique(6)},
      {"upsert: the same key twice is no clash, a UNIQUE value taken in the batch is",
       {row_map({{"id", "g"}, {"code", 7}}), row_map({{"id", "g"}, {"code", 8}}),
        row_map({{"id", "h"}, {"code", 8}})},
       true,
       unique(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = this->make_db();
    // Row "m" is stored by a call of its own, so it is committed before the failing call and must
    // survive it unchanged.
    ASSERT_TRUE(bulk(db, p, {row_map({{"id", "m"}, {"code", 5}, {"rank", 1}})}, false).ok());
    // Snapshots of the rows and of the UNIQUE index, compared after the refusal. For the upserts
    // they also prove that "m" gets its old code 5 back.
    const std::vector<KeyValue> rows = tree_of(db, p.tree_name());
    const std::vector<KeyValue> codes = tree_of(db, index_table(p, "code"));
    Result<std::vector<PropValue>> keys = bulk(db, p, c.rows, c.replace);
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error(), c.error) << keys.error().to_string();
    EXPECT_EQ(tree_of(db, p.tree_name()), rows);
    EXPECT_EQ(tree_of(db, index_table(p, "code")), codes);
  }
}

// A vector index listed without its metadata fails every row change that reaches it.
TYPED_TEST(RowWriteTest, SearchHookReachesTheVectorIndexes) {
  auto db = this->make_db();
  const TableSchema p = people();
  // Row "a" has to be stored before the vector index is listed, because afterwards inserts fail;
  // the delete below needs an existing row to reach the index step.
  ASSERT_TRUE(bulk(db, p, {row_map({{"id", "a"}})}, false).ok());
  ASSERT_TRUE(db.write_tx([&](auto& batch) {
                  return Result<bool>(ann::save_columns(batch.tx(), "people", {"name"}).ok());
                }).ok());
  // Insert and delete are expected to return this same error, which shows that both pass through
  // the vector index step and hand its failure on to the caller.
  const VuqError missing = VuqError::corruption("vector index 'people.name' has no metadata");
  EXPECT_EQ(bulk(db, p, {row_map({{"id", "b"}})}, false).error(), missing);
  EXPECT_EQ(db.write_tx([&](auto& batch) { return delete_row_in(batch.tx(), p, "a"); }).error(),
            missing);
}

}  // namespace
}  // namespace vuqra
