/*
 * Checks the parser from outside, comparing whole statement trees and exact error texts. Short
 * builders assemble the expected trees. Accepted texts go through check_parses, which parses each
 * one and compares the result with operator==. Refused texts go through check_errors and error_of,
 * which hand back the message with its position. No statement is executed, so what is pinned here
 * is the shape of the tree: grouping, operator direction, parameter indexes and which words count
 * as names.
 */
#include "core/lang/sql/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/relational/schema/schema_builder.h"

namespace vuqra::lang::sql {
namespace {

Operand lit(PropValue v) { return Operand::lit(std::move(v)); }
// Indexes are zero-based while numbers in the text start at 1, so `?1` and `$1` are pos(0).
Operand pos(uint64_t i) { return Operand::positional(i); }

// The column always comes first, so a text that writes the value first is expected with its
// operator mirrored.
Cond cmp(std::string column, CmpOp op, Operand value) {
  return Cond{cond::Cmp{std::move(column), op, std::move(value)}};
}
// Members are compared in order and nesting is not flattened: and_({and_({a, b}), c}) differs from
// and_({a, b, c}).
Cond and_(std::vector<Cond> members) { return Cond{cond::And{std::move(members)}}; }
Cond or_(std::vector<Cond> members) { return Cond{cond::Or{std::move(members)}}; }
Cond not_(Cond inner) { return Cond{cond::Not{std::move(inner)}}; }

// SELECT * FROM t with the given filter.
Statement where(Cond filter) {
  stmt::Select s;
  s.table = "t";
  s.items = {select_item::Star{}};
  s.filter = std::move(filter);
  return s;
}

// A text that parses gives "(parsed)", which equals no expected message, so an unexpected success
// shows up as a mismatch in the caller. The kind is checked with EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::string error_of(std::string_view text) {
  Result<Statement> got = parse(text);
  if (got.ok()) return "(parsed)";
  EXPECT_EQ(got.error().kind(), VuqError::Kind::InvalidQuery) << got.error().to_string();
  return got.error().message();
}

struct ParseCase {
  std::string text;
  Statement expected;
};

void check_parses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Statement> got = parse(c.text);
    // value() needs a successful result, so a parse failure leaves this helper at once and the
    // remaining cases of the list do not run. A wrong tree only records a failure and goes on.
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_TRUE(got.value() == c.expected);
  }
}

struct ErrorCase {
  std::string text;
  std::string message;
};

// Nothing here stops the loop, so one run reports every wrong message in the list.
void check_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.text), c.message);
  }
}

