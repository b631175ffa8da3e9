// The SQL executor over every storage engine: statements are parsed, then run with execute (in a
// committed write transaction) or execute_read (on a snapshot), and their results compared.

#include "core/lang/sql/exec.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/lang/sql/parse.h"
#include "core/lang/sql/result_budget.h"
#include "tests/relational/table_test_util.h"

namespace vuqra::lang::sql {
namespace {

using testing_tables::TableEngines;
using testing_tables::TableTest;
using Rows = std::vector<std::vector<PropValue>>;
using Kind = VuqError::Kind;

// Parses SQL text and runs it against a database on each engine in TableEngines. A typical test
// loads the table p through people(), changes data with write() or ok_write(), and checks what was
// committed with read() or rows(), which open a fresh snapshot on each call. Text that does not
// parse returns its error before a transaction is opened. The tests compare exact rows, column
// names, affected counts and error messages, so a change of wording or of default row order in the
// executor shows up here.
template <typename Engine>
class SqlExecTest : public TableTest<Engine> {
 protected:
  // Parses and runs in one write transaction, committed when the statement succeeds.
  Result<QueryResult> write(std::string_view text, const Params& params = {}) {
    VUQ_ASSIGN_OR_RETURN(Statement statement, parse(text));
    return db_.write_tx([&](auto& batch) { return execute(batch.tx(), statement, params); });
  }
  // Parses and runs on a fresh snapshot.
  Result<QueryResult> read(std::string_view text, const Params& params = {}) {
    VUQ_ASSIGN_OR_RETURN(Statement statement, parse(text));
    return db_.read_tx([&](auto& tx) { return execute_read(tx, statement, params); });
  }
  QueryResult ok_write(std::string_view text, const Params& params = {}) {
    return testing_engines::ok(write(text, params));
  }
  Rows rows(std::string_view text, const Params& params = {}) {
    return testing_engines::ok(read(text, params)).rows;
  }
  // The people table: (name, id PRIMARY KEY, age, city, address, tags), four rows.
  void people() {
    // The key id is declared second, which lets the star tests tell "key first" apart from plain
    // declaration order.
    ok_write(
        "CREATE TABLE p (name TEXT, id INT PRIMARY KEY, age INT, city TEXT, address MAP, "
        "tags LIST)");
    // The map and the lists are bound as positional parameters. Numbering starts at 1, so ?1 is
    // the address map, ?2 the list x, y and ?3 the empty list.
    Params params;
    params.positional = {PropValue(PropValue::Map{{"city", "Oslo"}}),
                         PropValue(PropValue::List{"x", "y"}), PropValue(PropValue::List{})};
    // The column list puts id before name, unlike the table, so values follow the statement's
    // order. Row 4 is null in all columns but id and name, and row 2 has an empty list where rows
    // 3 and 4 have null; later tests count on both.
    ok_write(
        "INSERT INTO p (id, name, age, city, address, tags) VALUES "
        "(1, 'Jo', 30, 'Oslo', ?1, ?2), (2, 'Ann', 25, 'Bergen', NULL, ?3), "
        "(3, 'Joe', 30, 'Oslo', NULL, NULL), (4, 'bo', NULL, NULL, NULL, NULL)",
        params);
  }

  testing_tables::DbOf<Engine> db_ = this->make_db();
};
TYPED_TEST_SUITE(SqlExecTest, TableEngines);

// All three parts must match exactly. Leaving out table asserts that the error carries no table
// name. The ASSERT leaves only this helper, so the calling test goes on after a failure.
void expect_error(const Result<QueryResult>& result, Kind kind, std::string_view message,
                  std::string_view table = {}) {
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), kind) << result.error().to_string();
  EXPECT_EQ(result.error().message(), message);
  EXPECT_EQ(result.error().table(), table);
}

TYPED_TEST(SqlExecTest, StarListsThePrimaryKeyFirst) {
  this->people();
  QueryResult r = testing_engines::ok(this->read("SELECT * FROM p WHERE id = 2"));
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "name", "age", "city", "address", "tags"}));
  // The null address and the empty tags list come back as different values; an empty list is not
  // turned into null.
  EXPECT_EQ(r.rows, (Rows{{2, "Ann", 25, "Bergen", PropValue(), PropValue(PropValue::List{})}}));
  EXPECT_EQ(r.affected, 0u);
}

