#include "core/relational/query/bound_filter.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace vuqra {

BoundFilter::BoundFilter(const TableSchema& schema, std::span<const Expr> filter,
                         const RowReader& reader)
    : reader_(&reader) {
  conjuncts_.reserve(filter.size());
  for (const Expr& e : filter) conjuncts_.push_back(bind(schema, e));
}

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
  if (!root) return node;
  if (root->size() < name.size()) {
    std::string_view rest = name.substr(root->size() + 1);
    for (;;) {
      size_t dot = rest.find('.');
      node.path.push_back(rest.substr(0, dot));
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  if (const auto* cmp = std::get_if<Expr::Cmp>(&expr.node()); cmp != nullptr && node.path.empty()) {
    if (const int64_t* constant = cmp->value.as_int()) {
      node.int_constant = *constant;
      node.op = cmp->op;
    } else if (const double* real = cmp->value.as_float()) {
      node.float_constant = *real;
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

bool BoundFilter::matches_loaded() const {
  return std::all_of(conjuncts_.begin(), conjuncts_.end(), [&](const Node& n) { return eval(n); });
}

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
  const PropValue* v = nullptr;
  if (node.slot == kPrimaryKey) {
    v = &reader_->row().pk;
  } else if (node.slot >= 0) {
    v = reader_->value(static_cast<size_t>(node.slot));
  }
  if (node.int_constant && v != nullptr) {
    if (const int64_t* i = v->as_int()) {
      return int_meets(*i, *node.int_constant, node.op);
    }
  }
  if (node.float_constant && v != nullptr) {
    if (const double* f = v->as_float()) return float_meets(*f, *node.float_constant, node.op);
    if (const int64_t* i = v->as_int()) {
      return float_meets(static_cast<double>(*i), *node.float_constant, node.op);
    }
  }
  if (v != nullptr && !node.path.empty()) {
    v = v->get_path(std::span<const std::string_view>(node.path));
  }
  return node.expr->test(v);
}

bool BoundFilter::int_meets(int64_t value, int64_t constant, CmpOp op) {
  switch (op) {
    case CmpOp::Eq:
      return value == constant;
    case CmpOp::Ne:
      return value != constant;
    case CmpOp::Lt:
      return value < constant;
    case CmpOp::Le:
      return value <= constant;
    case CmpOp::Gt:
      return value > constant;
    case CmpOp::Ge:
      return value >= constant;
  }
  return false;
}

bool BoundFilter::float_meets(double value, double constant, CmpOp op) {
  switch (op) {
    case CmpOp::Eq:
      return value == constant;
    case CmpOp::Ne:
      // Unordered (a NaN) is not "not equal" here, as with compare_values.
      return value < constant || value > constant;
    case CmpOp::Lt:
      return value < constant;
    case CmpOp::Le:
      return value <= constant;
    case CmpOp::Gt:
      return value > constant;
    case CmpOp::Ge:
      return value >= constant;
  }
  return false;
}

}  // namespace vuqra