TEST(SqlParseTest, SelectStatements) {
  stmt::Select full;
  full.table = "t";
  // The aliases cover both spellings: `a.b AS x` with the keyword, `sum(v) total` and `price cost`
  // without it. COUNT(*) is the aggregate with no argument.
  full.items = {select_item::ColumnRef{"a.b", "x"}, select_item::Star{},
                select_item::Aggregate{SelectAgg::Count, std::nullopt, std::nullopt},
                select_item::Aggregate{SelectAgg::Sum, "v", "total"},
                select_item::ColumnRef{"price", "cost"}};
  // Bare parameters are counted across clauses: the `?` in WHERE is 0 and the one in OFFSET is 1.
  full.filter = cmp("a", CmpOp::Eq, pos(0));
  full.group_by = {"a", "b.c"};
  // A missing direction means ascending, as for `c`.
  full.order_by = {{"a", Order::Desc}, {"b", Order::Asc}, {"c", Order::Asc}};
  full.limit = lit(5);
  full.offset = pos(1);

  // One tree serves two texts, since LIMIT and OFFSET may come in either order.
  stmt::Select limits;
  limits.table = "t";
  limits.items = {select_item::ColumnRef{"a", std::nullopt}};
  limits.limit = lit(5);
  limits.offset = lit(10);

  stmt::Select count_alias;
  count_alias.table = "t";
  count_alias.items = {select_item::Aggregate{SelectAgg::Count, "id", "n"}};

  stmt::Select distinct;
  distinct.table = "t";
  // DISTINCT is no keyword to this parser: `SELECT DISTINCT a` reads as a column named DISTINCT
  // with the alias a, its case kept.
  distinct.items = {select_item::ColumnRef{"DISTINCT", "a"}};

  stmt::Select quoted;
  // Double quotes and backticks both turn a reserved word into a table name; the bare word is
  // refused in the Errors test.
  quoted.table = "order";
  quoted.items = {select_item::Star{}, select_item::Star{}};

  // Words that are keywords elsewhere still work as names where the grammar leaves no doubt:
  // `count` without a parenthesis is a column, `from` right after AS is an alias, and `table`
  // after FROM is a table.
  stmt::Select words;
  words.table = "table";
  words.items = {select_item::ColumnRef{"count", std::nullopt},
                 select_item::ColumnRef{"a", "from"}};

  check_parses({
      {"SELECT a.b AS x, *, COUNT(*), sum(v) total, price cost FROM t WHERE a = ? "
       "GROUP BY a, b.c ORDER BY a DESC, b ASC, c LIMIT 5 OFFSET ?",
       full},
      {"SELECT a FROM t LIMIT 5 OFFSET 10", limits},
      {"SELECT a FROM t OFFSET 10 LIMIT 5", limits},
      {"SELECT count(id) AS n FROM t", count_alias},
      {"SELECT DISTINCT a FROM t", distinct},
      {"SELECT *, * FROM \"order\"", quoted},
      {"SELECT *, * FROM `order`", quoted},
      {"SELECT count, a AS from FROM table", words},
  });
}

// Keywords match in any case, repeated semicolons may end a statement, and a blank may separate
// COUNT from its parenthesis.
TEST(SqlParseTest, SelectForms) {
  stmt::Select plain;
  plain.table = "t";
  plain.items = {select_item::Star{}};
  stmt::Select count;
  count.table = "t";
  count.items = {select_item::Aggregate{SelectAgg::Count, std::nullopt, std::nullopt}};
  check_parses({
      {"select * from t; ; ;", plain},
      {"SELECT COUNT(*) FROM t", count},
      {"SELECT COUNT (*) FROM t", count},
  });
}

