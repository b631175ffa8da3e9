// Creating, filling, keeping and dropping full-text indexes through the table's own writes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/relational/ann/registry.h"
#include "core/relational/ddl/table_ddl.h"
#include "tests/fulltext/fulltext_fixture.h"
#include "tests/relational/table_test_util.h"

namespace vuqra::fulltext::testing_fts {
namespace {

// Runs full-text indexes through the table's own writes on each engine and compares the stored
// entries with what the rows call for. An index has three parts that must agree: postings (token
// and row key to count), lengths (row key to token count) and one statistics entry (documents,
// total tokens) in "meta". A registry key per table, also in "meta", lists the indexed columns.
// Rows written before create reach the index through its backfill, later ones through each row
// write in the same transaction, so the order of create and insert decides which path a test
// covers.
template <typename Engine>
using FulltextIndexTest = FulltextTest<Engine>;
// Each test below is compiled once per type in Engines. The fixture is therefore a dependent base
// class, which is why its members need "this->" and its types come through TestFixture.
TYPED_TEST_SUITE(FulltextIndexTest, Engines);

// The order of the cases follows the order of the checks: reserved name, missing table, unknown
// column, then kind and key role of the column. "meta" with the column "nope" breaks two rules and
// must report the reserved name.
TYPED_TEST(FulltextIndexTest, CreateChecksInOrder) {
  using Tx = typename TestFixture::WriteTx;
  // A table keyed by a Str column, to see that a Str key column is refused too.
  TableSchema by_name = ok(TableSchemaBuilder("named", "name")
                               .column(text_col("name", ColumnKind::Str, false))
                               .column(text_col("body", ColumnKind::Str))
                               .build());
  // The table has to exist, or the "named" case would stop at table_not_found and never reach the
  // check of the key column.
  ok(this->write([&](Tx& tx) { return this->ensure(tx, by_name); }));
  struct Case {
    std::string table;
    std::string column;
    VuqError error;
  };
  // Column names are case-sensitive: "Body" is unknown although "body" exists. "id" and "name" are
  // refused as key columns, while "n" and "tags" are refused as columns of another kind.
  const std::vector<Case> cases = {
      {"meta", "nope", VuqError::reserved_table_name("meta")},
      {"nodes", "body", VuqError::reserved_table_name("nodes")},
      {"absent", "body", VuqError::table_not_found("absent")},
      {"docs", "nope", VuqError::schema_mismatch("docs", "unknown column 'nope'")},
      {"docs", "Body", VuqError::schema_mismatch("docs", "unknown column 'Body'")},
      {"docs", "id",
       VuqError::schema_mismatch("docs",
                                 "full-text indexes need a non-key Str column; 'id' isn't one")},
      {"docs", "n",
       VuqError::schema_mismatch("docs",
                                 "full-text indexes need a non-key Str column; 'n' isn't one")},
      {"docs", "tags",
       VuqError::schema_mismatch("docs",
                                 "full-text indexes need a non-key Str column; 'tags' isn't one")},
      {"named", "name",
       VuqError::schema_mismatch("named",
                                 "full-text indexes need a non-key Str column; 'name' isn't one")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + "." + c.column);
    Result<bool> created = this->create(c.table, c.column);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), c.error);
    EXPECT_EQ(created.error().to_string(), c.error.to_string());
  }
  // A refused create must leave no registry entry, since later row writes would otherwise try to
  // maintain an index that was never built.
  EXPECT_TRUE(this->registry().empty());
  EXPECT_TRUE(this->registry("named").empty());
}

// Create and drop both report whether they changed something, so repeating either gives false and
// not an error. The registry must lose just the dropped column while another index of the table
// remains.
TYPED_TEST(FulltextIndexTest, CreateAndDropTwice) {
  EXPECT_TRUE(this->registry().empty());
  EXPECT_EQ(ok(this->create("docs", "body")), true);
  EXPECT_EQ(ok(this->create("docs", "body")), false);
  EXPECT_EQ(ok(this->create("docs", "title")), true);
  EXPECT_EQ(this->registry(), (std::vector<std::string>{"body", "title"}));
  EXPECT_EQ(ok(this->drop("docs", "body")), true);
  EXPECT_EQ(ok(this->drop("docs", "body")), false);
  EXPECT_EQ(this->registry(), (std::vector<std::string>{"title"}));
  EXPECT_EQ(ok(this->drop("docs", "title")), true);
  EXPECT_FALSE(this->meta(registry_key("docs")).has_value());  // the only index: key deleted
  EXPECT_EQ(ok(this->drop("never_declared", "body")), false);  // no table lookup
}