TYPED_TEST(SqlExecTest, ProjectionNamesAndPaths) {
  this->people();
  // An explicit id followed by the star puts id in the output twice, and both columns are kept.
  // Paths without an alias are named by their own text, such as address.city.
  QueryResult r = testing_engines::ok(
      this->read("SELECT name AS n, address.city, tags.0, id, * FROM p ORDER BY id LIMIT 2"));
  EXPECT_EQ(r.columns, (std::vector<std::string>{"n", "address.city", "tags.0", "id", "id", "name",
                                                 "age", "city", "address", "tags"}));
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0][1], PropValue("Oslo"));
  EXPECT_EQ(r.rows[0][2], PropValue("x"));
  EXPECT_EQ(r.rows[1][1], PropValue());  // no address
  EXPECT_EQ(r.rows[1][2], PropValue());  // empty list
  EXPECT_EQ(r.rows[1][0], PropValue("Ann"));
}

TYPED_TEST(SqlExecTest, WhereForms) {
  this->people();
  struct Case {
    std::string where;
    std::vector<int64_t> ids;
  };
  // Row 4 has a null age, so it matches neither age = 30 nor age != 30, and only IS NULL finds it.
  // A literal on the left is turned round: 30 > age selects age 25, row 2. BETWEEN includes both
  // ends. LIKE respects case while ILIKE does not, so ILIKE 'BO' finds bo.
  const std::vector<Case> cases = {
      {"age = 30", {1, 3}},
      {"30 > age", {2}},
      {"age != 30", {2}},
      {"id IN (1, 4, 9)", {1, 4}},
      {"id NOT IN (1, 4)", {2, 3}},
      {"id IN ()", {}},
      {"age IS NULL", {4}},
      {"age IS NOT NULL", {1, 2, 3}},
      {"NOT age IS NULL", {1, 2, 3}},
      {"age BETWEEN 25 AND 29", {2}},
      {"id BETWEEN 2 AND 3", {2, 3}},
      {"id NOT BETWEEN 2 AND 3", {1, 4}},
      {"name LIKE 'Jo%'", {1, 3}},
      {"name LIKE 'J_e'", {3}},
      {"name NOT LIKE 'Jo%'", {2, 4}},
      {"name ILIKE 'jo%'", {1, 3}},
      {"name ILIKE 'BO'", {4}},
      {"name LIKE '%'", {1, 2, 3, 4}},
      {"tags CONTAINS 'y'", {1}},
      {"address.city = 'Oslo'", {1}},
      {"city = 'Oslo' AND age = 30 AND id > 1", {3}},
      {"city = 'Bergen' OR id = 4", {2, 4}},
      {"NOT (city = 'Oslo' OR id = 4)", {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Rows expected;
    // Each expected row has one column, the id. The query sorts by id, so the lists in the table
    // must be ascending.
    for (int64_t id : c.ids) expected.push_back({id});
    EXPECT_EQ(this->rows("SELECT id FROM p WHERE " + c.where + " ORDER BY id"), expected);
  }
}

TYPED_TEST(SqlExecTest, OrderLimitOffset) {
  this->people();
  // Null sorts lowest, so it comes last in descending order: 30, 30, 25, null. The second sort key
  // puts id 1 before id 3 within the tie at 30.
  EXPECT_EQ(this->rows("SELECT id FROM p ORDER BY age DESC, id"), (Rows{{1}, {3}, {2}, {4}}));
  // Ascending order puts the null age first. No second sort key is given, and the two rows with
  // age 30 still come in key order, 1 then 3.
  EXPECT_EQ(this->rows("SELECT id FROM p ORDER BY age"), (Rows{{4}, {2}, {1}, {3}}));
  EXPECT_EQ(this->rows("SELECT id FROM p LIMIT 0"), Rows{});
  EXPECT_EQ(this->rows("SELECT id FROM p OFFSET 3"), (Rows{{4}}));
  // The offset is applied before the limit: skip id 1, then take ids 2 and 3.
  EXPECT_EQ(this->rows("SELECT id FROM p LIMIT 2 OFFSET 1"), (Rows{{2}, {3}}));
  Params three;
  three.positional = {3};
  EXPECT_EQ(this->rows("SELECT id FROM p LIMIT ?", three), (Rows{{1}, {2}, {3}}));
  // Unusable values are refused, not clamped or rounded, and the message shows the value together
  // with its type.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"LIMIT -1", "LIMIT must be a non-negative integer, got Int(-1)"},
      {"LIMIT 2.5", "LIMIT must be a non-negative integer, got Float(2.5)"},
      {"LIMIT 'x'", "LIMIT must be a non-negative integer, got Str(\"x\")"},
      {"LIMIT NULL", "LIMIT must be a non-negative integer, got Null"},
      {"LIMIT 1 OFFSET -2", "OFFSET must be a non-negative integer, got Int(-2)"},
  };
  for (const auto& [clause, message] : bad) {
    SCOPED_TRACE(clause);
    expect_error(this->read("SELECT id FROM p " + clause), Kind::InvalidQuery, message);
  }
}

TYPED_TEST(SqlExecTest, SelectErrors) {
  this->people();
  expect_error(this->read("SELECT nope FROM p"), Kind::SchemaMismatch, "unknown column 'nope'",
               "p");
  expect_error(this->read("SELECT nope.x FROM p"), Kind::SchemaMismatch, "unknown column 'nope.x'",
               "p");
  // In a plain SELECT, ORDER BY looks up table columns, not output names, so the alias n is
  // unknown. Aggregate queries differ: there an alias can be sorted on.
  expect_error(this->read("SELECT name AS n FROM p ORDER BY n"), Kind::SchemaMismatch,
               "unknown column 'n'", "p");
  expect_error(this->read("SELECT id FROM p WHERE nope = 1"), Kind::SchemaMismatch,
               "unknown column 'nope'", "p");
  expect_error(this->read("SELECT id FROM p WHERE name LIKE 5"), Kind::InvalidQuery,
               "the LIKE pattern for 'name' must be a string");
  // This error is compared as a whole against the factory's value, so kind, message and table need
  // not be spelled out here.
  const Result<QueryResult> missing = this->read("SELECT id FROM missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), VuqError::table_not_found("missing"));
  const Result<QueryResult> unbound = this->read("SELECT id FROM p WHERE id = ?");
  ASSERT_FALSE(unbound.ok());
  EXPECT_EQ(unbound.error().kind(), Kind::InvalidQuery);
}

// The least Int can be written as a literal: a minus sign before 2^63, in a condition and in a
// row; 2^63 alone is still out of range.
TYPED_TEST(SqlExecTest, LeastIntLiteral) {
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
  this->ok_write("CREATE TABLE t (id INT PRIMARY KEY, a INT)");
  // The second value has a space between the minus sign and the digits and must still be read as
  // one literal.
  this->ok_write(
      "INSERT INTO t (id, a) VALUES (-9223372036854775808, - 9223372036854775808), (1, 2)");
  EXPECT_EQ(this->rows("SELECT id, a FROM t ORDER BY id"),
            (Rows{{kLeast, kLeast}, {int64_t{1}, int64_t{2}}}));
  // The comparison is strict, so the row holding the least Int itself is left out and only id 1
  // remains.
  EXPECT_EQ(this->rows("SELECT id FROM t WHERE id > -9223372036854775808"), (Rows{{int64_t{1}}}));
  // Leading zeros do not count towards the range check.
  EXPECT_EQ(this->rows("SELECT id FROM t WHERE a = -0009223372036854775808"), (Rows{{kLeast}}));
  EXPECT_EQ(this->rows("SELECT id FROM t WHERE a IN (-9223372036854775808, 2) ORDER BY id DESC"),
            (Rows{{int64_t{1}}, {kLeast}}));
  // Position 29 is the first digit of the number, counting columns from 1.
  expect_error(this->read("SELECT id FROM t WHERE id < 9223372036854775808"), Kind::InvalidQuery,
               "integer 9223372036854775808 is out of range (at line 1, column 29)");
  // One past the least Int. The message leaves out the sign and points at the digits, so the
  // column is 30, one after the minus sign.
  expect_error(this->read("SELECT id FROM t WHERE id > -9223372036854775809"), Kind::InvalidQuery,
               "integer 9223372036854775809 is out of range (at line 1, column 30)");
}

// BETWEEN and the negated predicates bind to deeper expressions than the conditions they come
// from, so a condition the parser accepts may still bind too deep: refused, never evaluated.
TYPED_TEST(SqlExecTest, BoundFilterDepthIsChecked) {
  this->people();
  std::string nots;
  // Adds kMaxExprDepth - 1 NOTs; with the predicate itself the condition is exactly as deep as the
  // parser allows. If the limit were 4, that would be three NOTs and one predicate. Binding NOT
  // BETWEEN then needs a further level, which goes over the limit.
  for (size_t i = 0; i + 1 < kMaxExprDepth; ++i) nots += "NOT ";
  const std::string where = " WHERE " + nots + "id NOT BETWEEN 1 AND 2";
  ASSERT_TRUE(parse("SELECT id FROM p" + where).ok());
  const std::string message = fmt::format("filter nests deeper than {} levels", kMaxExprDepth);
  // Rows, deletes, updates and aggregates must each refuse the same filter with the same message.
  expect_error(this->read("SELECT id FROM p" + where), Kind::InvalidQuery, message);
  expect_error(this->write("DELETE FROM p" + where), Kind::InvalidQuery, message);
  expect_error(this->write("UPDATE p SET age = 1" + where), Kind::InvalidQuery, message);
  expect_error(this->read("SELECT COUNT(*) FROM p" + where), Kind::InvalidQuery, message);
  // A shallow form of the same shape is evaluated: the two NOTs cancel out, which leaves the ids
  // outside 1 to 2.
  EXPECT_EQ(this->rows("SELECT id FROM p WHERE NOT NOT id NOT BETWEEN 1 AND 2"), (Rows{{3}, {4}}));
}

TYPED_TEST(SqlExecTest, Aggregates) {
  this->people();
  // COUNT(*) counts all four rows, while COUNT(age) and SUM(age) skip the null: 30 + 25 + 30 = 85.
  // MIN(name) is Ann because capitals sort before the lower-case bo.
  QueryResult all = testing_engines::ok(
      this->read("SELECT COUNT(*), COUNT(age), SUM(age), MIN(name), MAX(age) FROM p"));
  EXPECT_EQ(all.columns, (std::vector<std::string>{"count(*)", "count(age)", "sum(age)",
                                                   "min(name)", "max(age)"}));
  EXPECT_EQ(all.rows, (Rows{{4, 3, 85, "Ann", 30}}));

  // Null forms a group of its own. Oslo leads with two rows; the null group and Bergen tie at one,
  // and the second sort key puts null first.
  QueryResult groups = testing_engines::ok(
      this->read("SELECT city AS c, COUNT(*) AS n FROM p GROUP BY city ORDER BY n DESC, city"));
  EXPECT_EQ(groups.columns, (std::vector<std::string>{"c", "n"}));
  EXPECT_EQ(groups.rows, (Rows{{"Oslo", 2}, {PropValue(), 1}, {"Bergen", 1}}));
  EXPECT_EQ(this->rows("SELECT city FROM p GROUP BY city"),
            (Rows{{PropValue()}, {"Bergen"}, {"Oslo"}}));
  // Groups can be sorted by the alias. Descending order is Oslo, Bergen, null, and the limit keeps
  // the first two.
  EXPECT_EQ(this->rows("SELECT city AS c FROM p GROUP BY city ORDER BY c DESC LIMIT 2"),
            (Rows{{"Oslo"}, {"Bergen"}}));
  // The grouped column's own name works as well, even though the output calls it c. Skipping two
  // groups leaves the null one.
  EXPECT_EQ(this->rows("SELECT city AS c FROM p GROUP BY city ORDER BY city DESC OFFSET 2"),
            (Rows{{PropValue()}}));
  // An aggregate without GROUP BY gives one row even when the filter matches nothing, so the count
  // is 0 and not an empty result.
  EXPECT_EQ(this->rows("SELECT COUNT(*) FROM p WHERE id > 10"), (Rows{{0}}));

  expect_error(this->read("SELECT city, COUNT(*) FROM p"), Kind::InvalidQuery,
               "column 'city' must appear in GROUP BY or be inside an aggregate");
  expect_error(this->read("SELECT * FROM p GROUP BY city"), Kind::InvalidQuery,
               "SELECT * can't be combined with GROUP BY or aggregates");
  expect_error(this->read("SELECT city FROM p GROUP BY city ORDER BY age"), Kind::InvalidQuery,
               "ORDER BY 'age' must name an output column of the aggregate query");
  expect_error(this->read("SELECT COUNT(*) FROM p GROUP BY nope"), Kind::SchemaMismatch,
               "unknown column 'nope'", "p");
  // Only the start of this message is compared, as the test does not fix what follows it.
  const Result<QueryResult> sum = this->read("SELECT SUM(name) FROM p");
  ASSERT_FALSE(sum.ok());
  EXPECT_EQ(sum.error().kind(), Kind::SchemaMismatch);
  EXPECT_THAT(sum.error().message(), ::testing::StartsWith("SUM/AVG need a numeric column"));
}

TYPED_TEST(SqlExecTest, CountOfEmptyTable) {
  this->ok_write("CREATE TABLE e (id INT PRIMARY KEY)");
  QueryResult r = testing_engines::ok(this->read("SELECT COUNT(*) FROM e"));
  EXPECT_EQ(r.columns, (std::vector<std::string>{"count(*)"}));
  EXPECT_EQ(r.rows, (Rows{{0}}));
}

TYPED_TEST(SqlExecTest, IndexGivesTheRowsOfAScan) {
  this->people();
  const std::vector<std::string> queries = {
      "SELECT id FROM p WHERE name LIKE 'Jo%'", "SELECT id FROM p WHERE city = 'Oslo'",
      "SELECT id FROM p WHERE city > 'A' ORDER BY city DESC, id",
      "SELECT id FROM p WHERE city IN ('Bergen', 'Oslo') ORDER BY id LIMIT 2"};
  // The answers are recorded while p has no index, and serve as the expected values once the
  // indexes exist. The first two queries have no ORDER BY, so an index must also keep the row
  // order of a scan.
  std::vector<Rows> scanned;
  for (const std::string& q : queries) scanned.push_back(this->rows(q));
  // The rows are already in the table, so creating the index has to enter them; otherwise the
  // queries below could lose rows.
  this->ok_write("CREATE INDEX ON p (city)");
  this->ok_write("CREATE INDEX ON p (name)");
  for (size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    EXPECT_EQ(this->rows(queries[i]), scanned[i]);
  }
}

TYPED_TEST(SqlExecTest, ReadRefusesChanges) {
  // The tables named here do not exist, yet the expected error is about writing. The refusal must
  // therefore come before any table lookup.
  const std::vector<std::string> statements = {"INSERT INTO missing VALUES (1)",
                                               "UPDATE missing SET a = 1",
                                               "DELETE FROM missing",
                                               "CREATE TABLE t (id INT PRIMARY KEY)",
                                               "DROP TABLE missing",
                                               "CREATE INDEX ON missing (a)",
                                               "DROP INDEX ON missing (a)",
                                               "ALTER TABLE missing ADD COLUMN a INT",
                                               "ALTER TABLE missing DROP COLUMN a"};
  for (const std::string& s : statements) {
    SCOPED_TRACE(s);
    expect_error(this->read(s), Kind::InvalidQuery,
                 "this statement modifies data; run it in a write transaction");
  }
}

TYPED_TEST(SqlExecTest, InsertResults) {
  this->ok_write("CREATE TABLE t (name TEXT, id INT PRIMARY KEY)");
  // An insert returns the keys of its rows in statement order, under the name of the key column.
  QueryResult r = this->ok_write("INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b')");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id"}));
  EXPECT_EQ(r.rows, (Rows{{1}, {2}}));
  EXPECT_EQ(r.affected, 2u);
  // Without a column list the values follow declaration order, which here is name and then id.
  EXPECT_EQ(this->ok_write("INSERT INTO t VALUES ('c', 3)").rows, (Rows{{3}}));

  this->ok_write("CREATE TABLE a (id INT PRIMARY KEY AUTOINCREMENT, name TEXT)");
  EXPECT_EQ(this->ok_write("INSERT INTO a (name) VALUES ('x'), ('y')").rows, (Rows{{1}, {2}}));
  // An explicit NULL key counts as not given, so the auto-increment supplies the next number, 3.
  EXPECT_EQ(this->ok_write("INSERT INTO a (id, name) VALUES (NULL, 'z')").rows, (Rows{{3}}));
}

TYPED_TEST(SqlExecTest, InsertErrors) {
  this->ok_write("CREATE TABLE t (id INT PRIMARY KEY, a INT, b INT)");
  this->ok_write("INSERT INTO t VALUES (1, 1, 1)");
  expect_error(this->write("INSERT INTO t (a, b, a) VALUES (1, 2, 3)"), Kind::InvalidQuery,
               "column 'a' is listed twice");
  // Rows are numbered from 1 in the message: the second row holds one value for the two listed
  // columns.
  expect_error(this->write("INSERT INTO t (id, a) VALUES (2, 2), (3)"), Kind::InvalidQuery,
               "row 2 has 1 values for 2 columns");
  expect_error(this->write("INSERT INTO t VALUES (2, 2)"), Kind::InvalidQuery,
               "row 1 has 2 values for 3 columns");
  // A missing key is reported with a kind of its own, Encoding, and without the table name, unlike
  // the unknown column below.
  expect_error(this->write("INSERT INTO t (a) VALUES (1)"), Kind::Encoding,
               "missing primary key column 'id'");
  expect_error(this->write("INSERT INTO t (id, nope) VALUES (5, 2)"), Kind::SchemaMismatch,
               "column 'nope' is not declared in the schema", "t");
  // The first row is new and only the second collides with id 1, so the failure comes with part of
  // the statement's work already valid.
  const Result<QueryResult> dup = this->write("INSERT INTO t (id, a) VALUES (9, 9), (1, 5)");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().kind(), Kind::DuplicateKey);
  // The failed statement's transaction was discarded: row 9 was not kept.
  EXPECT_EQ(this->rows("SELECT id, a FROM t"), (Rows{{1, 1}}));
  expect_error(this->read("INSERT INTO t VALUES (1, 1, 1)"), Kind::InvalidQuery,
               "this statement modifies data; run it in a write transaction");
}

TYPED_TEST(SqlExecTest, ReplaceAndUpsert) {
  this->ok_write("CREATE TABLE t (id INT PRIMARY KEY, a INT)");
  this->ok_write("INSERT INTO t VALUES (1, 1)");
  // Key 1 is replaced and key 2 is new. Both count as affected and both keys are returned.
  QueryResult r = this->ok_write("INSERT OR REPLACE INTO t VALUES (1, 5), (2, 6)");
  EXPECT_EQ(r.rows, (Rows{{1}, {2}}));
  EXPECT_EQ(r.affected, 2u);
  EXPECT_EQ(this->ok_write("UPSERT INTO t (id, a) VALUES (2, 7)").affected, 1u);
  EXPECT_EQ(this->rows("SELECT id, a FROM t"), (Rows{{1, 5}, {2, 7}}));
}

TYPED_TEST(SqlExecTest, UpdateAndDelete) {
  this->people();
  // With city indexed, the updates and deletes below must change the index along with the rows; an
  // entry left behind could still answer for Oslo or Bergen.
  this->ok_write("CREATE INDEX ON p (city)");
  // The filter and the assignment use the same column: rows 1 and 3 are picked by the old city and
  // then leave that set.
  EXPECT_EQ(this->ok_write("UPDATE p SET city = 'Rome', age = 31 WHERE city = 'Oslo'").affected,
            2u);
  EXPECT_EQ(this->rows("SELECT id, age FROM p WHERE city = 'Rome'"), (Rows{{1, 31}, {3, 31}}));
  EXPECT_EQ(this->rows("SELECT id FROM p WHERE city = 'Oslo'"), Rows{});
  Params params;
  params.named = {{"c", PropValue("Bergen")}};
  EXPECT_EQ(this->ok_write("DELETE FROM p WHERE city = :c", params).affected, 1u);
  EXPECT_EQ(this->rows("SELECT id FROM p WHERE city = 'Bergen'"), Rows{});
  // Without WHERE every remaining row is changed: 1, 3 and 4, since the delete above removed row
  // 2.
  EXPECT_EQ(this->ok_write("UPDATE p SET age = 1").affected, 3u);
  EXPECT_EQ(this->rows("SELECT age FROM p"), (Rows{{1}, {1}, {1}}));
  expect_error(this->write("UPDATE p SET nope = 1"), Kind::SchemaMismatch, "unknown column 'nope'",
               "p");
  expect_error(this->write("UPDATE p SET id = 5"), Kind::SchemaMismatch,
               "cannot set primary key column 'id' via update", "p");
  EXPECT_EQ(this->ok_write("DELETE FROM p").affected, 3u);
  // Deleting from an empty table succeeds with a count of 0.
  EXPECT_EQ(this->ok_write("DELETE FROM p").affected, 0u);
}

TYPED_TEST(SqlExecTest, SelectSeesPendingWrites) {
  this->ok_write("CREATE TABLE t (id INT PRIMARY KEY)");
  // Both statements are parsed before the transaction, where ASSERT can still be used, and one
  // parsed statement is then passed straight to execute.
  Result<Statement> insert = parse("INSERT INTO t VALUES (7)");
  Result<Statement> select = parse("SELECT id FROM t");
  ASSERT_TRUE(insert.ok() && select.ok());
  Result<QueryResult> seen = this->db_.write_tx([&](auto& batch) -> Result<QueryResult> {
    VUQ_ASSIGN_OR_RETURN(QueryResult inserted, execute(batch.tx(), *insert, Params{}));
    EXPECT_EQ(inserted.affected, 1u);
    // The SELECT goes through execute on the same transaction, not execute_read on a snapshot, and
    // so it must return row 7 before the commit.
    return execute(batch.tx(), *select, Params{});
  });
  ASSERT_TRUE(seen.ok()) << seen.error().to_string();
  EXPECT_EQ(seen->rows, (Rows{{7}}));
}

TYPED_TEST(SqlExecTest, CreateAndDropTable) {
  // Statements that define tables return no columns, no rows and an affected count of 0.
  QueryResult created = this->ok_write("CREATE TABLE t (id INT PRIMARY KEY, a INT)");
  EXPECT_TRUE(created.columns.empty() && created.rows.empty() && created.affected == 0);
  expect_error(this->write("CREATE TABLE t (id INT PRIMARY KEY)"), Kind::InvalidQuery,
               "table 't' already exists");
  // The definition differs from the stored one, with a TEXT key in place of INT, but the statement
  // succeeds because only the name is checked.
  this->ok_write("CREATE TABLE IF NOT EXISTS t (id TEXT PRIMARY KEY)");
  this->ok_write("INSERT INTO t VALUES (1, 2)");  // the stored definition was kept
  this->ok_write("DROP TABLE t");
  const Result<QueryResult> gone = this->read("SELECT * FROM t");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), VuqError::table_not_found("t"));
  const Result<QueryResult> drop = this->write("DROP TABLE t");
  ASSERT_FALSE(drop.ok());
  EXPECT_EQ(drop.error(), VuqError::table_not_found("t"));
  this->ok_write("DROP TABLE IF EXISTS t");
}