TEST(SqlParseTest, Conditions) {
  const Cond a1 = cmp("a", CmpOp::Eq, lit(1));
  const Cond b2 = cmp("b", CmpOp::Eq, lit(2));
  const Cond c3 = cmp("c", CmpOp::Eq, lit(3));
  // Mirroring turns `18 <= age` into age >= 18, while `5 <> age` keeps Ne. AND binds tighter than
  // OR, so `a = 1 OR b = 2 AND c = 3` becomes or_({a1, and_({b2, c3})}). `x NOT IN` sets the
  // negated flag, but `NOT x IN` wraps the condition in Not. BETWEEN takes the first AND for
  // itself, and a second one joins conditions. `timestamp` is a column unless a string follows it,
  // which makes it a literal: 1970-01-01 is Timestamp{0}.
  check_parses({
      {"SELECT * FROM t WHERE 18 <= age", where(cmp("age", CmpOp::Ge, lit(18)))},
      {"SELECT * FROM t WHERE 5 < age", where(cmp("age", CmpOp::Gt, lit(5)))},
      {"SELECT * FROM t WHERE 5 <> age", where(cmp("age", CmpOp::Ne, lit(5)))},
      {"SELECT * FROM t WHERE NULL = x", where(cmp("x", CmpOp::Eq, lit(PropValue())))},
      {"SELECT * FROM t WHERE a != 1", where(cmp("a", CmpOp::Ne, lit(1)))},
      {"SELECT * FROM t WHERE a == 1", where(a1)},
      {"SELECT * FROM t WHERE a = 1 AND b = 2 AND c = 3", where(and_({a1, b2, c3}))},
      {"SELECT * FROM t WHERE a = 1 OR b = 2 AND c = 3", where(or_({a1, and_({b2, c3})}))},
      {"SELECT * FROM t WHERE a = 1 OR b = 2 AND NOT c = 3",
       where(or_({a1, and_({b2, not_(c3)})}))},
      {"SELECT * FROM t WHERE (a = 1 AND b = 2) AND c = 3", where(and_({and_({a1, b2}), c3}))},
      {"SELECT * FROM t WHERE NOT NOT (a = 1)", where(not_(not_(a1)))},
      {"SELECT * FROM t WHERE x NOT IN (1, 2)", where(Cond{cond::In{"x", {lit(1), lit(2)}, true}})},
      {"SELECT * FROM t WHERE NOT x IN (1, 2)",
       where(not_(Cond{cond::In{"x", {lit(1), lit(2)}, false}}))},
      {"SELECT * FROM t WHERE x IN ()", where(Cond{cond::In{"x", {}, false}})},
      {"SELECT * FROM t WHERE x IS NULL", where(Cond{cond::IsNull{"x", false}})},
      {"SELECT * FROM t WHERE x.y IS NOT null", where(Cond{cond::IsNull{"x.y", true}})},
      {"SELECT * FROM t WHERE x BETWEEN 1 AND 5 AND y = 2",
       where(and_({Cond{cond::Between{"x", lit(1), lit(5), false}}, cmp("y", CmpOp::Eq, lit(2))}))},
      {"SELECT * FROM t WHERE x NOT BETWEEN 5 AND 1",
       where(Cond{cond::Between{"x", lit(5), lit(1), true}})},
      {"SELECT * FROM t WHERE x LIKE 'a%'", where(Cond{cond::Like{"x", lit("a%"), false, false}})},
      {"SELECT * FROM t WHERE x NOT ILIKE $p",
       where(Cond{cond::Like{"x", Operand::named("p"), true, true}})},
      {"SELECT * FROM t WHERE NOT x CONTAINS 'a'",
       where(not_(Cond{cond::Contains{"x", lit("a")}}))},
      {"SELECT * FROM t WHERE timestamp > ?", where(cmp("timestamp", CmpOp::Gt, pos(0)))},
      {"SELECT * FROM t WHERE TIMESTAMP '1970-01-01' < ts",
       where(cmp("ts", CmpOp::Gt, lit(Timestamp{0})))},
      {"SELECT * FROM t WHERE ? = a", where(cmp("a", CmpOp::Eq, pos(0)))},
  });
}

TEST(SqlParseTest, OtherStatements) {
  // Assignments keep their order and repeats, so `a` appears twice, and `==` is accepted beside
  // `=`. The named `:x` takes no positional index, which leaves 1 for the `?` in WHERE. Index
  // names are parsed and dropped. The word COLUMN is optional, so in `DROP COLUMN column` only the
  // second one is the name. The first flag of ColumnSchema is true for a plain INT column and
  // false after NOT NULL.
  check_parses({
      {"UPDATE t SET a = ?, b == 2, a = :x WHERE b = ?",
       stmt::Update{"t",
                    {{"a", pos(0)}, {"b", lit(2)}, {"a", Operand::named("x")}},
                    cmp("b", CmpOp::Eq, pos(1))}},
      {"DELETE FROM t", stmt::Delete{"t", std::nullopt}},
      {"delete from t where id = 1", stmt::Delete{"t", cmp("id", CmpOp::Eq, lit(1))}},
      {"CREATE INDEX idx_email ON users (email)", stmt::CreateIndex{"users", "email", false}},
      {"CREATE INDEX ON t (email)", stmt::CreateIndex{"t", "email", false}},
      {"CREATE INDEX IF NOT EXISTS idx ON t (email)", stmt::CreateIndex{"t", "email", true}},
      {"DROP INDEX ON t (email)", stmt::DropIndex{"t", "email", false}},
      {"DROP INDEX IF EXISTS ON t (email)", stmt::DropIndex{"t", "email", true}},
      {"DROP TABLE t", stmt::DropTable{"t", false}},
      {"DROP TABLE IF EXISTS t", stmt::DropTable{"t", true}},
      {"DROP TABLE \"if\"", stmt::DropTable{"if", false}},
      {"ALTER TABLE t DROP COLUMN column", stmt::DropColumn{"t", "column"}},
      {"ALTER TABLE t DROP c", stmt::DropColumn{"t", "c"}},
      {"ALTER TABLE t ADD COLUMN c TEXT NOT NULL DEFAULT 'x'",
       stmt::AddColumn{"t", ColumnSchema{"c", ColumnKind::Str, false, false, PropValue("x")}}},
      {"ALTER TABLE t ADD c INT",
       stmt::AddColumn{"t", ColumnSchema{"c", ColumnKind::Int, true, false, std::nullopt}}},
  });
}

