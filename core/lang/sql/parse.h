// The SQL parser: the text of exactly one statement to a `Statement`, by recursive descent over
// the SQL-mode tokens. SELECT, UPDATE, DELETE, CREATE/DROP INDEX, DROP TABLE and ALTER TABLE are
// read here; INSERT, UPSERT, CREATE TABLE and column definitions in parse_ddl.
// Thread-safety: pure functions of their input.
#pragma once

#include <optional>
#include <string_view>

#include "core/lang/cursor.h"
#include "core/lang/sql/statement.h"
#include "core/result.h"

namespace vuqra::lang::sql {

// The dialect's reserved words: never a bare table, column, index name or implicit alias.
inline constexpr std::string_view kReservedWords[] = {
    "SELECT", "FROM",   "WHERE", "AND", "OR",     "NOT",     "GROUP", "ORDER", "BY",
    "LIMIT",  "OFFSET", "AS",    "IS",  "IN",     "BETWEEN", "LIKE",  "ILIKE", "CONTAINS",
    "NULL",   "TRUE",   "FALSE", "SET", "VALUES", "ASC",     "DESC",  "ON"};

// What a missing table or column name is reported as ("expected a table name").
inline constexpr std::string_view kTableName = "a table name";
inline constexpr std::string_view kColumnName = "a column name";

// Parses one statement; trailing semicolons are allowed, anything else after it is an error.
// Lexer errors pass through; the parser's own are InvalidQuery with a position.
Result<Statement> parse(std::string_view text);

// IF [NOT] EXISTS: false without consuming anything when the next word is not IF.
Result<bool> eat_if_exists(Cursor& cur, bool require_not);

// A WHERE clause when the next word is WHERE.
Result<std::optional<Cond>> parse_where(Cursor& cur);

}  // namespace vuqra::lang::sql
