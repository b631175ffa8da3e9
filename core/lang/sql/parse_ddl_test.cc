/*
 * Checks the parsers against whole expected values and exact error messages, positions included.
 * Statement tests go through parse, which also covers dispatch and leftover input, while column
 * definitions are run straight on a cursor. Expected schemas are made with the same
 * TableSchemaBuilder the parser uses, so those tests compare what was read, not the builder's own
 * rules. One test watches the intern table for growth.
 */
#include "core/lang/sql/parse_ddl.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/intern.h"
#include "core/lang/sql/parse.h"
#include "core/relational/schema/schema_builder.h"

namespace vuqra::lang::sql {
namespace {

Operand lit(PropValue v) { return Operand::lit(std::move(v)); }

// An absent def means no DEFAULT clause, while PropValue() stands for an explicit DEFAULT NULL.
// The two compare as different, so pick the right one in expected columns.
ColumnSchema col(std::string name, ColumnKind kind, bool nullable = true, bool unique = false,
                 std::optional<PropValue> def = std::nullopt) {
  return ColumnSchema{std::move(name), kind, nullable, unique, std::move(def)};
}

struct ErrorCase {
  std::string text;
  std::string message;
  // Parser errors are InvalidQuery; cases refused by the schema builder have to name their kind.
  VuqError::Kind kind = VuqError::Kind::InvalidQuery;
};

// Compares the full message, so a change in where the cursor stands when an error is raised breaks
// these cases too.
void check_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Statement> got = parse(c.text);
    // A text that parses ends the helper at once, skipping the cases after it, because there is no
    // error to inspect.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(SqlParseDdlTest, Inserts) {
  struct Case {
    std::string text;
    stmt::Insert expected;
  };
  // The cases cover a missing column list, both upsert spellings and a row shorter than its column
  // list. The first '?' becomes positional parameter 0, counting from zero.
  const std::vector<Case> cases = {
      {"upsert into t values (1)", {"t", std::nullopt, {{lit(1)}}, true}},
      {"INSERT OR REPLACE INTO t (id, name) VALUES (1, 'a'), (2, ?)",
       {"t",
        std::vector<std::string>{"id", "name"},
        {{lit(1), lit("a")}, {lit(2), Operand::positional(0)}},
        true}},
      {"INSERT INTO t (a, b) VALUES (1)",
       {"t", std::vector<std::string>{"a", "b"}, {{lit(1)}}, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Statement> got = parse(c.text);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_TRUE(got.value() == Statement(c.expected));
  }
}

// The quoted table name shows that quoting lets a reserved word through; the bare form is refused
// in InsertErrors.
TEST(SqlParseDdlTest, InsertValuesAreOperands) {
  Result<Statement> got = parse("INSERT INTO \"order\" VALUES ([1, {k: $v}], -2.5)");
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  const auto& insert = std::get<stmt::Insert>(got.value());
  EXPECT_EQ(insert.table, "order");
  ASSERT_EQ(insert.rows.size(), 1u);
  ASSERT_EQ(insert.rows[0].size(), 2u);
  // The parameter sits inside a map inside a list, so the operand can't be compared as a literal.
  // Binding v to 7 must give [1, {k: 7}].
  Params params;
  params.named = {{"v", PropValue(7)}};
  EXPECT_EQ(insert.rows[0][0].bind(params).value(),
            PropValue(PropValue::List{1, PropValue::Map{{"k", 7}}}));
  // The minus sign is already part of the literal, so no binding is needed.
  EXPECT_EQ(insert.rows[0][1], lit(-2.5));
}

TEST(SqlParseDdlTest, InsertErrors) {
  // Columns count from 1 and point at the token where parsing stopped. In "VALUES (1) (2)" the row
  // loop ends for want of a comma, and parse refuses the second '(' at column 26. Text that runs
  // out is reported as the end of input instead.
  check_errors({
      {"INSERT OR IGNORE INTO t VALUES (1)", "expected REPLACE (at line 1, column 11)"},
      {"UPSERT OR REPLACE INTO t VALUES (1)", "expected INTO (at line 1, column 8)"},
      {"INSERT t VALUES (1)", "expected INTO (at line 1, column 8)"},
      {"INSERT INTO t () VALUES (1)", "expected a column name (at line 1, column 16)"},
      {"INSERT INTO t VALUES ()", "expected a value (literal or parameter) (at line 1, column 23)"},
      {"INSERT INTO t VALUES (1, 2", "expected ',' (at end of input)"},
      {"INSERT INTO t VALUES (1),", "expected '(' (at end of input)"},
      {"INSERT INTO t VALUES (1) (2)",
       "unexpected input after the end of the statement (at line 1, column 26)"},
      {"INSERT INTO order VALUES (1)", "expected a table name (at line 1, column 13)"},
      {"INSERT INTO t (a b) VALUES (1)", "expected ',' (at line 1, column 18)"},
      {"INSERT INTO t SELECT 1", "expected VALUES (at line 1, column 15)"},
  });
}

TEST(SqlParseDdlTest, CreateTable) {
  // Packs the odd forms into one statement: sizes that are dropped, a quoted type word, INDEX as a
  // constraint, and "unique TEXT", which is a column because no '(' follows the word.
  Result<Statement> got = parse(
      "CREATE TABLE IF NOT EXISTS t (id BIGINT PRIMARY KEY AUTOINCREMENT, name varchar(64) NOT "
      "NULL DEFAULT 'x', price DECIMAL(10, 2), tags jsonb, \"e\" \"int\" UNIQUE, INDEX (name), "
      "unique TEXT NULL)");
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  const auto& create = std::get<stmt::CreateTable>(got.value());
  EXPECT_TRUE(create.if_not_exists);
  // The id column is given as not nullable here, although parse_column_def leaves a PRIMARY KEY
  // column nullable. The match therefore depends on the builder treating both alike for the key.
  const TableSchema expected = TableSchemaBuilder("t", "id")
                                   .column(col("id", ColumnKind::Int, false))
                                   .column(col("name", ColumnKind::Str, false, false, "x"))
                                   .column(col("price", ColumnKind::Float))
                                   .column(col("tags", ColumnKind::Map))
                                   .column(col("e", ColumnKind::Int, true, true))
                                   .column(col("unique", ColumnKind::Str))
                                   .set_auto_increment(true)
                                   .index("name")
                                   .build()
                                   .value();
  EXPECT_TRUE(create.schema == expected);

  // Table-level constraints; a repeated column keeps its later declaration, placed last.
  Result<Statement> table_level =
      parse("CREATE TABLE t (id INT, a INT, PRIMARY KEY (id), UNIQUE (a), a TEXT, UNIQUE (a))");
  ASSERT_TRUE(table_level.ok()) << table_level.error().to_string();
  // The first UNIQUE (a) stands before the second declaration of a, yet still applies to it, since
  // constraints are matched by name after the list is read. The kept column is TEXT and unique.
  const TableSchema expected2 = TableSchemaBuilder("t", "id")
                                    .column(col("id", ColumnKind::Int))
                                    .column(col("a", ColumnKind::Str, true, true))
                                    .build()
                                    .value();
  EXPECT_TRUE(std::get<stmt::CreateTable>(table_level.value()).schema == expected2);
  EXPECT_FALSE(std::get<stmt::CreateTable>(table_level.value()).if_not_exists);
}

TEST(SqlParseDdlTest, ParsedCreateTablesInternNoTreeName) {
  // A service parsing user text must not grow the process for statements it never runs.
  const size_t before = interned_count();
  // Each pass uses a new table name, so a name interned per statement would add up to 100,000
  // entries. Repeating one name could add an entry just once.
  for (int n = 0; n < 100'000; ++n) {
    Result<Statement> got =
        parse(fmt::format("CREATE TABLE parsed_only_{} (id INT PRIMARY KEY, u TEXT UNIQUE, i INT, "
                          "INDEX (i))",
                          n));
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    // The two are u, through UNIQUE, and i, through INDEX. This makes sure the statements really
    // carry indexes, without which the count below would prove little.
    ASSERT_EQ(std::get<stmt::CreateTable>(got.value()).schema.def().indexed_columns.size(), 2u);
  }
  EXPECT_EQ(interned_count(), before);
}

TEST(SqlParseDdlTest, ColumnDefinitions) {
  struct Case {
    std::string text;
    ColumnDef expected;
  };
  // Covers clauses that repeat or contradict each other, type words in mixed case, and defaults of
  // several kinds. The timestamp is one second after the epoch, stored as 1,000,000, so the unit
  // is microseconds. "DOUBLE PRECISION" succeeds here because the second word is left on the
  // cursor.
  const std::vector<Case> cases = {
      {"x INT NOT NULL NULL", {col("x", ColumnKind::Int, false), false, false}},
      {"x INT DEFAULT 1 DEFAULT 2", {col("x", ColumnKind::Int, true, false, 2), false, false}},
      {"x INT DEFAULT NULL", {col("x", ColumnKind::Int, true, false, PropValue()), false, false}},
      {"x bool auto_increment", {col("x", ColumnKind::Bool), false, true}},
      {"x uuid primary key unique", {col("x", ColumnKind::Uuid, true, true), true, false}},
      {"x TimestampTZ(3) DEFAULT TIMESTAMP '1970-01-01T00:00:01Z'",
       {col("x", ColumnKind::Timestamp, true, false, Timestamp{1'000'000}), false, false}},
      {"x LIST DEFAULT [1, -2]",
       {col("x", ColumnKind::List, true, false, PropValue::List{1, -2}), false, false}},
      {"x bytea", {col("x", ColumnKind::Bytes), false, false}},
      {"x DOUBLE PRECISION", {col("x", ColumnKind::Float), false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Cursor> cur = Cursor::over(c.text, false);
    ASSERT_TRUE(cur.ok());
    // Called directly, since parse would reject leftover tokens and offers no way to see a lone
    // ColumnDef.
    Result<ColumnDef> got = parse_column_def(cur.value());
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(got.value(), c.expected);
  }
}

TEST(SqlParseDdlTest, CreateTableErrors) {
  const auto mismatch = VuqError::Kind::SchemaMismatch;
  // Three sorts of failure are mixed here: syntax errors with a position, unknown constraint
  // columns without one, and builder errors marked mismatch. Several positions lie one token past
  // the culprit, because it is consumed before the check: DEFAULT ? is reported at column 52, the
  // ')' after the '?' at 51. "CREATE TABLE if" fails because if is taken as the start of IF NOT
  // EXISTS. The cases with u, i and p pin the order in which unknown names are reported.
  check_errors({
      {"CREATE TABLE t (id INT)", "CREATE TABLE needs a PRIMARY KEY column (at end of input)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, PRIMARY KEY (id))",
       "more than one primary key (at line 1, column 53)"},
      {"CREATE TABLE t (PRIMARY KEY (id), id INT PRIMARY KEY)",
       "more than one primary key (at line 1, column 53)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, UNIQUE (x))", "constraint names unknown column 'x'"},
      {"CREATE TABLE t (a INT, PRIMARY KEY (p), INDEX (i), UNIQUE (u))",
       "constraint names unknown column 'u'"},
      {"CREATE TABLE t (a INT, PRIMARY KEY (p), INDEX (i))", "constraint names unknown column 'i'"},
      {"CREATE TABLE t (a INT, PRIMARY KEY (p))", "constraint names unknown column 'p'"},
      {"CREATE TABLE t (PRIMARY KEY id)", "unknown column type KEY (at line 1, column 29)"},
      {"CREATE TABLE t (id INT PRIMARY KEY,)", "expected a column name (at line 1, column 36)"},
      {"CREATE TABLE t ()", "expected a column name (at line 1, column 17)"},
      {"CREATE TABLE if (id INT PRIMARY KEY)", "expected NOT (at line 1, column 17)"},
      {"CREATE TABLE t id INT", "expected '(' (at line 1, column 16)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, x tinyint)",
       "unknown column type TINYINT (at line 1, column 46)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, x DOUBLE PRECISION)",
       "expected ',' (at line 1, column 46)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, x PRIMARY KEY)",
       "unknown column type PRIMARY (at line 1, column 47)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, x, y INT)",
       "expected a column type (at line 1, column 38)"},
      {"CREATE TABLE t (id INT(1, 2, 3) PRIMARY KEY)", "expected ')' (at line 1, column 28)"},
      {"CREATE TABLE t (id INT(-1) PRIMARY KEY)",
       "expected a size (a non-negative integer) (at line 1, column 24)"},
      {"CREATE TABLE t (id INT(",
       "expected a size (a non-negative integer) (at line 1, column 23)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, x INT DEFAULT ?)",
       "DEFAULT must be a literal, not a parameter (at line 1, column 52)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, x INT DEFAULT :v)",
       "DEFAULT must be a literal, not a parameter (at line 1, column 53)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, x LIST DEFAULT [1, ?])",
       "parameter 1 is not bound (0 positional parameter(s) given)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, x INT NOT UNIQUE)",
       "expected NULL (at line 1, column 47)"},
      {"CREATE TABLE t (id INT PRIMARY UNIQUE)", "expected KEY (at line 1, column 32)"},
      {"CREATE TABLE t (id INT PRIMARY KEY, n FLOAT DEFAULT 1)",
       "default for column 'n' must be Float, got Int", mismatch},
      {"CREATE TABLE t (id INT PRIMARY KEY, n INT NOT NULL DEFAULT NULL)",
       "NOT NULL column 'n' cannot default to null", mismatch},
      {"CREATE TABLE t (id INT PRIMARY KEY, x FLOAT UNIQUE)",
       "UNIQUE column 'x' must be Int or Str, got Float", mismatch},
      {"CREATE TABLE t (id TEXT PRIMARY KEY AUTOINCREMENT)",
       "auto-increment primary key 'id' must be Int", mismatch},
  });
}

}  // namespace
}  // namespace vuqra::lang::sql