TEST(SqlParseTest, Errors) {
  // Shared by the inputs that begin with no known statement word; each case appends its own
  // position.
  const std::string kNoStatement =
      "expected SELECT, INSERT, UPSERT, UPDATE, DELETE, CREATE, DROP or ALTER";
  // Columns count from 1 and point at the token that could not be used: in `SELECT * FROM t x` the
  // x is the 17th character. When the text runs out, the message says so instead. Clauses have a
  // fixed order and appear once, so a second LIMIT or a late WHERE is left over as unexpected
  // input. In `SELECT a AS FROM t` the alias takes FROM, and the error lands on t. The primary key
  // refusal comes after the whole column definition is read, so it points past it.
  check_errors({
      {"", kNoStatement + " (at end of input)"},
      {"-- nothing", kNoStatement + " (at end of input)"},
      {";", kNoStatement + " (at line 1, column 1)"},
      {"REPLACE INTO t VALUES (1)", kNoStatement + " (at line 1, column 1)"},
      {"\"select\" * FROM t", kNoStatement + " (at line 1, column 1)"},
      {"SELECT * FROM t x",
       "unexpected input after the end of the statement (at line 1, column 17)"},
      {"SELECT * FROM order", "expected a table name (at line 1, column 15)"},
      {"SELECT \"count\"(x) FROM t", "expected FROM (at line 1, column 15)"},
      {"SELECT SUM(*) FROM t", "only COUNT accepts '*' (at line 1, column 13)"},
      {"SELECT COUNT(a.b) FROM t", "expected ')' (at line 1, column 15)"},
      {"SELECT a AS FROM t", "expected FROM (at line 1, column 18)"},
      {"SELECT a AS 1 FROM t", "expected an alias (at line 1, column 13)"},
      {"SELECT a FROM t LIMIT 1 LIMIT 2",
       "unexpected input after the end of the statement (at line 1, column 25)"},
      {"SELECT a FROM t ORDER BY a WHERE b = 1",
       "unexpected input after the end of the statement (at line 1, column 28)"},
      {"SELECT a FROM t ORDER a", "expected BY (at line 1, column 23)"},
      {"UPDATE t SET a 1", "expected '==' (at line 1, column 16)"},
      {"UPDATE t SET a.b = 1", "expected '==' (at line 1, column 15)"},
      {"UPDATE t a = 1", "expected SET (at line 1, column 10)"},
      {"DELETE t", "expected FROM (at line 1, column 8)"},
      {"SELECT * FROM t WHERE x NOT CONTAINS 'a'",
       "expected IN, BETWEEN, LIKE or ILIKE after NOT (at line 1, column 29)"},
      {"SELECT * FROM t WHERE x IS NOT 5", "expected NULL (at line 1, column 32)"},
      {"SELECT * FROM t WHERE x IN 1", "expected '(' (at line 1, column 28)"},
      {"SELECT * FROM t WHERE x IN (1 2)", "expected ',' (at line 1, column 31)"},
      {"SELECT * FROM t WHERE x BETWEEN 1 OR 2", "expected AND (at line 1, column 35)"},
      {"SELECT * FROM t WHERE 5 IN (a)", "expected a comparison operator (at line 1, column 25)"},
      {"SELECT * FROM t WHERE x",
       "expected a comparison, IN, IS NULL, BETWEEN, LIKE, ILIKE or "
       "CONTAINS (at end of input)"},
      {"SELECT * FROM t WHERE (a = 1", "expected ')' (at end of input)"},
      {"SELECT * FROM t WHERE a = 1 AND", "expected a column name (at end of input)"},
      {"CREATE VIEW v", "expected TABLE or INDEX after CREATE (at line 1, column 8)"},
      {"DROP VIEW v", "expected TABLE or INDEX after DROP (at line 1, column 6)"},
      {"CREATE INDEX IF EXISTS ON t (email)", "expected NOT (at line 1, column 17)"},
      {"DROP INDEX idx ON t (email)", "expected ON (at line 1, column 12)"},
      {"DROP TABLE IF NOT EXISTS t", "expected EXISTS (at line 1, column 15)"},
      {"DROP TABLE if", "expected EXISTS (at end of input)"},
      {"CREATE INDEX ON t email", "expected '(' (at line 1, column 19)"},
      {"ALTER TABLE t ADD COLUMN id INT PRIMARY KEY",
       "ALTER TABLE ... ADD COLUMN cannot add a primary key (at end of input)"},
      {"ALTER TABLE t ADD c INT AUTOINCREMENT, x",
       "ALTER TABLE ... ADD COLUMN cannot add a primary key (at line 1, column 38)"},
      {"ALTER TABLE t RENAME TO u", "expected ADD or DROP (at line 1, column 15)"},
      {"ALTER t", "expected TABLE (at line 1, column 7)"},
  });
}

