/*
 * Turns SQL text into one Statement by recursive descent over a token cursor. The first keyword
 * picks a method, which reads its clauses in a fixed order and moves the shared cursor past them,
 * so the order of the calls is the grammar. Conditions descend from OR through AND and NOT to a
 * single predicate, loosest binding first. Values stay as unbound operands, and whether tables and
 * columns exist is not checked here; both are left to execution. The first error ends the parse
 * and is passed up unchanged.
 */
#include "core/lang/sql/parse.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "core/lang/sql/parse_ddl.h"

namespace vuqra::lang::sql {
namespace {

// The select-list words that make an aggregate when '(' follows.
struct AggName {
  std::string_view word;
  SelectAgg func;
};
constexpr AggName kAggNames[] = {{"COUNT", SelectAgg::Count},
                                 {"SUM", SelectAgg::Sum},
                                 {"AVG", SelectAgg::Avg},
                                 {"MIN", SelectAgg::Min},
                                 {"MAX", SelectAgg::Max}};

// Two spellings may share an operator, such as '!=' and '<>'. The entries are tried in order with
// '<' ahead of '<=', so the lookup relies on a symbol token being matched whole and not by its
// prefix.
struct CmpSym {
  std::string_view sym;
  CmpOp op;
};
constexpr CmpSym kCmpSyms[] = {{"=", CmpOp::Eq},  {"==", CmpOp::Eq}, {"!=", CmpOp::Ne},
                               {"<>", CmpOp::Ne}, {"<", CmpOp::Lt},  {"<=", CmpOp::Le},
                               {">", CmpOp::Gt},  {">=", CmpOp::Ge}};

// Gives the operator that keeps a comparison true to its meaning when its two sides change places:
// `2 < b` says the same as `b > 2`.
CmpOp mirrored(CmpOp op) {
  switch (op) {
    case CmpOp::Lt:
      return CmpOp::Gt;
    case CmpOp::Gt:
      return CmpOp::Lt;
    case CmpOp::Le:
      return CmpOp::Ge;
    case CmpOp::Ge:
      return CmpOp::Le;
    // Equality and inequality read the same both ways, so they are returned unchanged.
    case CmpOp::Eq:
    case CmpOp::Ne:
      break;
  }
  return op;
}

bool is_reserved(std::string_view word) {
  for (std::string_view r : kReservedWords) {
    if (ascii_iequals(word, r)) return true;
  }
  return false;
}

// Accepts null, so callers can pass a peeked token unchecked. A quoted identifier is a different
// token type and does not count.
bool is_ident(const Token* t) { return t != nullptr && std::holds_alternative<tok::Ident>(t->tok); }

bool is_sym_token(const Token* t, std::string_view text) {
  const auto* sym = t == nullptr ? nullptr : std::get_if<tok::Sym>(&t->tok);
  return sym != nullptr && sym->text == text;
}

// The recursive part of the grammar, with the nesting of conditions bounded so that no input can
// exhaust the stack.
class Parser {
 public:
  // The cursor is held by reference and must outlive the parser. What a short-lived Parser reads
  // therefore stays consumed for its caller, which parse_where depends on.
  explicit Parser(Cursor& cur) : cur_(cur) {}

  Result<Statement> statement();
  Result<Cond> parse_or();

 private:
  Result<Statement> select();
  Result<SelectItem> select_item();
  Result<std::optional<std::string>> parse_alias();
  Result<Statement> update();
  Result<Statement> delete_();
  Result<Statement> create_index();
  Result<Statement> drop_table();
  Result<Statement> drop_index();
  Result<Statement> alter_table();
  Result<std::pair<std::string, std::string>> table_and_column();

  Result<Cond> parse_and();
  Result<Cond> parse_not();
  Result<Cond> parse_predicate();
  std::optional<CmpOp> cmp_op();

  // Select items, GROUP BY, ORDER BY and conditions take a column path; aggregate arguments, SET
  // targets, index columns and dropped columns take a plain column name.
  Result<std::string> table_name() { return cur_.ident(kTableName, kReservedWords); }
  Result<std::string> column_name() { return cur_.ident(kColumnName, kReservedWords); }
  Result<std::string> column_path() { return cur_.path(kColumnName, kReservedWords); }

