/*
 * Decides whether a row passes a filter tree, and finds the values that column names and dotted
 * paths reach. eval recurses through And, Or and Not; at a leaf it fetches the value with resolve
 * and passes it to test, which needs neither schema nor row. Outside the null tests, a missing or
 * Null value makes a leaf false, as does one that has no order against the operand. The depth
 * measure and the destructor limit their own recursion, so they can run on a tree whose depth is
 * not yet known.
 */
#include "core/relational/rows/expr.h"

#include <fmt/format.h>

#include <algorithm>

namespace vuqra {
namespace {

// Whether an ordering that compare_values gave meets the operator.
bool meets(std::strong_ordering o, CmpOp op) {
  switch (op) {
    case CmpOp::Eq:
      return o == 0;
    case CmpOp::Ne:
      return o != 0;
    case CmpOp::Lt:
      return o < 0;
    case CmpOp::Le:
      return o <= 0;
    case CmpOp::Gt:
      return o > 0;
    case CmpOp::Ge:
      return o >= 0;
  }
  return false;
}

// A column absent from the row and one stored as Null count the same here; the null tests and
// comparisons rely on that.
bool present(const PropValue* v) { return v != nullptr && !v->is_null(); }

bool equal_by_compare(const PropValue& a, const PropValue& b) {
  // No ordering at all, as between a Str and an Int, counts as not equal.
  auto o = compare_values(a, b);
  return o.has_value() && *o == 0;
}

bool eval_cmp(const Expr::Cmp& e, const PropValue* v) {
  // With a Null operand, Eq and Ne turn into "is null" and "is not null", and the ordering
  // operators match nothing.
  if (e.value.is_null()) {
    switch (e.op) {
      case CmpOp::Eq:
        return !present(v);
      case CmpOp::Ne:
        return present(v);
      default:
        return false;
    }
  }
  // This makes Ne differ from a negated Eq: on a missing column, Ne 5 is false while Not(Eq 5) is
  // true.
  if (!present(v)) return false;
  auto o = compare_values(*v, e.value);
  return o.has_value() && meets(*o, e.op);
}

// The kind of the stored value picks the meaning: a substring of a Str, an equal element of a
// List, a key of a Map. A Null value is none of these and falls through to false.
bool eval_contains(const Expr::Contains& e, const PropValue* v) {
  if (v == nullptr) return false;
  if (const std::string* s = v->as_str()) {
    const std::string* needle = e.value.as_str();
    return needle != nullptr && s->find(*needle) != std::string::npos;
  }
  if (const PropValue::List* list = v->as_list()) {
    return std::any_of(list->begin(), list->end(),
                       [&](const PropValue& item) { return equal_by_compare(item, e.value); });
  }
  if (const PropValue::Map* map = v->as_map()) {
    const std::string* key = e.value.as_str();
    return key != nullptr && map->find(*key) != map->end();
  }
  return false;
}

bool is_compound(const Expr& e) {
  return std::holds_alternative<Expr::And>(e.node()) ||
         std::holds_alternative<Expr::Or>(e.node()) || std::holds_alternative<Expr::Not>(e.node());
}

}  // namespace

Expr::Not::Not(Expr inner_expr) : inner(std::make_unique<Expr>(std::move(inner_expr))) {}

Expr::Not::Not(const Not& other) : inner(std::make_unique<Expr>(*other.inner)) {}

Expr::Not& Expr::Not::operator=(const Not& other) {
  // The copy is finished before the old inner is released, so assigning from a Not that sits
  // inside this one's own tree still reads live nodes.
  if (this != &other) inner = std::make_unique<Expr>(*other.inner);
  return *this;
}

Expr::~Expr() {
  // Moves every grandchild onto a heap stack before its parent goes, so each node is released
  // with no compound children left and the destructor never recurses more than one level.
  std::vector<Expr> pending;
  auto take_children = [&pending](Expr& e) {
    if (auto* a = std::get_if<And>(&e.node_)) {
      for (Expr& c : a->children) pending.push_back(std::move(c));
      a->children.clear();
    } else if (auto* o = std::get_if<Or>(&e.node_)) {
      for (Expr& c : o->children) pending.push_back(std::move(c));
      o->children.clear();
    } else if (auto* n = std::get_if<Not>(&e.node_)) {
      // inner is null in a Not that was moved from, and such shells are destroyed here too.
      if (n->inner != nullptr) pending.push_back(std::move(*n->inner));
      n->inner.reset();
    }
  };
  // A node whose children are all leaves is released by the ordinary member destructors, one level
  // down, without filling the stack. This is also what ends the recursion: nodes emptied by
  // take_children come out as not deep.
  bool deep = false;
  if (const auto* a = std::get_if<And>(&node_)) {
    deep = std::any_of(a->children.begin(), a->children.end(), is_compound);
  } else if (const auto* o = std::get_if<Or>(&node_)) {
    deep = std::any_of(o->children.begin(), o->children.end(), is_compound);
  } else if (const auto* n = std::get_if<Not>(&node_)) {
    deep = n->inner != nullptr && is_compound(*n->inner);
  }
  if (!deep) return;
  take_children(*this);
  while (!pending.empty()) {
    // e dies at the end of this pass, after take_children has moved its children to the stack, so
    // its own destructor returns at the check above.
    Expr e = std::move(pending.back());
    pending.pop_back();
    take_children(e);
  }
}

bool Expr::eval(const TableSchema& schema, const Row& row) const {
  if (const auto* a = std::get_if<And>(&node_)) {
    // Stops at the first child that is false. With no children the result is true; for Or below it
    // is false.
    return std::all_of(a->children.begin(), a->children.end(),
                       [&](const Expr& c) { return c.eval(schema, row); });
  }
  if (const auto* o = std::get_if<Or>(&node_)) {
    return std::any_of(o->children.begin(), o->children.end(),
                       [&](const Expr& c) { return c.eval(schema, row); });
  }
  if (const auto* n = std::get_if<Not>(&node_)) return !n->inner->eval(schema, row);
  return std::visit(
      [&](const auto& e) -> bool {
        using T = std::decay_t<decltype(e)>;
        // Handled above, so this branch is not reached at run time. It is here because visit
        // compiles the lambda for each variant, and these three have no column.
        if constexpr (std::is_same_v<T, And> || std::is_same_v<T, Or> || std::is_same_v<T, Not>) {
          return false;
        } else {
          return test(resolve(schema, row, e.column));
        }
      },
      node_);
}

bool Expr::test(const PropValue* v) const {
  return std::visit(
      [&](const auto& e) -> bool {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Cmp>) {
          return eval_cmp(e, v);
        } else if constexpr (std::is_same_v<T, In>) {
          // A Null value is in no list, not even in one that holds Null.
          if (!present(v)) return false;
          return std::any_of(e.values.begin(), e.values.end(),
                             [&](const PropValue& item) { return equal_by_compare(*v, item); });
        } else if constexpr (std::is_same_v<T, IsNull>) {
          return !present(v);
        } else if constexpr (std::is_same_v<T, IsNotNull>) {
          return present(v);
        } else if constexpr (std::is_same_v<T, StartsWith>) {
          const std::string* s = v != nullptr ? v->as_str() : nullptr;
          return s != nullptr && std::string_view(*s).starts_with(e.prefix);
        } else if constexpr (std::is_same_v<T, Contains>) {
          return eval_contains(e, v);
        } else if constexpr (std::is_same_v<T, Like>) {
          const std::string* s = v != nullptr ? v->as_str() : nullptr;
          return s != nullptr && like_matches(*s, e.pattern, e.case_insensitive);
        } else {
          return false;
        }
      },
      node_);
}