TYPED_TEST(SqlExecTest, Indexes) {
  this->ok_write("CREATE TABLE t (id INT PRIMARY KEY, a INT, m MAP)");
  this->ok_write("INSERT INTO t VALUES (1, 5, NULL), (2, 5, NULL)");
  this->ok_write("CREATE INDEX ix ON t (a)");
  // A column holds at most one index, so a second one is refused even though the first was given a
  // name and this one has none.
  expect_error(this->write("CREATE INDEX ON t (a)"), Kind::InvalidQuery,
               "column 'a' of 't' is already indexed");
  this->ok_write("CREATE INDEX IF NOT EXISTS ON t (a)");
  EXPECT_EQ(this->rows("SELECT id FROM t WHERE a = 5"), (Rows{{1}, {2}}));
  expect_error(this->write("CREATE INDEX ON t (nope)"), Kind::SchemaMismatch,
               "indexed column 'nope' is not a declared column", "t");
  // Being declared is not enough: only Int and Str columns can be indexed.
  expect_error(this->write("CREATE INDEX ON t (m)"), Kind::SchemaMismatch,
               "indexed column 'm' must be Int or Str, got Map", "t");
  // The index is dropped by its column, although it was created with the name ix.
  this->ok_write("DROP INDEX ON t (a)");
  expect_error(this->write("DROP INDEX ON t (a)"), Kind::InvalidQuery,
               "column 'a' of 't' is not indexed");
  this->ok_write("DROP INDEX IF EXISTS ON t (a)");
  // With the index gone the same query still finds both rows.
  EXPECT_EQ(this->rows("SELECT id FROM t WHERE a = 5"), (Rows{{1}, {2}}));
  const Result<QueryResult> missing = this->write("CREATE INDEX ON missing (a)");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), VuqError::table_not_found("missing"));
}