  Cursor& cur_;
  // Starts at zero for each WHERE, since parse_where makes its own Parser.
  size_t depth_ = 0;  // conditions open around the one being read
};

Result<Statement> Parser::statement() {
  if (is_ident(cur_.peek())) {
    if (cur_.eat_kw("SELECT")) return select();
    // The word is only looked at, not consumed: parse_insert receives nothing but the cursor and
    // must still see which of the two it was.
    if (cur_.is_kw("INSERT") || cur_.is_kw("UPSERT")) return parse_insert(cur_);
    if (cur_.eat_kw("UPDATE")) return update();
    if (cur_.eat_kw("DELETE")) return delete_();
    if (cur_.eat_kw("CREATE")) {
      if (cur_.eat_kw("TABLE")) return parse_create_table(cur_);
      if (cur_.eat_kw("INDEX")) return create_index();
      return cur_.err("expected TABLE or INDEX after CREATE");
    }
    if (cur_.eat_kw("DROP")) {
      if (cur_.eat_kw("TABLE")) return drop_table();
      if (cur_.eat_kw("INDEX")) return drop_index();
      return cur_.err("expected TABLE or INDEX after DROP");
    }
    if (cur_.eat_kw("ALTER")) return alter_table();
  }
  return cur_.err("expected SELECT, INSERT, UPSERT, UPDATE, DELETE, CREATE, DROP or ALTER");
}

// WHERE, GROUP BY and ORDER BY are each optional but must come in this order, before LIMIT and
// OFFSET.
Result<Statement> Parser::select() {
  stmt::Select out;
  while (true) {
    VUQ_ASSIGN_OR_RETURN(SelectItem item, select_item());
    out.items.push_back(std::move(item));
    if (!cur_.eat_sym(",")) break;
  }
  VUQ_TRY(cur_.expect_kw("FROM"));
  VUQ_ASSIGN_OR_RETURN(out.table, table_name());
  VUQ_ASSIGN_OR_RETURN(out.filter, parse_where(cur_));
  if (cur_.eat_kw("GROUP")) {
    VUQ_TRY(cur_.expect_kw("BY"));
    do {
      VUQ_ASSIGN_OR_RETURN(std::string path, column_path());
      out.group_by.push_back(std::move(path));
    } while (cur_.eat_sym(","));
  }
  if (cur_.eat_kw("ORDER")) {
    VUQ_TRY(cur_.expect_kw("BY"));
    do {
      VUQ_ASSIGN_OR_RETURN(std::string path, column_path());
      Order order = Order::Asc;
      if (cur_.eat_kw("DESC")) {
        order = Order::Desc;
      } else {
        // The result is ignored because ASC only spells out the default.
        cur_.eat_kw("ASC");
      }
      out.order_by.emplace_back(std::move(path), order);
    } while (cur_.eat_sym(","));
  }
  // LIMIT and OFFSET may come in either order, each at most once. In `LIMIT 1 LIMIT 2` the second
  // LIMIT ends the loop and stays unread, so it is not taken as a replacement for the first.
  while (true) {
    if (!out.limit && cur_.eat_kw("LIMIT")) {
      VUQ_ASSIGN_OR_RETURN(out.limit, cur_.operand());
    } else if (!out.offset && cur_.eat_kw("OFFSET")) {
      VUQ_ASSIGN_OR_RETURN(out.offset, cur_.operand());
    } else {
      break;
    }
  }
  return Statement(std::move(out));
}

Result<SelectItem> Parser::select_item() {
  if (cur_.eat_sym("*")) return SelectItem(select_item::Star{});
  const Token* t = cur_.peek();
  // Two tokens are needed to decide: `count` alone is an ordinary column, and only `count(` starts
  // an aggregate. An unknown name before '(' falls through to the column path, and select() then
  // fails on the '(' where it wants FROM.
  if (is_ident(t) && is_sym_token(cur_.peek(1), "(")) {
    const std::string& word = std::get<tok::Ident>(t->tok).text;
    for (const AggName& agg : kAggNames) {
      if (!ascii_iequals(word, agg.word)) continue;
      ++cur_.pos;
      VUQ_TRY(cur_.expect_sym("("));
      select_item::Aggregate out{agg.func, std::nullopt, std::nullopt};
      // For '*' the argument stays empty, which is how COUNT(*) is told apart from COUNT of a
      // column.
      if (cur_.eat_sym("*")) {
        if (agg.func != SelectAgg::Count) return cur_.err("only COUNT accepts '*'");
      } else {
        VUQ_ASSIGN_OR_RETURN(out.arg, column_name());
      }
      VUQ_TRY(cur_.expect_sym(")"));
      VUQ_ASSIGN_OR_RETURN(out.alias, parse_alias());
      return SelectItem(std::move(out));
    }
  }
  select_item::ColumnRef out;
  VUQ_ASSIGN_OR_RETURN(out.path, column_path());
  VUQ_ASSIGN_OR_RETURN(out.alias, parse_alias());
  return SelectItem(std::move(out));
}

// After AS any identifier is taken, even a reserved word. Without AS a reserved word means there
// is no alias and is left unread; in `SELECT a FROM t` this keeps FROM from becoming the alias of
// `a`, so FROM must stay in the reserved list.
Result<std::optional<std::string>> Parser::parse_alias() {
  if (cur_.eat_kw("AS")) {
    const Token* t = cur_.peek();
    if (const auto* id = t ? std::get_if<tok::Ident>(&t->tok) : nullptr) {
      ++cur_.pos;
      return std::optional<std::string>(id->text);
    }
    if (const auto* quoted = t ? std::get_if<tok::QuotedIdent>(&t->tok) : nullptr) {
      ++cur_.pos;
      return std::optional<std::string>(quoted->text);
    }
    return cur_.err("expected an alias");
  }
  const Token* t = cur_.peek();
  if (const auto* id = t ? std::get_if<tok::Ident>(&t->tok) : nullptr) {
    if (is_reserved(id->text)) return std::optional<std::string>();
    ++cur_.pos;
    return std::optional<std::string>(id->text);
  }
  if (const auto* quoted = t ? std::get_if<tok::QuotedIdent>(&t->tok) : nullptr) {
    ++cur_.pos;
    return std::optional<std::string>(quoted->text);
  }
  return std::optional<std::string>();
}

Result<Statement> Parser::update() {
  stmt::Update out;
  VUQ_ASSIGN_OR_RETURN(out.table, table_name());
  VUQ_TRY(cur_.expect_kw("SET"));
  do {
    VUQ_ASSIGN_OR_RETURN(std::string column, column_name());
    // Both spellings assign; neither is a comparison here.
    if (!cur_.eat_sym("=") && !cur_.eat_sym("==")) return cur_.err("expected '=='");
    VUQ_ASSIGN_OR_RETURN(Operand value, cur_.operand());
    out.assignments.emplace_back(std::move(column), std::move(value));
  } while (cur_.eat_sym(","));
  VUQ_ASSIGN_OR_RETURN(out.filter, parse_where(cur_));
  return Statement(std::move(out));
}

Result<Statement> Parser::delete_() {
  stmt::Delete out;
  VUQ_TRY(cur_.expect_kw("FROM"));
  VUQ_ASSIGN_OR_RETURN(out.table, table_name());
  VUQ_ASSIGN_OR_RETURN(out.filter, parse_where(cur_));
  return Statement(std::move(out));
}

Result<Statement> Parser::create_index() {
  stmt::CreateIndex out;
  VUQ_ASSIGN_OR_RETURN(out.if_not_exists, eat_if_exists(cur_, true));
  // The name is optional, so ON has to be tested before a name is read. An index is identified by
  // its table and column alone: `CREATE INDEX i ON t (a)` and `CREATE INDEX ON t (a)` give the
  // same statement.
  if (!cur_.is_kw("ON")) VUQ_TRY(cur_.ident("an index name", kReservedWords));  // not kept
  VUQ_TRY(cur_.expect_kw("ON"));
  VUQ_ASSIGN_OR_RETURN(auto target, table_and_column());
  out.table = std::move(target.first);
  out.column = std::move(target.second);
  return Statement(std::move(out));
}

Result<Statement> Parser::drop_table() {
  stmt::DropTable out;
  VUQ_ASSIGN_OR_RETURN(out.if_exists, eat_if_exists(cur_, false));
  VUQ_ASSIGN_OR_RETURN(out.table, table_name());
  return Statement(std::move(out));
}

// Takes no index name: ON must follow directly, after IF EXISTS if that is present.
Result<Statement> Parser::drop_index() {
  stmt::DropIndex out;
  VUQ_ASSIGN_OR_RETURN(out.if_exists, eat_if_exists(cur_, false));
  VUQ_TRY(cur_.expect_kw("ON"));
  VUQ_ASSIGN_OR_RETURN(auto target, table_and_column());
  out.table = std::move(target.first);
  out.column = std::move(target.second);
  return Statement(std::move(out));
}

Result<Statement> Parser::alter_table() {
  VUQ_TRY(cur_.expect_kw("TABLE"));
  VUQ_ASSIGN_OR_RETURN(std::string table, table_name());
  if (cur_.eat_kw("ADD")) {
    cur_.eat_kw("COLUMN");
    VUQ_ASSIGN_OR_RETURN(ColumnDef def, parse_column_def(cur_));
    // The column definition can carry key flags, but AddColumn receives only the column itself.
    // Without this check the flags would be lost silently.
    if (def.primary_key || def.auto_increment) {
      return cur_.err("ALTER TABLE ... ADD COLUMN cannot add a primary key");
    }
    return Statement(stmt::AddColumn{std::move(table), std::move(def.column)});
  }
  if (cur_.eat_kw("DROP")) {
    cur_.eat_kw("COLUMN");
    VUQ_ASSIGN_OR_RETURN(std::string column, column_name());
    return Statement(stmt::DropColumn{std::move(table), std::move(column)});
  }
  return cur_.err("expected ADD or DROP");
}

Result<std::pair<std::string, std::string>> Parser::table_and_column() {
  VUQ_ASSIGN_OR_RETURN(std::string table, table_name());
  VUQ_TRY(cur_.expect_sym("("));
  VUQ_ASSIGN_OR_RETURN(std::string column, column_name());
  VUQ_TRY(cur_.expect_sym(")"));
  return std::pair(std::move(table), std::move(column));
}

// Members of one chain go into a flat list, and AND binds tighter: `a = 1 OR b = 2 AND c = 3`
// becomes an Or of the first comparison and an And of the other two.
Result<Cond> Parser::parse_or() {
  std::vector<Cond> members;
  do {
    VUQ_ASSIGN_OR_RETURN(Cond member, parse_and());
    members.push_back(std::move(member));
  } while (cur_.eat_kw("OR"));
  // A lone member is returned bare, so an Or node has at least two members.
  if (members.size() == 1) return std::move(members.front());
  return Cond{cond::Or{std::move(members)}};
}

Result<Cond> Parser::parse_and() {
  std::vector<Cond> members;
  // The AND inside BETWEEN never reaches this loop, because parse_predicate consumes it: `x
  // BETWEEN 1 AND 5 AND y = 2` has two members.
  do {
    VUQ_ASSIGN_OR_RETURN(Cond member, parse_not());
    members.push_back(std::move(member));
  } while (cur_.eat_kw("AND"));
  if (members.size() == 1) return std::move(members.front());
  return Cond{cond::And{std::move(members)}};
}

// NOT and '(' are the only ways a condition recurses, so the check here bounds the whole descent.
// Each costs one level: `NOT (a = 1)` uses two. NOT applies to the next NOT, group or predicate
// only, so it binds tighter than AND.
Result<Cond> Parser::parse_not() {
  const bool is_not = cur_.is_kw("NOT");
  if (!is_not && !cur_.is_sym("(")) return parse_predicate();
  if (depth_ >= kMaxExprDepth) {
    return cur_.err(fmt::format("condition nests deeper than {} levels", kMaxExprDepth));
  }
  ++cur_.pos;
  ++depth_;
  Result<Cond> inner = is_not ? parse_not() : parse_or();
  // The level is given back before the result is checked, so groups side by side, as in `(a = 1)
  // AND (b = 2)`, do not add up.
  --depth_;
  if (!inner.ok()) return inner;
  if (is_not) return Cond{cond::Not{std::move(inner).value()}};
  VUQ_TRY(cur_.expect_sym(")"));
  // Parentheses leave no node of their own, but they do keep grouping: `(a = 1 OR b = 2) OR c = 3`
  // is an Or holding an Or, not a flat list of three.
  return inner;
}

Result<Cond> Parser::parse_predicate() {
  bool value_first = cur_.at_operand();
  // These two words start a literal only when a string follows. Otherwise they are column names,
  // as in `uuid = ?`.
  if (value_first && (cur_.is_kw("TIMESTAMP") || cur_.is_kw("UUID"))) {
    const Token* next = cur_.peek(1);
    value_first = next != nullptr && std::holds_alternative<tok::Str>(next->tok);
  }
  if (value_first) {
    VUQ_ASSIGN_OR_RETURN(Operand value, cur_.operand());
    const std::optional<CmpOp> op = cmp_op();
    if (!op) return cur_.err("expected a comparison operator");
    VUQ_ASSIGN_OR_RETURN(std::string column, column_path());
    // The condition is stored column first whichever way it was written: `5 >= x` becomes x <= 5.
    // A value on the left works only with a comparison and a column on the right.
    return Cond{cond::Cmp{std::move(column), mirrored(*op), std::move(value)}};
  }
  VUQ_ASSIGN_OR_RETURN(std::string column, column_path());
  if (const std::optional<CmpOp> op = cmp_op()) {
    VUQ_ASSIGN_OR_RETURN(Operand value, cur_.operand());
    return Cond{cond::Cmp{std::move(column), *op, std::move(value)}};
  }
  if (cur_.eat_kw("IS")) {
    const bool negated = cur_.eat_kw("NOT");
    VUQ_TRY(cur_.expect_kw("NULL"));
    return Cond{cond::IsNull{std::move(column), negated}};
  }
  if (cur_.eat_kw("CONTAINS")) {
    VUQ_ASSIGN_OR_RETURN(Operand value, cur_.operand());
    return Cond{cond::Contains{std::move(column), std::move(value)}};
  }
  // This NOT stands after the column and is kept as a flag on the condition. CONTAINS was tried
  // before it, so `x NOT CONTAINS 1` is an error and the negation has to be written in front of
  // the column.
  const bool negated = cur_.eat_kw("NOT");
  if (cur_.eat_kw("IN")) {
    VUQ_TRY(cur_.expect_sym("("));
    cond::In out{std::move(column), {}, negated};
    // An empty list is accepted and gives a condition with no values; after a comma, however,
    // another operand is required.
    if (cur_.eat_sym(")")) return Cond{std::move(out)};
    while (true) {
      VUQ_ASSIGN_OR_RETURN(Operand value, cur_.operand());
      out.values.push_back(std::move(value));
      if (cur_.eat_sym(")")) return Cond{std::move(out)};
      if (!cur_.eat_sym(",")) return cur_.err("expected ','");
    }
  }
  if (cur_.eat_kw("BETWEEN")) {
    VUQ_ASSIGN_OR_RETURN(Operand low, cur_.operand());
    VUQ_TRY(cur_.expect_kw("AND"));
    VUQ_ASSIGN_OR_RETURN(Operand high, cur_.operand());
    // The bounds are kept as written, with no check that low is below high.
    return Cond{cond::Between{std::move(column), std::move(low), std::move(high), negated}};
  }
  const bool like = cur_.is_kw("LIKE");
  if (like || cur_.is_kw("ILIKE")) {
    ++cur_.pos;
    VUQ_ASSIGN_OR_RETURN(Operand pattern, cur_.operand());
    // `!like` is true exactly for ILIKE and sets the case-insensitive flag.
    return Cond{cond::Like{std::move(column), std::move(pattern), !like, negated}};
  }
  if (negated) return cur_.err("expected IN, BETWEEN, LIKE or ILIKE after NOT");
  return cur_.err("expected a comparison, IN, IS NULL, BETWEEN, LIKE, ILIKE or CONTAINS");
}

// When nothing matches, the cursor has not moved, so parse_predicate can go on to try the keyword
// forms.
std::optional<CmpOp> Parser::cmp_op() {
  for (const CmpSym& c : kCmpSyms) {
    if (cur_.eat_sym(c.sym)) return c.op;
  }
  return std::nullopt;
}

}  // namespace

// Without IF it returns false and reads nothing. Once IF is read the rest is mandatory: NOT EXISTS
// when `require_not` is set, otherwise EXISTS alone.
Result<bool> eat_if_exists(Cursor& cur, bool require_not) {
  if (!cur.eat_kw("IF")) return false;
  if (require_not) VUQ_TRY(cur.expect_kw("NOT"));
  VUQ_TRY(cur.expect_kw("EXISTS"));
  return true;
}

// A missing WHERE gives nullopt rather than an error; for UPDATE and DELETE that means no row is
// filtered out.
Result<std::optional<Cond>> parse_where(Cursor& cur) {
  if (!cur.eat_kw("WHERE")) return std::optional<Cond>();
  VUQ_ASSIGN_OR_RETURN(Cond cond, Parser(cur).parse_or());
  return std::optional<Cond>(std::move(cond));
}

Result<Statement> parse(std::string_view text) {
  VUQ_ASSIGN_OR_RETURN(Cursor cur, Cursor::over(text, false));
  VUQ_ASSIGN_OR_RETURN(Statement statement, Parser(cur).statement());
  // The statement is returned only if the cursor also finishes without error, so a statement that
  // was read well can still be refused for what follows it.
  VUQ_TRY(cur.finish());
  return statement;
}

}  // namespace vuqra::lang::sql
