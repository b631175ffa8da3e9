/*
 * Turns the text of a read query into a MatchQuery by recursive descent over one Cursor, which is
 * passed by reference and moves forward as tokens are accepted. The entry point parse reads the
 * path pattern, then WHERE, RETURN, ORDER BY and SKIP or LIMIT, in that order, and hands the
 * result to validate. Conditions go down from parse_or through parse_and and parse_not to
 * parse_predicate, so the call order sets the precedence. An error at any step ends the parse at
 * once. Sort keys are matched against the RETURN items by source text, so those must be read
 * first.
 */
#include "core/lang/graph/parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/lang/cursor.h"
#include "core/lang/graph/validate.h"
#include "core/lang/lexer.h"

namespace vuqra::lang::graph {
namespace {

// Words that never name a variable unless quoted.
constexpr std::array<std::string_view, 25> kReserved = {
    "MATCH",    "WHERE", "RETURN", "AND",      "OR",     "NOT",   "IN",  "IS",  "NULL",
    "TRUE",     "FALSE", "ORDER",  "BY",       "SKIP",   "LIMIT", "AS",  "ASC", "DESC",
    "DISTINCT", "LIKE",  "ILIKE",  "CONTAINS", "STARTS", "ENDS",  "WITH"};
// Labels, edge types, aliases and property names may be any word.
constexpr std::span<const std::string_view> kAnyWord;

// How deeply NOT and parentheses may nest in a WHERE condition.
constexpr size_t kMaxCondDepth = 128;

constexpr std::string_view kExpectedMatch =
    "expected MATCH (only read queries are supported; use the graph API to write)";
constexpr std::string_view kExpectedPredicate =
    "expected a comparison, IN, IS NULL, LIKE, CONTAINS, STARTS WITH or ENDS WITH";

// A null peek means the input ends before that token; it counts as no match, so callers can look
// ahead freely.
bool is_sym_at(const Cursor& c, size_t ahead, std::string_view text) {
  const Token* t = c.peek(ahead);
  const auto* sym = t ? std::get_if<tok::Sym>(&t->tok) : nullptr;
  return sym && sym->text == text;
}

// Quoted names don't count here, so a quoted word before a parenthesis is not taken for a function
// call.
const tok::Ident* bare_word(const Cursor& c) {
  const Token* t = c.peek();
  return t ? std::get_if<tok::Ident>(&t->tok) : nullptr;
}

// Reserved words pass here as well; c.ident then turns them down, so (WHERE) is an error rather
// than a node without a variable.
bool at_name(const Cursor& c) {
  const Token* t = c.peek();
  return t && (std::holds_alternative<tok::Ident>(t->tok) ||
               std::holds_alternative<tok::QuotedIdent>(t->tok));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool is_blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r';
}

// The byte offset just past token `i`. Only a quoted token can hold a blank or a '/', so any
// other one runs up to the first of those, or to where the next token starts.
size_t token_end(const Cursor& c, size_t i) {
  const Token& t = c.tokens[i];
  const size_t limit = i + 1 < c.tokens.size() ? c.tokens[i + 1].pos : c.src.size();
  const auto quoted_end = [&](size_t open, char quote) {
    const Result<Quoted> quoted = read_quoted(c.src, open, quote);
    return quoted.ok() ? quoted->end : limit;  // the lexer read it, so it is closed
  };
  if (std::holds_alternative<tok::Str>(t.tok)) return quoted_end(t.pos, '\'');
  if (std::holds_alternative<tok::QuotedIdent>(t.tok)) return quoted_end(t.pos, c.src[t.pos]);
  if (std::holds_alternative<tok::Bytes>(t.tok)) return quoted_end(t.pos + 1, '\'');
  // When a comment follows a name directly, the limit lies beyond the comment; the walk stops
  // sooner, at its '/'.
  size_t end = t.pos;
  while (end < limit && !is_blank(c.src[end]) && c.src[end] != '/') ++end;
  return end;
}

// The source text of the item or key made of tokens [first, the current token), as written with
// its blanks but without comments: a comment after it or inside it never becomes part of a
// column name or of the text an ORDER BY key is matched by.
std::string source_text(const Cursor& c, size_t first) {
  std::string text;
  for (size_t i = first; i < c.pos; ++i) {
    const size_t end = token_end(c, i);
    text.append(c.src.substr(c.tokens[i].pos, end - c.tokens[i].pos));
    // The last token adds no gap: the blanks and comments behind it belong to whatever follows the
    // item.
    if (i + 1 == c.pos) break;
    // Between two tokens there are only blanks and comments.
    const size_t next = c.tokens[i + 1].pos;
    // Drops comments and copies blanks one at a time, so a blank on each side of a comment leaves
    // two blanks in the text.
    for (size_t at = end; at < next;) {
      const std::string_view rest = c.src.substr(at, next - at);
      if (rest.starts_with("//")) {
        // The newline stays and is copied on the next round, so it still parts the words around
        // the comment. With no newline find gives npos, which min cuts to next.
        at = std::min(next, c.src.find('\n', at));
      } else if (rest.starts_with("/*")) {
        // Searching past the opening pair keeps its star from also serving as the start of the
        // closing pair.
        const size_t close = c.src.find("*/", at + 2);
        at = close == std::string_view::npos ? next : std::min(next, close + 2);
      } else {
        text.push_back(c.src[at++]);
      }
    }
  }
  return text;
}

Result<PropOperands> parse_props(Cursor& c) {
  if (!c.is_sym("{")) return PropOperands{};
  VUQ_ASSIGN_OR_RETURN(Operand map, c.operand());
  return std::move(std::get<operand::Map>(map.v).entries);
}

Result<NodePattern> parse_node(Cursor& c) {
  NodePattern node;
  VUQ_TRY(c.expect_sym("("));
  if (at_name(c)) {
    VUQ_ASSIGN_OR_RETURN(node.var, c.ident("a variable", kReserved));
  }
  if (c.eat_sym(":")) {
    VUQ_ASSIGN_OR_RETURN(node.label, c.ident("a label", kAnyWord));
  }
  VUQ_ASSIGN_OR_RETURN(node.props, parse_props(c));
  VUQ_TRY(c.expect_sym(")"));
  return node;
}

bool at_int(const Cursor& c) {
  const Token* t = c.peek();
  return t && std::holds_alternative<tok::Int>(t->tok);
}

// "*" already consumed: an optional lower bound, then optionally ".." and an optional upper one.
Result<HopRange> parse_hops(Cursor& c) {
  // A bare * keeps both defaults, 1 to kMaxHops; *3 gives 3 to 3, *2.. gives 2 to kMaxHops and
  // *..4 gives 1 to 4.
  HopRange hops{1, kMaxHops};
  if (at_int(c)) {
    VUQ_ASSIGN_OR_RETURN(hops.min, c.usize_lit("a hop count"));
    hops.max = hops.min;
  }
  // The two dots come as separate symbols; a single one is an error.
  if (c.eat_sym(".")) {
    VUQ_TRY(c.expect_sym("."));
    hops.max = kMaxHops;
    if (at_int(c)) {
      VUQ_ASSIGN_OR_RETURN(hops.max, c.usize_lit("a hop count"));
    }
  }
  // A minimum of 0 passes: *0..2 is accepted, while *3..2 is not.
  if (hops.max > kMaxHops || hops.min > hops.max) {
    return c.err(fmt::format("hop range must satisfy min <= max <= {}", kMaxHops));
  }
  return hops;
}

// Entered at "-" or "<-".
Result<RelPattern> parse_rel(Cursor& c) {
  RelPattern rel;
  const bool opened_left = c.is_sym("<-");
  c.next();
  if (c.eat_sym("[")) {
    if (at_name(c)) {
      VUQ_ASSIGN_OR_RETURN(rel.var, c.ident("a variable", kReserved));
    }
    if (c.eat_sym(":")) {
      for (;;) {
        VUQ_ASSIGN_OR_RETURN(std::string type, c.ident("a relationship type", kAnyWord));
        rel.types.push_back(std::move(type));
        if (!c.eat_sym("|")) break;
        c.eat_sym(":");  // optional after "|"
      }
    }
    if (c.eat_sym("*")) {
      VUQ_ASSIGN_OR_RETURN(rel.hops, parse_hops(c));
    }
    VUQ_ASSIGN_OR_RETURN(rel.props, parse_props(c));
    VUQ_TRY(c.expect_sym("]"));
  }
  if (opened_left) {
    // Checked apart from the expect below to give a clearer message for <-[r]->.
    if (c.is_sym("->")) return c.err("a relationship can't point both ways");
    VUQ_TRY(c.expect_sym("-"));
    rel.direction = Direction::In;
  } else if (c.eat_sym("->")) {
    rel.direction = Direction::Out;
  } else {
    VUQ_TRY(c.expect_sym("-"));
    rel.direction = Direction::Both;
  }
  return rel;
}

// A function call, an operand, or a variable with an optional property path.
Result<GExpr> parse_expr(Cursor& c) {
  if (const tok::Ident* word = bare_word(c); word && is_sym_at(c, 1, "(")) {
    const std::string name = ascii_lower(word->text);
    // Aggregates fail here too, in WHERE, in an ORDER BY key or inside another call; only
    // parse_aggregate accepts them, at the top of a RETURN item.
    if (name != "id" && name != "type" && name != "label" && name != "labels") {
      return c.err(fmt::format("unknown function {}() here", name));
    }
    c.next();
    c.next();
    VUQ_ASSIGN_OR_RETURN(std::string var, c.ident("a variable", kReserved));
    VUQ_TRY(c.expect_sym(")"));
    if (name == "id") return GExpr{gexpr::Id{std::move(var)}};
    if (name == "type") return GExpr{gexpr::Type{std::move(var)}};
    return GExpr{gexpr::Label{std::move(var)}};
  }
  // TIMESTAMP and UUID start a typed literal only when a text follows; else they are names.
  const tok::Ident* word = bare_word(c);
  const Token* after = c.peek(1);
  const bool typed_word = word && (c.is_kw("TIMESTAMP") || c.is_kw("UUID"));
  const bool typed_literal = typed_word && after && std::holds_alternative<tok::Str>(after->tok);
  // TIMESTAMP followed by a string is read as a literal, while timestamp.created falls through and
  // becomes a property of a variable.
  if (c.at_operand() && (!typed_word || typed_literal)) {
    VUQ_ASSIGN_OR_RETURN(Operand value, c.operand());
    return GExpr{gexpr::Value{std::move(value)}};
  }
  VUQ_ASSIGN_OR_RETURN(std::string var, c.ident("a variable or value", kReserved));
  std::vector<std::string> path;
  while (c.eat_sym(".")) {
    const Token* step = c.peek();
    if (!step) return c.err("expected a property name after '.'");
    c.next();
    // Not checked against kReserved, so n.order is a valid path.
    if (const auto* ident = std::get_if<tok::Ident>(&step->tok)) {
      path.push_back(ident->text);
    } else if (const auto* quoted = std::get_if<tok::QuotedIdent>(&step->tok)) {
      path.push_back(quoted->text);
    } else if (const auto* index = std::get_if<tok::Int>(&step->tok)) {
      // A number is kept as text: n.tags.0 has the path tags, 0.
      path.push_back(std::to_string(index->value));
    } else {
      return c.err("expected a property name after '.'");
    }
  }
  if (path.empty()) return GExpr{gexpr::Var{std::move(var)}};
  return GExpr{gexpr::Prop{std::move(var), std::move(path)}};
}

// The operand after "<-" in x<-5, which starts at token `start`: a number literal, negated.
Result<GExpr> negated_number(Cursor& c, size_t start, GExpr right) {
  if (const auto* value = std::get_if<gexpr::Value>(&right)) {
    if (const auto* lit = std::get_if<operand::Lit>(&value->operand.v)) {
      if (const int64_t* i = lit->value.as_int()) {
        if (*i != std::numeric_limits<int64_t>::min()) {
          return GExpr{gexpr::Value{Operand::lit(-*i)}};
        }
        // 2^63 right after "<-" comes from the lexer as the least Int, already negated, as after
        // a minus; after a minus of its own (x <- -9223372036854775808) it is negated twice.
        if (c.tokens[start].tok != Tok{tok::Sym{"-"}}) return right;
        c.pos = start + 1;
        return c.err("integer 9223372036854775808 is out of range");
      }
      if (const double* f = lit->value.as_float()) return GExpr{gexpr::Value{Operand::lit(-*f)}};
    }
  }
  // Strings, parameters and names end up here: x<-y is an error, as the minus applies to number
  // literals alone.
  return c.err("expected a number after '<-'");
}

constexpr std::pair<std::string_view, CmpOp> kCmpSyms[] = {
    {"=", CmpOp::Eq}, {"==", CmpOp::Eq}, {"<>", CmpOp::Ne}, {"!=", CmpOp::Ne},
    {"<", CmpOp::Lt}, {"<=", CmpOp::Le}, {">", CmpOp::Gt},  {">=", CmpOp::Ge}};

Result<GCond> parse_predicate(Cursor& c) {
  VUQ_ASSIGN_OR_RETURN(GExpr left, parse_expr(c));
  for (const auto& [sym, op] : kCmpSyms) {
    if (c.eat_sym(sym)) {
      VUQ_ASSIGN_OR_RETURN(GExpr right, parse_expr(c));
      return GCond{gcond::Cmp{std::move(left), op, std::move(right)}};
    }
  }
  // Without blanks x<-5 holds the same symbol as an incoming relationship; in a condition it means
  // x < -5.
  if (c.eat_sym("<-")) {
    // Kept for negated_number, which must see whether the number had its own minus; parse_expr
    // moves the cursor past it.
    const size_t start = c.pos;
    VUQ_ASSIGN_OR_RETURN(GExpr right, parse_expr(c));
    VUQ_ASSIGN_OR_RETURN(GExpr number, negated_number(c, start, std::move(right)));
    return GCond{gcond::Cmp{std::move(left), CmpOp::Lt, std::move(number)}};
  }
  if (c.eat_kw("IS")) {
    const bool negated = c.eat_kw("NOT");
    VUQ_TRY(c.expect_kw("NULL"));
    return GCond{gcond::IsNull{std::move(left), negated}};
  }
  if (c.eat_kw("CONTAINS")) {
    VUQ_ASSIGN_OR_RETURN(GExpr right, parse_expr(c));
    return GCond{gcond::Contains{std::move(left), std::move(right)}};
  }
  if (c.eat_kw("STARTS")) {
    VUQ_TRY(c.expect_kw("WITH"));
    VUQ_ASSIGN_OR_RETURN(GExpr right, parse_expr(c));
    return GCond{gcond::StartsWith{std::move(left), std::move(right)}};
  }
  if (c.eat_kw("ENDS")) {
    VUQ_TRY(c.expect_kw("WITH"));
    VUQ_ASSIGN_OR_RETURN(GExpr right, parse_expr(c));
    return GCond{gcond::EndsWith{std::move(left), std::move(right)}};
  }
  // NOT here may precede IN, LIKE and ILIKE. The tests above are already tried, so n.a NOT
  // CONTAINS 'x' is an error and needs NOT in front of the whole test.
  const bool negated = c.eat_kw("NOT");
  if (c.eat_kw("IN")) {
    VUQ_ASSIGN_OR_RETURN(GExpr right, parse_expr(c));
    return GCond{gcond::In{std::move(left), std::move(right), negated}};
  }
  const bool like = c.is_kw("LIKE");
  if (like || c.is_kw("ILIKE")) {
    c.next();
    VUQ_ASSIGN_OR_RETURN(GExpr pattern, parse_expr(c));
    return GCond{gcond::Like{std::move(left), std::move(pattern), !like, negated}};
  }
  return c.err(kExpectedPredicate);
}

Result<GCond> parse_or(Cursor& c, size_t depth);

// `depth` counts the NOT and "(" levels around the condition (0 at the top), bounded so that
// deep input cannot exhaust the stack of the parser or of the walks over the tree.
Result<GCond> parse_not(Cursor& c, size_t depth) {
  // 128 levels are accepted and the 129th fails. NOT and parentheses share the count, so NOT (NOT
  // (n:A)) spends four.
  if (depth > kMaxCondDepth) {
    return c.err(fmt::format("condition nests deeper than {} levels", kMaxCondDepth));
  }
  if (c.eat_kw("NOT")) {
    // Recurses into parse_not, not parse_or, so NOT a AND b means (NOT a) AND b.
    VUQ_ASSIGN_OR_RETURN(GCond inner, parse_not(c, depth + 1));
    return GCond{gcond::Not{std::make_unique<GCond>(std::move(inner))}};
  }
  if (c.eat_sym("(")) {
    // Parentheses add no node of their own, and a nested AND isn't merged with the one around it.
    VUQ_ASSIGN_OR_RETURN(GCond inner, parse_or(c, depth + 1));
    VUQ_TRY(c.expect_sym(")"));
    return inner;
  }
  // Has to come before parse_predicate, which would read n in n:A as a variable and then find no
  // operator.
  if (bare_word(c) && is_sym_at(c, 1, ":")) {
    VUQ_ASSIGN_OR_RETURN(std::string var, c.ident("a variable", kReserved));
    c.next();
    VUQ_ASSIGN_OR_RETURN(std::string label, c.ident("a label", kAnyWord));
    return GCond{gcond::HasLabel{std::move(var), std::move(label)}};
  }
  return parse_predicate(c);
}

// One level of a flat AND or OR chain over the conditions that `tighter` reads.
template <typename Chain, typename Tighter>
Result<GCond> parse_chain(Cursor& c, size_t depth, std::string_view keyword, Tighter tighter) {
  // Depth is passed on unchanged: a long chain widens the tree without deepening it, so a AND b
  // AND c is one And of three.
  VUQ_ASSIGN_OR_RETURN(GCond first, tighter(c, depth));
  // A lone condition is returned bare, so chains have at least two members.
  if (!c.is_kw(keyword)) return first;
  Chain chain;
  chain.conds.push_back(std::move(first));
  while (c.eat_kw(keyword)) {
    VUQ_ASSIGN_OR_RETURN(GCond next, tighter(c, depth));
    chain.conds.push_back(std::move(next));
  }
  return GCond{std::move(chain)};
}

Result<GCond> parse_and(Cursor& c, size_t depth) {
  return parse_chain<gcond::And>(c, depth, "AND", parse_not);
}

// OR is the loosest level: a OR b AND c gives an Or of a and the And of b and c.
Result<GCond> parse_or(Cursor& c, size_t depth) {
  return parse_chain<gcond::Or>(c, depth, "OR", parse_and);
}

constexpr std::pair<std::string_view, AggFunc> kAggregates[] = {
    {"count", AggFunc::Count}, {"sum", AggFunc::Sum}, {"avg", AggFunc::Avg},
    {"min", AggFunc::Min},     {"max", AggFunc::Max}, {"collect", AggFunc::Collect}};

// An aggregate call at the top of a RETURN item, or nothing when the item is no such call.
Result<std::optional<rexpr::Aggregate>> parse_aggregate(Cursor& c) {
  const tok::Ident* word = bare_word(c);
  // Nothing is consumed until a name matches, so on an empty result parse_return_item can start
  // parse_expr at the same token.
  if (!word || !is_sym_at(c, 1, "(")) return std::optional<rexpr::Aggregate>();
  const std::string name = ascii_lower(word->text);
  for (const auto& [agg_name, func] : kAggregates) {
    if (name != agg_name) continue;
    c.next();
    c.next();
    rexpr::Aggregate agg{func, std::nullopt};
    // count(*) leaves arg empty; for the other functions the star isn't accepted and goes to
    // parse_expr.
    if (func != AggFunc::Count || !c.eat_sym("*")) {
      VUQ_ASSIGN_OR_RETURN(agg.arg, parse_expr(c));
    }
    VUQ_TRY(c.expect_sym(")"));
    return std::optional<rexpr::Aggregate>(std::move(agg));
  }
  return std::optional<rexpr::Aggregate>();
}

Result<ReturnItem> parse_return_item(Cursor& c) {
  const size_t start = c.pos;
  ReturnItem item;
  VUQ_ASSIGN_OR_RETURN(std::optional<rexpr::Aggregate> agg, parse_aggregate(c));
  if (agg) {
    item.expr = std::move(*agg);
  } else {
    VUQ_ASSIGN_OR_RETURN(GExpr expr, parse_expr(c));
    item.expr = rexpr::Plain{std::move(expr)};
  }
  if (c.eat_kw("AS")) {
    VUQ_ASSIGN_OR_RETURN(item.name, c.ident("an alias", kAnyWord));
  } else {
    item.name = source_text(c, start);
  }
  return item;
}

Result<std::pair<OrderKey, SortOrder>> parse_order_key(Cursor& c,
                                                       const std::vector<ReturnItem>& items) {
  const size_t start = c.pos;
  VUQ_ASSIGN_OR_RETURN(GExpr expr, parse_expr(c));
  // Compared with the item names as plain text, so n.age finds the column n.age but n . age,
  // blanks kept, stays a Computed key. Of two items with the same name the first wins. After
  // RETURN * there are no items and each key is Computed.
  const std::string text = source_text(c, start);
  OrderKey key = order::Computed{std::move(expr)};
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].name == text) {
      key = order::Column{i};
      break;
    }
  }
  SortOrder sort_order = SortOrder::Asc;
  if (c.eat_kw("DESC")) {
    sort_order = SortOrder::Desc;
  } else {
    c.eat_kw("ASC");
  }
  return std::pair{std::move(key), sort_order};
}

}  // namespace