TYPED_TEST(SqlExecTest, AlterTableColumns) {
  this->ok_write("CREATE TABLE t (id INT PRIMARY KEY, a INT)");
  this->ok_write("INSERT INTO t VALUES (1, 1), (2, 2)");
  expect_error(this->write("ALTER TABLE t ADD COLUMN a TEXT"), Kind::InvalidQuery,
               "column 'a' already exists in 't'");
  // The table already holds rows, and they take on the default, so both show 'x' in the new
  // column.
  this->ok_write("ALTER TABLE t ADD COLUMN c TEXT NOT NULL DEFAULT 'x'");
  EXPECT_EQ(this->rows("SELECT * FROM t"), (Rows{{1, 1, "x"}, {2, 2, "x"}}));
  expect_error(this->write("ALTER TABLE t DROP COLUMN id"), Kind::InvalidQuery,
               "cannot drop the primary key column");
  expect_error(this->write("ALTER TABLE t DROP COLUMN nope"), Kind::SchemaMismatch,
               "unknown column 'nope'", "t");
  // Removing a column from the middle keeps the values of the others under their own names: c
  // moves up to second place with its data unchanged.
  this->ok_write("ALTER TABLE t DROP COLUMN a");
  QueryResult r = testing_engines::ok(this->read("SELECT * FROM t"));
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "c"}));
  EXPECT_EQ(r.rows, (Rows{{1, "x"}, {2, "x"}}));
}