TYPED_TEST(FulltextIndexTest, DropRemovesTheData) {
  ok(this->insert_texts({"one two", "two three"}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  // Without this check the comparison after the drop could pass on an index that never held
  // anything.
  EXPECT_FALSE(this->stored_state("body").postings.empty());
  ASSERT_TRUE(ok(this->drop("docs", "body")));
  // A default IndexState has no postings, no lengths and no statistics entry at all, which differs
  // from an entry holding (0, 0).
  EXPECT_EQ(this->stored_state("body"), IndexState{});
}

TYPED_TEST(FulltextIndexTest, IndexTextEdgeCases) {
  using Tx = typename TestFixture::WriteTx;
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ok(this->insert(1, ColumnMap{{"body", "Hello, HELLO hello!"}}));
  // The sortable form of the row key is shared by both trees: it is the second part of a posting's
  // key and the whole key of a length.
  const std::string k1 = *sortable_key(PropValue(int64_t{1}));
  IndexState state = this->stored_state("body");
  // The three spellings fold to the one token "hello", so there is a single posting with count 3,
  // a length of 3, and statistics of one document with three tokens.
  EXPECT_EQ(state.postings,
            (std::map<std::string, std::string>{{postings_key("hello", k1), encode_count(3)}}));
  EXPECT_EQ(state.lengths, (std::map<std::string, std::string>{{k1, encode_count(3)}}));
  EXPECT_EQ(state.stats, encode_stats({1, 3}));

  // A text without tokens is a document of length 0 without postings.
  ok(this->insert(2, ColumnMap{{"body", "--- !!!"}}));
  ok(this->insert(3, ColumnMap{{"body", ""}}));
  state = this->stored_state("body");
  EXPECT_EQ(state.postings.size(), 1u);
  EXPECT_EQ(state.lengths.size(), 3u);
  // The size is checked first because operator[] on the map would add a missing key and so change
  // what is counted.
  EXPECT_EQ(state.lengths[*sortable_key(PropValue(int64_t{2}))], encode_count(0));
  // Rows 2 and 3 raise the document count from 1 to 3 but add no tokens, so the total stays at 3.
  EXPECT_EQ(state.stats, encode_stats({3, 3}));

  // Removing every document leaves the statistics entry at (0, 0).
  for (int64_t k : {1, 2, 3}) {
    ASSERT_TRUE(
        ok(this->write([&](Tx& tx) { return delete_row_in(tx, this->schema_, PropValue(k)); })));
  }
  state = this->stored_state("body");
  EXPECT_TRUE(state.postings.empty());
  EXPECT_TRUE(state.lengths.empty());
  EXPECT_EQ(state.stats, encode_stats({0, 0}));

  // Removing a document from statistics that are already low stops at zero.
  ok(this->write([&](Tx& tx) { return index_text(tx, "docs", "body", k1, "a b c", -1); }));
  // Taking away one document of three tokens from (0, 0) would give (-1, -3); each count stops at
  // 0 instead of wrapping round.
  EXPECT_EQ(this->stored_state("body").stats, encode_stats({0, 0}));
}

TYPED_TEST(FulltextIndexTest, MalformedStatisticsFailTheWrite) {
  using Tx = typename TestFixture::WriteTx;
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ok(this->write([&](Tx& tx) {
    // Written straight to "meta", past the index code, so that the next row write finds an entry
    // it can't decode when it has to add its document.
    tx.put(kMetaTree, stats_key("docs", "body"), std::string(15, '\0'));
    return ok_status();
  }));
  const std::vector<Row> before = this->rows();
  Status inserted = this->insert(1, ColumnMap{{"body", "x"}});
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error(),
            VuqError::corruption("full-text statistics for 'docs.body' are malformed"));
  EXPECT_EQ(this->rows(), before);  // the row write is discarded with the index's
}

TYPED_TEST(FulltextIndexTest, CreateClearsLeftoversAndBackfills) {
  using Tx = typename TestFixture::WriteTx;
  ok(this->insert_texts({"the cat", "the dog"}));
  ok(this->insert(3, ColumnMap{{"title", "no body here"}}));
  ok(this->insert(4, ColumnMap{{"body", PropValue()}}));
  ok(this->write([&](Tx& tx) {
    // These entries are planted while no index is registered, so nothing but the coming create can
    // remove them. The posting and the length belong to a key "k" that no row has.
    tx.put(postings_table("docs", "body"), postings_key("stale", "k"), encode_count(9));
    tx.put(docs_table("docs", "body"), "k", encode_count(9));
    tx.put(kMetaTree, stats_key("docs", "body"), encode_stats({40, 400}));
    return ok_status();
  }));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  this->expect_current("body");
  // Two texts of two tokens each give (2, 4). The row without a body and the one with Null don't
  // count, and the planted (40, 400) must not be added to.
  EXPECT_EQ(this->stored_state("body").stats, encode_stats({2, 4}));
}

// Text values of the random workload: a few words over a small vocabulary, sometimes none.
std::string random_text(std::mt19937& rng) {
  // The words mix upper and lower case, non-ASCII characters, a digit and an underscore, so that
  // splitting and folding are exercised too. "cat" and "car" share a prefix but must stay separate
  // tokens.
  static const std::vector<std::string> words = {"alpha", "Beta", "gamma", "ΟΔΟΣ", "δ",  "x1",
                                                 "½",     "cat",  "car",   "İ",    "a_b"};
  std::string text;
  // Zero to four words; zero gives an empty string, which is still a document, of length 0.
  const int count = static_cast<int>(rng() % 5);
  for (int i = 0; i < count; ++i) {
    text += words[rng() % words.size()];
    text += (rng() % 3 == 0) ? ", " : " ";
  }
  return text;
}

// A value for "body": usually text, sometimes Null or absent.
std::optional<PropValue> random_body(std::mt19937& rng) {
  // One draw in eight leaves the column out, one gives Null, and the other six give text, which
  // may itself be empty.
  switch (rng() % 8) {
    case 0:
      return std::nullopt;
    case 1:
      return PropValue();
    default:
      return PropValue(random_text(rng));
  }
}

ColumnMap random_row(std::mt19937& rng) {
  ColumnMap values{{"n", static_cast<int64_t>(rng() % 3)}, {"title", random_text(rng)}};
  // An absent value leaves the key out of the map, while Null is stored as a value; both inputs
  // must end up as no document.
  if (std::optional<PropValue> body = random_body(rng)) values.emplace("body", std::move(*body));
  return values;
}

// Every kind of row write, drawn at random; after each one both indexes equal the model
// recomputed from the rows, and the index built over the finished table equals the one kept
// row by row.
TYPED_TEST(FulltextIndexTest, RowWritesKeepTheIndexCurrent) {
  using Tx = typename TestFixture::WriteTx;
  // Both indexes are created over an empty table, so everything in them comes from the row writes
  // and nothing from a backfill.
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ASSERT_TRUE(ok(this->create("docs", "title")));
  // The fixed seed makes the sequence of writes repeatable, so a failing step number from the
  // trace can be reached again.
  std::mt19937 rng(7);
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    // With 25 keys over 300 steps each key is drawn about 12 times, so duplicates, overwrites and
    // deletes of existing rows all occur often.
    const int64_t key = static_cast<int64_t>(rng() % 25);
    switch (rng() % 5) {
      case 0:                                      // insert, refused when the key exists
        (void)this->insert(key, random_row(rng));  // a duplicate key is an expected refusal
        break;
      case 1:  // upsert
        ok(this->insert(key, random_row(rng), true));
        break;
      case 2: {  // update of the text, of another column, or to Null
        const int what = static_cast<int>(rng() % 3);
        // Drawn outside the transaction and even when "what" doesn't need it, so the random
        // sequence doesn't depend on whether the update callback runs.
        std::optional<PropValue> body = random_body(rng);
        ok(this->write([&](Tx& tx) {
          return update_row_in(tx, this->schema_, PropValue(key), [&](ColumnMap& values) {
            if (what == 0 && body) values["body"] = *body;
            if (what == 0 && !body) values.erase("body");
            if (what == 1) values["n"] = PropValue(int64_t{9});
            if (what == 2) values["body"] = PropValue();
          });
        }));
        break;
      }
      case 3:
        ok(this->write([&](Tx& tx) { return delete_row_in(tx, this->schema_, PropValue(key)); }));
        break;
      default: {  // bulk upsert of two rows
        std::vector<ColumnMap> batch = {random_row(rng), random_row(rng)};
        batch[0]["id"] = key;
        // The second key wraps round: 24 is paired with 0. The two keys of a batch therefore
        // always differ and stay within the 25 in use.
        batch[1]["id"] = (key + 1) % 25;
        ok(this->write(
            [&](Tx& tx) { return insert_bulk_in(tx, this->schema_, std::move(batch), true); }));
        break;
      }
    }
    // Checked after every step, refused inserts included, so the trace names the first write that
    // broke an index. "title" is checked as well because an update of "body" must leave it alone.
    this->expect_current("body");
    this->expect_current("title");
  }
  const IndexState kept = this->stored_state("body");
  ASSERT_TRUE(ok(this->drop("docs", "body")));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  IndexState rebuilt = this->stored_state("body");
  // An index whose documents were all removed keeps an entry of (0, 0), while a newly built one
  // without documents may have none. Both mean the same, so the missing entry is filled in before
  // comparing.
  if (!rebuilt.stats) rebuilt.stats = encode_stats({0, 0});
  EXPECT_EQ(rebuilt, kept);
}

