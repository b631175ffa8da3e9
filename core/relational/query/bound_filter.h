// BoundFilter: a query's filter conjuncts with every column name resolved once per query to where
// the query's RowReader keeps that column, so testing a row read in place looks nothing up by
// name. It decides exactly as Query::matches does on the reader's row.
// Thread-safety: one per query and thread; it borrows the filter and the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/rows/expr.h"
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/schema.h"

namespace vuqra {

class BoundFilter {
 public:
  // `reader` must have been asked for every column `filter` names.
  BoundFilter(const TableSchema& schema, std::span<const Expr> filter, const RowReader& reader);

  // A conjunct comparing a declared column (the reader's slot, no path) with an Int constant.
  struct IntLeaf {
    size_t slot = 0;
    CmpOp op = CmpOp::Eq;
    int64_t constant = 0;
  };
  // The conjuncts, when every one is such a comparison: on a row whose columns they name all
  // hold Ints, the filter is exactly these compares (int_meets); else empty.
  std::vector<IntLeaf> int_leaves() const;
  // How such a conjunct decides on an Int value.
  static bool int_meets(int64_t value, int64_t constant, CmpOp op) {
    return meets_as(value, constant, op);
  }

  // Whether the row `reader` last loaded satisfies every conjunct, tried in order.
  bool matches_loaded() const {
    for (const Node& n : conjuncts_) {
      if (!(n.shape == Shape::Leaf ? eval_leaf(n) : eval(n))) return false;
    }
    return true;
  }

 private:
  static constexpr int32_t kPrimaryKey = -1;
  static constexpr int32_t kNoColumn = -2;
  enum class Shape : uint8_t { Leaf, And, Or, Not };
  struct Node {
    const Expr* expr = nullptr;
    Shape shape = Shape::Leaf;           // of `expr`, kept here so a row's test stays on the node
    CmpOp op = CmpOp::Eq;                // with int_constant only
    int32_t slot = kNoColumn;            // leaves: the reader slot, kPrimaryKey or kNoColumn
    std::vector<std::string_view> path;  // leaves: the segments after the column; empty for none
    std::vector<Node> children;          // And, Or (all) and Not (one)
    // A comparison with an Int constant on the column itself: an Int value is compared here,
    // as compare_values would, without dispatching on both kinds.
    std::optional<int64_t> int_constant;
    // The same for a Float constant: an Int or Float value is compared as doubles (IEEE, so a
    // NaN meets no operator), as compare_values does across the two numeric kinds.
    std::optional<double> float_constant;
    // The same for a Str constant (borrowed from the filter): a Str value is compared by its
    // bytes, as compare_values compares two texts.
    const std::string* str_constant = nullptr;
  };
  void add_conjuncts(const TableSchema& schema, std::span<const Expr> filter);
  Node bind(const TableSchema& schema, const Expr& expr) const;
  bool eval(const Node& node) const;
  // A leaf's test, inline for the conjuncts tested on every row.
  bool eval_leaf(const Node& node) const {
    const PropValue* v = nullptr;
    if (node.slot == kPrimaryKey) {
      v = &reader_->row().pk;
    } else if (node.slot >= 0) {
      v = reader_->value(static_cast<size_t>(node.slot));
    }
    if (v != nullptr) {
      if (node.int_constant) {
        if (const int64_t* i = v->as_int()) return int_meets(*i, *node.int_constant, node.op);
      } else if (node.float_constant) {
        if (const double* f = v->as_float()) return float_meets(*f, *node.float_constant, node.op);
        if (const int64_t* i = v->as_int()) {
          return float_meets(static_cast<double>(*i), *node.float_constant, node.op);
        }
      } else if (node.str_constant != nullptr) {
        if (const std::string* s = v->as_str()) {
          return meets_as(std::string_view(*s), std::string_view(*node.str_constant), node.op);
        }
      }
      if (!node.path.empty()) v = v->get_path(std::span<const std::string_view>(node.path));
    }
    return node.expr->test(v);
  }
  // Inline: they run for every row a scan tests.
  static bool float_meets(double value, double constant, CmpOp op) {
    // Unordered (a NaN) is not "not equal" here, as with compare_values.
    if (op == CmpOp::Ne) return value < constant || value > constant;
    return meets_as(value, constant, op);
  }
  template <typename T>
  static bool meets_as(T value, T constant, CmpOp op) {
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

  const RowReader* reader_;
  std::vector<Node> conjuncts_;
};

}  // namespace vuqra
