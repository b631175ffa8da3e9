/*
 * Turns a filter into a list of nodes whose column names are already resolved to reader slots, so
 * that testing a row needs no lookup by name. The constructor flattens top-level Ands into
 * conjuncts, and bind builds one node tree for each. At test time eval walks the nested shapes and
 * hands each leaf to eval_leaf. Nodes point into the filter's expressions and texts and read
 * through the reader, so both must outlive this object.
 */
#include "core/relational/query/bound_filter.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace vuqra {

BoundFilter::BoundFilter(const TableSchema& schema, std::span<const Expr> filter,
                         const RowReader& reader)
    : reader_(&reader) {
  conjuncts_.reserve(filter.size());
  add_conjuncts(schema, filter);
}

std::vector<BoundFilter::IntLeaf> BoundFilter::int_leaves() const {
  std::vector<IntLeaf> leaves;
  for (const Node& n : conjuncts_) {
    // One unfit conjunct gives up the whole list, since a partial one would accept too many rows.
    // The primary key is unfit too, as its slot is negative. An empty filter also returns an empty
    // list.
    if (n.shape != Shape::Leaf || n.slot < 0 || !n.path.empty() || !n.int_constant) return {};
    leaves.push_back(IntLeaf{
        .slot = static_cast<size_t>(n.slot), .op = n.op, .constant = *n.int_constant});
  }
  return leaves;
}

void BoundFilter::add_conjuncts(const TableSchema& schema, std::span<const Expr> filter) {
  // The children of an And are conjuncts of their own: each row then tests them in the same
  // order, without a step through the And.
  for (const Expr& e : filter) {
    if (const auto* a = std::get_if<Expr::And>(&e.node())) {
      add_conjuncts(schema, a->children);
    } else {
      conjuncts_.push_back(bind(schema, e));
    }
  }
}

// Builds the node for one expression, recursing through And, Or and Not. An And arrives here only
// from beneath an Or or a Not, because add_conjuncts splits the outer ones.
BoundFilter::Node BoundFilter::bind(const TableSchema& schema, const Expr& expr) const {
  Node node;
  node.expr = &expr;
  if (const auto* a = std::get_if<Expr::And>(&expr.node())) {
    node.shape = Shape::And;
    for (const Expr& c : a->children) node.children.push_back(bind(schema, c));
    return node;
  }
  if (const auto* o = std::get_if<Expr::Or>(&expr.node())) {
    node.shape = Shape::Or;
    for (const Expr& c : o->children) node.children.push_back(bind(schema, c));
    return node;
  }
  if (const auto* n = std::get_if<Expr::Not>(&expr.node())) {
    node.shape = Shape::Not;
    node.children.push_back(bind(schema, *n->inner));
    return node;
  }
  const std::string_view name = std::visit(
      [](const auto& e) -> std::string_view {
        using T = std::decay_t<decltype(e)>;
        // These kinds have returned above; the branch is here because the visitor must compile for
        // every alternative, and they have no column.
        if constexpr (std::is_same_v<T, Expr::And> || std::is_same_v<T, Expr::Or> ||
                      std::is_same_v<T, Expr::Not>) {
          return {};
        } else {
          return e.column;
        }
      },
      expr.node());
  // As resolve reads a name: a declared column itself, else a declared column and a path.
  std::optional<std::string_view> root = root_column(schema, name);
  // The slot stays kNoColumn, so eval_leaf tests the expression against a null pointer.
  if (!root) return node;
  if (root->size() < name.size()) {
    // Skips the dot after the column and splits the rest: for column `a` and name `a.b.c` the path
    // becomes `b`, `c`. The segments are views into the expression's own name.
    std::string_view rest = name.substr(root->size() + 1);
    for (;;) {
      size_t dot = rest.find('.');
      node.path.push_back(rest.substr(0, dot));
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  // Constants are kept only for a bare column, because eval_leaf compares them with the column's
  // value before it follows any path. A comparison on a path goes through Expr::test instead.
  if (const auto* cmp = std::get_if<Expr::Cmp>(&expr.node()); cmp != nullptr && node.path.empty()) {
    if (const int64_t* constant = cmp->value.as_int()) {
      node.int_constant = *constant;
      node.op = cmp->op;
    } else if (const double* real = cmp->value.as_float()) {
      node.float_constant = *real;
      node.op = cmp->op;
    } else if (const std::string* text = cmp->value.as_str()) {
      node.str_constant = text;
      node.op = cmp->op;
    }
  }
  if (*root == schema.def().primary_key) {
    node.slot = kPrimaryKey;
  } else if (std::optional<size_t> slot = reader_->slot(*root)) {
    node.slot = static_cast<int32_t>(*slot);
  }
  return node;
}

// Stops at the first child that decides. An And without children is true and an Or without
// children is false.
bool BoundFilter::eval(const Node& node) const {
  switch (node.shape) {
    case Shape::And:
      return std::all_of(node.children.begin(), node.children.end(),
                         [&](const Node& c) { return eval(c); });
    case Shape::Or:
      return std::any_of(node.children.begin(), node.children.end(),
                         [&](const Node& c) { return eval(c); });
    case Shape::Not:
      return !eval(node.children.front());
    case Shape::Leaf:
      break;
  }
  return eval_leaf(node);
}

}  // namespace vuqra