TYPED_TEST(FulltextIndexTest, UnchangedTextWritesNothing) {
  using Tx = typename TestFixture::WriteTx;
  ok(this->insert(1, ColumnMap{{"body", "a b"}, {"n", 1}}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  const std::string postings(postings_table("docs", "body"));
  const std::string docs(docs_table("docs", "body"));
  std::vector<std::string> puts;
  std::vector<std::string> dels;
  ok(this->write([&](Tx& inner) -> Status {
    // The wrapper passes the writes on and notes the tree of each one. Its lists are copied out
    // below because it ends with this callback.
    testing_tables::RecordingTx<Tx> tx(inner);
    VUQ_TRY(update_row_in(tx, this->schema_, PropValue(int64_t{1}),
                          [](ColumnMap& values) { values["n"] = PropValue(int64_t{2}); }));
    puts = tx.puts;
    dels = tx.dels;
    return ok_status();
  }));
  // One put, for the row itself. Any rewrite of a posting, a length or the statistics would show
  // up as a further tree name.
  EXPECT_EQ(puts, std::vector<std::string>{"docs"});
  EXPECT_TRUE(dels.empty());

  // 'a b' -> 'a': both postings go, 'a' comes back; one document, one token less.
  ok(this->write([&](Tx& tx) {
    return update_row_in(tx, this->schema_, PropValue(int64_t{1}),
                         [](ColumnMap& values) { values["body"] = PropValue("a"); });
  }));
  EXPECT_EQ(this->stored_state("body").stats, encode_stats({1, 1}));
  this->expect_current("body");
}

TYPED_TEST(FulltextIndexTest, TableWithoutSearchIndexWritesNothingForIt) {
  using Tx = typename TestFixture::WriteTx;
  std::vector<std::string> puts;
  ok(this->write([&](Tx& inner) -> Status {
    testing_tables::RecordingTx<Tx> tx(inner);
    VUQ_TRY(
        write_row_in(tx, this->schema_, PropValue(int64_t{1}), ColumnMap{{"body", "a"}}, false));
    puts = tx.puts;
    return ok_status();
  }));
  // Comparing the whole list also rules out a write to "meta", such as statistics for a column
  // that has no index.
  EXPECT_EQ(puts, std::vector<std::string>{"docs"});
}

TYPED_TEST(FulltextIndexTest, NonTextValuesAreNoDocuments) {
  using Tx = typename TestFixture::WriteTx;
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ok(this->insert(1, ColumnMap{{"body", PropValue()}}));
  ok(this->insert(2, ColumnMap{{"n", 1}}));
  // Neither Null nor a missing column creates a statistics entry; the first real document does.
  EXPECT_EQ(this->stored_state("body"), IndexState{});
  auto set_body = [&](PropValue body) {
    ok(this->write([&](Tx& tx) {
      return update_row_in(tx, this->schema_, PropValue(int64_t{1}),
                           [&](ColumnMap& values) { values["body"] = body; });
    }));
  };
  set_body(PropValue("now text"));
  EXPECT_EQ(this->stored_state("body").stats, encode_stats({1, 2}));
  set_body(PropValue());
  // Going from text to Null takes the document out again, but the entry stays at (0, 0) and is not
  // deleted, unlike the state before the first text.
  EXPECT_EQ(this->stored_state("body").stats, encode_stats({0, 0}));
  EXPECT_TRUE(this->stored_state("body").postings.empty());
  this->expect_current("body");
}

TYPED_TEST(FulltextIndexTest, MigrationAndDropPruneTheIndex) {
  using Tx = typename TestFixture::WriteTx;
  ok(this->insert_texts({"one two", "two three"}));
  ok(this->insert(3, ColumnMap{{"title", "a title"}}));
  ASSERT_TRUE(ok(this->create("docs", "body")));
  ASSERT_TRUE(ok(this->create("docs", "title")));
  // Taken before the schema changes, so the comparisons below show that the index of "body" was
  // neither rebuilt differently nor pruned.
  const IndexState body = this->stored_state("body");

  // Adding a column keeps both indexes as they are.
  TableSchema wider =
      ok(this->schema_.to_builder().column(text_col("extra", ColumnKind::Str)).build());
  ok(this->write([&](Tx& tx) { return this->ensure(tx, wider); }));
  EXPECT_EQ(this->registry(), (std::vector<std::string>{"body", "title"}));
  EXPECT_EQ(this->stored_state("body"), body);

  // Dropping the title column removes its index and data; body's stays.
  this->schema_ = ok(wider.to_builder().drop_column("title").build());
  // The new schema starts from "wider", so the missing title column is the only difference from
  // the table as stored.
  ok(this->write([&](Tx& tx) { return this->ensure(tx); }));
  EXPECT_EQ(this->registry(), (std::vector<std::string>{"body"}));
  EXPECT_EQ(this->stored_state("title"), IndexState{});
  EXPECT_EQ(this->stored_state("body"), body);
  // A row written after the migration shows that the remaining index is still maintained and not
  // merely left in place.
  ok(this->insert(4, ColumnMap{{"body", "four"}}));
  this->expect_current("body");

  // Dropping the table must clear the registry key and the index data too, or a later table of the
  // same name would inherit them.
  ASSERT_TRUE(ok(this->write([&](Tx& tx) { return drop_table_in(tx, "docs"); })));
  EXPECT_FALSE(this->meta(registry_key("docs")).has_value());
  EXPECT_EQ(this->stored_state("body"), IndexState{});
}

// The vector indexes follow a row first: their error fails the write before any full-text
// index is touched.
TYPED_TEST(FulltextIndexTest, VectorIndexErrorComesFirst) {
  using Tx = typename TestFixture::WriteTx;
  ASSERT_TRUE(ok(this->create("docs", "body")));
  // Lists "tags" as a vector column without creating the metadata of such an index, so a write
  // that sets "tags" fails with the corruption error expected below.
  ok(this->write([&](Tx& tx) { return ann::save_columns(tx, "docs", {"tags"}); }));
  Status inserted =
      this->insert(1, ColumnMap{{"body", "x"}, {"tags", PropValue::List{PropValue(1.0)}}});
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error(), VuqError::corruption("vector index 'docs.tags' has no metadata"));
  EXPECT_EQ(this->stored_state("body"), IndexState{});
  // A row that leaves the vector column alone reaches the full-text index.
  ASSERT_TRUE(this->insert(2, ColumnMap{{"body", "x"}}).ok());
  EXPECT_NE(this->stored_state("body"), IndexState{});
}

}  // namespace
}  // namespace vuqra::fulltext::testing_fts