void Expr::columns(std::vector<std::string_view>& out) const {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, And> || std::is_same_v<T, Or>) {
          for (const Expr& c : e.children) c.columns(out);
        } else if constexpr (std::is_same_v<T, Not>) {
          e.inner->columns(out);
        } else {
          out.push_back(e.column);
        }
      },
      node_);
}

namespace {

// Depth of `e` when it is at most `budget`, otherwise some value above `budget`; recursion stops
// once the budget is spent.
size_t depth_within(const Expr& e, size_t budget) {
  // A node costs one level, so 1 is already above a budget of 0.
  if (budget == 0) return 1;
  size_t deepest = 0;
  auto visit_child = [&](const Expr& c) {
    deepest = std::max(deepest, depth_within(c, budget - 1));
    // Once one child uses up the budget, this node's own level puts the result above it, so the
    // siblings need no visit. With budget 2, a chain of three returns 1, then 2, then 3.
    return deepest < budget;
  };
  if (const auto* a = std::get_if<Expr::And>(&e.node())) {
    for (const Expr& c : a->children)
      if (!visit_child(c)) break;
  } else if (const auto* o = std::get_if<Expr::Or>(&e.node())) {
    for (const Expr& c : o->children)
      if (!visit_child(c)) break;
  } else if (const auto* n = std::get_if<Expr::Not>(&e.node())) {
    visit_child(*n->inner);
  }
  return deepest + 1;
}

}  // namespace

size_t expr_depth(const Expr& expr) {
  // The extra level tells "at the limit" from "too deep": a tree exactly at the limit gives its
  // true depth, and anything deeper is cut to the limit plus one.
  return std::min(depth_within(expr, kMaxExprDepth + 1), kMaxExprDepth + 1);
}

Status check_expr_depth(const Expr& expr) {
  if (expr_depth(expr) > kMaxExprDepth) {
    return VuqError::invalid_query(
        fmt::format("filter nests deeper than {} levels", kMaxExprDepth));
  }
  return ok_status();
}

const PropValue* resolve(const TableSchema& schema, const Row& row, std::string_view name) {
  const std::string& pk = schema.def().primary_key;
  // The whole name is tried before it is split, so a declared column with a dot in its own name is
  // not taken for a path.
  if (schema.column(name) != nullptr) {
    // The key is held in row.pk, apart from the values.
    if (name == pk) return &row.pk;
    auto it = row.values.find(name);
    return it == row.values.end() ? nullptr : &it->second;
  }
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string_view head = name.substr(0, dot);
  std::string_view rest = name.substr(dot + 1);
  const PropValue* start = nullptr;
  if (head == pk) {
    start = &row.pk;
  } else {
    auto it = row.values.find(head);
    // The head need not be declared: "x.y" can reach a value through an entry "x" for which plain
    // "x" gives nullptr.
    if (it == row.values.end()) return nullptr;
    start = &it->second;
  }
  std::vector<std::string_view> segments;
  for (;;) {
    size_t next = rest.find('.');
    // Empty segments are kept: "meta.a." yields "a" and "", and the last one names a map entry
    // with an empty key.
    segments.push_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return start->get_path(std::span<const std::string_view>(segments));
}

// The result is a view into `name`, not into the schema, so it lives as long as the caller's text.
// "meta.tags.0" gives "meta" when that column is declared.
std::optional<std::string_view> root_column(const TableSchema& schema, std::string_view name) {
  if (schema.column(name) != nullptr) return name;
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view head = name.substr(0, dot);
  if (schema.column(head) != nullptr) return head;
  return std::nullopt;
}

}  // namespace vuqra