Result<MatchQuery> parse(std::string_view text) {
  VUQ_ASSIGN_OR_RETURN(Cursor c, Cursor::over(text, true));
  if (!c.eat_kw("MATCH")) return c.err(kExpectedMatch);

  MatchQuery q;
  VUQ_ASSIGN_OR_RETURN(NodePattern first, parse_node(c));
  q.nodes.push_back(std::move(first));
  // Each round adds one relationship and one node, so nodes is one longer than rels, and
  // relationship i joins nodes i and i + 1.
  while (c.is_sym("-") || c.is_sym("<-")) {
    VUQ_ASSIGN_OR_RETURN(RelPattern rel, parse_rel(c));
    q.rels.push_back(std::move(rel));
    VUQ_ASSIGN_OR_RETURN(NodePattern node, parse_node(c));
    q.nodes.push_back(std::move(node));
  }
  // Caught here, or the comma would give a mere complaint about a missing RETURN.
  if (c.is_sym(",")) {
    return c.err("only a single path pattern is supported (no comma-separated patterns)");
  }

  if (c.eat_kw("WHERE")) {
    VUQ_ASSIGN_OR_RETURN(q.where_cond, parse_or(c, 0));
  }
  VUQ_TRY(c.expect_kw("RETURN"));
  q.distinct = c.eat_kw("DISTINCT");
  // RETURN * leaves items empty; otherwise the loop adds at least one, so empty items stand for
  // the star.
  if (!c.eat_sym("*")) {
    do {
      VUQ_ASSIGN_OR_RETURN(ReturnItem item, parse_return_item(c));
      q.items.push_back(std::move(item));
    } while (c.eat_sym(","));
  }
  if (c.eat_kw("ORDER")) {
    VUQ_TRY(c.expect_kw("BY"));
    do {
      VUQ_ASSIGN_OR_RETURN(auto key, parse_order_key(c, q.items));
      q.order_by.push_back(std::move(key));
    } while (c.eat_sym(","));
  }
  // SKIP (or OFFSET) and LIMIT, each at most once, in either order.
  for (;;) {
    // LIMIT 5 SKIP 2 takes LIMIT in the first round and SKIP in the second, where the set limit
    // ends the loop. A repeated SKIP or LIMIT isn't eaten and is left for finish to reject.
    if (!q.skip && (c.eat_kw("SKIP") || c.eat_kw("OFFSET"))) {
      VUQ_ASSIGN_OR_RETURN(q.skip, c.operand());
    }
    if (q.limit || !c.eat_kw("LIMIT")) break;
    VUQ_ASSIGN_OR_RETURN(q.limit, c.operand());
  }
  VUQ_TRY(c.finish());
  VUQ_TRY(validate(q));
  return q;
}

}  // namespace vuqra::lang::graph