// Only bare `?` marks advance the counter. Here they get 0, 1 and 2, while `?2` and `$1` name
// indexes 1 and 0 directly and may share a value with a bare mark.
TEST(SqlParseTest, BareParametersAreNumberedInTextOrder) {
  Result<Statement> got = parse("UPDATE t SET a = ?, b = ?2 WHERE c = ? AND d IN (?, $1)");
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_TRUE(got.value() ==
              Statement(stmt::Update{"t",
                                     {{"a", pos(0)}, {"b", pos(1)}},
                                     and_({cmp("c", CmpOp::Eq, pos(1)),
                                           Cond{cond::In{"d", {pos(2), pos(0)}, false}}})}));
}

// The limit guards the call stack against deeply nested input; parentheses and NOT each count as a
// level.
TEST(SqlParseTest, ConditionNestingIsBounded) {
  const std::string open(kMaxExprDepth, '(');
  const std::string close(kMaxExprDepth, ')');
  // Exactly kMaxExprDepth parentheses are still accepted.
  EXPECT_TRUE(parse("SELECT * FROM t WHERE " + open + "a = 1" + close).ok());
  // One more is refused where it stands. The text before the condition is 22 characters long, so
  // the parentheses start at column 23 and the 129th is at 23 + 128 = 151.
  EXPECT_EQ(error_of("SELECT * FROM t WHERE (" + open + "a = 1)" + close),
            "condition nests deeper than 128 levels (at line 1, column 151)");
  // Each "NOT " takes four characters, so the 129th starts at 23 + 128 * 4 = 535. Parsing has to
  // stop there rather than go down through all 100000.
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  EXPECT_EQ(error_of("SELECT * FROM t WHERE " + nots + "a = 1"),
            "condition nests deeper than 128 levels (at line 1, column 535)");
  // The parentheses are never closed, so only the refusal and its kind are checked here, not the
  // wording.
  EXPECT_NE(error_of("SELECT * FROM t WHERE " + std::string(100000, '(')), "(parsed)");
}

}  // namespace
}  // namespace vuqra::lang::sql
