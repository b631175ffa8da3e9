/*
 * Turns the tokens on the caller's cursor into an INSERT or CREATE TABLE statement, moving forward
 * and returning the first failure as a Result error. A CREATE TABLE element is told apart as
 * constraint or column by looking ahead, before anything is consumed. Columns and the names used
 * by constraints are gathered separately and matched once the closing parenthesis is read. The
 * schema builder then has the last word on the result.
 */
#include "core/lang/sql/parse_ddl.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lang/sql/parse.h"
#include "core/relational/schema/schema_builder.h"

namespace vuqra::lang::sql {
namespace {

// An entry of the type table. The word must be written in upper case, because the lookup
// upper-cases the user's text and compares exactly.
struct TypeWord {
  std::string_view word;
  ColumnKind kind;
};
// Synonyms fold into one kind, so the spelling is lost: DECIMAL and REAL both yield Float.
constexpr TypeWord kTypeWords[] = {{"BOOL", ColumnKind::Bool},
                                   {"BOOLEAN", ColumnKind::Bool},
                                   {"INT", ColumnKind::Int},
                                   {"INTEGER", ColumnKind::Int},
                                   {"BIGINT", ColumnKind::Int},
                                   {"SMALLINT", ColumnKind::Int},
                                   {"REAL", ColumnKind::Float},
                                   {"FLOAT", ColumnKind::Float},
                                   {"DOUBLE", ColumnKind::Float},
                                   {"NUMERIC", ColumnKind::Float},
                                   {"DECIMAL", ColumnKind::Float},
                                   {"TEXT", ColumnKind::Str},
                                   {"CHAR", ColumnKind::Str},
                                   {"VARCHAR", ColumnKind::Str},
                                   {"STRING", ColumnKind::Str},
                                   {"BLOB", ColumnKind::Bytes},
                                   {"BYTES", ColumnKind::Bytes},
                                   {"BYTEA", ColumnKind::Bytes},
                                   {"TIMESTAMP", ColumnKind::Timestamp},
                                   {"TIMESTAMPTZ", ColumnKind::Timestamp},
                                   {"DATETIME", ColumnKind::Timestamp},
                                   {"UUID", ColumnKind::Uuid},
                                   {"LIST", ColumnKind::List},
                                   {"ARRAY", ColumnKind::List},
                                   {"MAP", ColumnKind::Map},
                                   {"JSON", ColumnKind::Map},
                                   {"JSONB", ColumnKind::Map}};

// Changes a to z and leaves other bytes as they are, so the result doesn't depend on the locale.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The keyword `word` followed by '(': a table-level constraint rather than a column so named.
bool at_constraint(const Cursor& cur, std::string_view word) {
  // With fewer than two tokens left, next is null and the answer is false. In "unique TEXT" the
  // second token isn't '(', so the word is read as a column name.
  const Token* next = cur.peek(1);
  const auto* sym = next == nullptr ? nullptr : std::get_if<tok::Sym>(&next->tok);
  return cur.is_kw(word) && sym != nullptr && sym->text == "(";
}

// PRIMARY KEY (name), UNIQUE (name), INDEX (name): the cursor stands on the '('.
Result<std::string> paren_column(Cursor& cur) {
  // The caller must already have stepped over the constraint's keywords. Exactly one name fits,
  // since ')' has to follow it.
  VUQ_TRY(cur.expect_sym("("));
  VUQ_ASSIGN_OR_RETURN(std::string name, cur.ident(kColumnName, kReservedWords));
  VUQ_TRY(cur.expect_sym(")"));
  return name;
}

}  // namespace

// Both upsert spellings end in the same flag. Row width isn't compared with the column list here:
// "(a, b) VALUES (1)" parses with one operand in its row.
Result<Statement> parse_insert(Cursor& cur) {
  stmt::Insert out;
  if (cur.eat_kw("UPSERT")) {
    out.upsert = true;
  } else {
    VUQ_TRY(cur.expect_kw("INSERT"));
    // OR is tried after INSERT alone, so "UPSERT OR REPLACE" fails at OR with "expected INTO".
    if (cur.eat_kw("OR")) {
      VUQ_TRY(cur.expect_kw("REPLACE"));
      out.upsert = true;
    }
  }
  VUQ_TRY(cur.expect_kw("INTO"));
  VUQ_ASSIGN_OR_RETURN(out.table, cur.ident(kTableName, kReservedWords));
  // Without a list, out.columns stays unset, which differs from any list given. An empty list
  // can't arise, as "()" fails at the first name.
  if (cur.eat_sym("(")) {
    std::vector<std::string> columns;
    while (true) {
      VUQ_ASSIGN_OR_RETURN(std::string name, cur.ident(kColumnName, kReservedWords));
      columns.push_back(std::move(name));
      if (cur.eat_sym(")")) break;
      if (!cur.eat_sym(",")) return cur.err("expected ','");
    }
    out.columns = std::move(columns);
  }
  VUQ_TRY(cur.expect_kw("VALUES"));
  // At least one row is required, and a comma after a row commits to another, so "VALUES (1),"
  // fails asking for '('.
  do {
    VUQ_TRY(cur.expect_sym("("));
    std::vector<Operand> row;
    while (true) {
      VUQ_ASSIGN_OR_RETURN(Operand value, cur.operand());
      row.push_back(std::move(value));
      if (cur.eat_sym(")")) break;
      if (!cur.eat_sym(",")) return cur.err("expected ','");
    }
    out.rows.push_back(std::move(row));
  } while (cur.eat_sym(","));
  return Statement(std::move(out));
}

Result<Statement> parse_create_table(Cursor& cur) {
  VUQ_ASSIGN_OR_RETURN(const bool if_not_exists, eat_if_exists(cur, true));
  VUQ_ASSIGN_OR_RETURN(std::string table, cur.ident(kTableName, kReservedWords));
  VUQ_TRY(cur.expect_sym("("));
  std::vector<ColumnSchema> columns;
  std::optional<std::string> primary_key;
  std::vector<std::string> unique_names;
  std::vector<std::string> index_names;
  bool auto_increment = false;
  while (true) {
    // PRIMARY KEY needs three tokens of lookahead. "PRIMARY KEY id" has no '(' and falls through
    // to a column named PRIMARY, whose type KEY is then refused.
    const Token* second = cur.peek(1);
    const auto* key_word = second == nullptr ? nullptr : std::get_if<tok::Ident>(&second->tok);
    const Token* third = cur.peek(2);
    const auto* third_sym = third == nullptr ? nullptr : std::get_if<tok::Sym>(&third->tok);
    if (cur.is_kw("PRIMARY") && key_word != nullptr && ascii_iequals(key_word->text, "KEY") &&
        third_sym != nullptr && third_sym->text == "(") {
      // Skips both keywords so that paren_column starts on the '('.
      cur.pos += 2;
      VUQ_ASSIGN_OR_RETURN(std::string name, paren_column(cur));
      if (primary_key) return cur.err("more than one primary key");
      primary_key = std::move(name);
    } else if (at_constraint(cur, "UNIQUE")) {
      ++cur.pos;
      VUQ_ASSIGN_OR_RETURN(std::string name, paren_column(cur));
      unique_names.push_back(std::move(name));
    } else if (at_constraint(cur, "INDEX")) {
      ++cur.pos;
      VUQ_ASSIGN_OR_RETURN(std::string name, paren_column(cur));
      index_names.push_back(std::move(name));
    } else {
      VUQ_ASSIGN_OR_RETURN(ColumnDef def, parse_column_def(cur));
      if (def.primary_key) {
        if (primary_key) return cur.err("more than one primary key");
        // Copied, not moved, because the column itself is moved into the list below.
        primary_key = def.column.name;
      }
      auto_increment = auto_increment || def.auto_increment;
      columns.push_back(std::move(def.column));
    }
    if (cur.eat_sym(")")) break;
    if (!cur.eat_sym(",")) return cur.err("expected ','");
  }
  if (!primary_key) return cur.err("CREATE TABLE needs a PRIMARY KEY column");

  auto declared = [&](const std::string& name) {
    return std::any_of(columns.begin(), columns.end(),
                       [&](const ColumnSchema& c) { return c.name == name; });
  };
  // Holds pointers into the name vectors and primary_key, which must not change while it is in
  // use. The order decides which unknown name is reported first: UNIQUE, then INDEX, then the
  // primary key.
  std::vector<const std::string*> named;
  for (const std::string& n : unique_names) named.push_back(&n);
  for (const std::string& n : index_names) named.push_back(&n);
  named.push_back(&*primary_key);
  // Runs after the whole list is read, so a constraint may stand before its column, as in
  // "(PRIMARY KEY (id), id INT)".
  for (const std::string* n : named) {
    if (!declared(*n)) {
      return VuqError::invalid_query(fmt::format("constraint names unknown column '{}'", *n));
    }
  }

  TableSchemaBuilder builder(table, *primary_key);
  for (ColumnSchema& column : columns) {
    // Adds to a column-level UNIQUE and never clears it. Naming a column twice changes nothing,
    // and each declaration of a repeated column is marked.
    if (std::find(unique_names.begin(), unique_names.end(), column.name) != unique_names.end()) {
      column.unique = true;
    }
    // The entries of columns are moved from after this, so checks that need their names must come
    // earlier.
    builder.column(std::move(column));
  }
  if (auto_increment) builder.set_auto_increment(true);
  for (const std::string& name : index_names) builder.index(name);
  // Schema errors, such as a default of the wrong kind, leave through here with the builder's own
  // error kind.
  VUQ_ASSIGN_OR_RETURN(TableSchema schema, std::move(builder).build());
  return Statement(stmt::CreateTable{std::move(schema), if_not_exists});
}

Result<ColumnDef> parse_column_def(Cursor& cur) {
  ColumnDef out;
  VUQ_ASSIGN_OR_RETURN(out.column.name, cur.ident(kColumnName, kReservedWords));
  const Token* t = cur.peek();
  std::string word;
  // The type may be a quoted identifier too, so "int" in double quotes works. At the end of input
  // t is null and both tests fail.
  if (const auto* id = t ? std::get_if<tok::Ident>(&t->tok) : nullptr) {
    word = id->text;
  } else if (const auto* quoted = t ? std::get_if<tok::QuotedIdent>(&t->tok) : nullptr) {
    word = quoted->text;
  } else {
    return cur.err("expected a column type");
  }
  // Stepping past the word before the lookup means an unknown type is reported at the token after
  // it.
  ++cur.pos;
  const std::string upper = ascii_upper(word);
  const auto type = std::find_if(std::begin(kTypeWords), std::end(kTypeWords),
                                 [&](const TypeWord& w) { return w.word == upper; });
  if (type == std::end(kTypeWords)) return cur.err(fmt::format("unknown column type {}", upper));
  out.column.kind = type->kind;
  // One or two sizes are accepted, as in DECIMAL(10, 2); a third fails where ')' is expected.
  if (cur.eat_sym("(")) {  // a size, read and dropped
    VUQ_TRY(cur.usize_lit("a size"));
    if (cur.eat_sym(",")) VUQ_TRY(cur.usize_lit("a size"));
    VUQ_TRY(cur.expect_sym(")"));
  }
  out.column.nullable = true;
  // Clauses may come in any order and repeat. A later DEFAULT replaces an earlier one, while a
  // bare NULL is consumed without effect, so "NOT NULL NULL" stays not nullable.
  while (!cur.at_end()) {
    if (cur.eat_kw("PRIMARY")) {
      VUQ_TRY(cur.expect_kw("KEY"));
      out.primary_key = true;
    } else if (cur.eat_kw("AUTOINCREMENT") || cur.eat_kw("AUTO_INCREMENT")) {
      out.auto_increment = true;
    } else if (cur.eat_kw("NOT")) {
      VUQ_TRY(cur.expect_kw("NULL"));
      out.column.nullable = false;
    } else if (cur.eat_kw("NULL")) {
    } else if (cur.eat_kw("UNIQUE")) {
      out.column.unique = true;
    } else if (cur.eat_kw("DEFAULT")) {
      VUQ_ASSIGN_OR_RETURN(Operand value, cur.operand());
      // Catches a parameter that is the whole value. One nested in a list, as in [1, ?], gets past
      // this and fails in bind below, which is given no parameters.
      if (std::holds_alternative<operand::Param>(value.v)) {
        return cur.err("DEFAULT must be a literal, not a parameter");
      }
      VUQ_ASSIGN_OR_RETURN(out.column.default_value, value.bind(Params{}));
    } else {
      // An unknown word isn't an error here. "x DOUBLE PRECISION" stops on PRECISION, and
      // parse_create_table then reports the missing comma.
      break;
    }
  }
  return out;
}

}  // namespace vuqra::lang::sql