// A SELECT list that copies one large value into hundreds of columns asks for more than the
// result bound in its first row: each road a SELECT takes (rows streamed in key order, sorted,
// grouped; on a snapshot and in a write transaction) refuses it before building the row, and
// the database answers the next statement.
TYPED_TEST(SqlExecTest, ResultPastTheBoundFailsBeforeItIsBuilt) {
  this->ok_write("CREATE TABLE t (id INT PRIMARY KEY, n INT, s TEXT)");
  Params big;
  // The value is 1 MiB long, since 1 << 20 is 1,048,576 bytes, and is bound as a parameter to keep
  // it out of the SQL text.
  big.positional = {PropValue(std::string(size_t{1} << 20, 'x'))};
  this->ok_write("INSERT INTO t (id, n, s) VALUES (1, 7, ?), (2, 8, 'small')", big);
  std::string copies = "s";
  // Starts at 1 because copies already holds one s, which gives 600 columns in all.
  for (int i = 1; i < 600; ++i) copies += ", s";  // 600 MiB of copies of the large value
  // The expected text comes from the function that builds the error, so it follows the bound if
  // that changes; the next check makes sure that the bound is named in it.
  const std::string too_large = result_too_large().message();
  EXPECT_THAT(too_large, ::testing::HasSubstr(fmt::format("{} bytes", kMaxResultBytes)));
  for (const std::string& text :
       {"SELECT " + copies + " FROM t", "SELECT " + copies + " FROM t ORDER BY n DESC",
        "SELECT " + copies + ", COUNT(*) FROM t GROUP BY s",
        "SELECT n, " + copies + " FROM t WHERE id = 1"}) {
    // The trace is cut to 40 characters because the list of copies runs to well over a thousand.
    SCOPED_TRACE(text.substr(0, 40));
    expect_error(this->read(text), Kind::InvalidQuery, too_large);
    // A SELECT is also accepted by execute, so the bound has to hold inside a write transaction
    // too.
    expect_error(this->write(text), Kind::InvalidQuery, too_large);
    EXPECT_EQ(this->rows("SELECT id, n FROM t ORDER BY n"), (Rows{{1, 7}, {2, 8}}));
  }
  // Below the bound the same copies are answered, and a page leaves the large row out.
  EXPECT_EQ(this->rows("SELECT s, s FROM t WHERE id = 1"),
            (Rows{{big.positional[0], big.positional[0]}}));
  // The same 600 columns over the short value come to 600 × 5 = 3,000 bytes, which shows that the
  // size is limited and not the number of columns.
  EXPECT_EQ(this->rows("SELECT " + copies + " FROM t WHERE id = 2").size(), 1u);
  // Groups come in ascending order of s: the page of the first leaves the large one unbuilt.
  const Rows page = this->rows("SELECT " + copies + ", COUNT(*) FROM t GROUP BY s LIMIT 1");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0][0], PropValue("small"));
}

}  // namespace
}  // namespace vuqra::lang::sql
