/*
 * Turns a flat list of filter nodes into one expression tree. Children must stand before their
 * parents and the last node is the root, so build_expr needs a single pass: it moves each child's
 * finished expression out of its slot and hands the children to a NodeBuilder, which checks the
 * node's column and values and makes the expression. Strings and values are moved out of the
 * nodes, so a node can be built only once. The first failed check ends the build with an
 * InvalidArgument error.
 */
#include "ffi/convert/build_expr.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "ffi/convert/table_records.h"
#include "ffi/convert/types.h"

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 at -O2 and above reports the PropValue variants moved out of the nodes as maybe
// uninitialized: a false positive of its analysis of nested std::variant moves (every path sets
// the value). Silenced for this file's builder only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace vuqra::ffi {
namespace {

// Returns the bare error, which converts to the FfiResult type of whichever function returns it.
FfiVuqError invalid(std::string message) {
  return FfiVuqError{FfiVuqError::InvalidArgument{std::move(message)}};
}

// The pieces of one node that its operator checks, in the order the checks run.
class NodeBuilder {
 public:
  // Holds a reference to `node` and empties it while building, so the node must outlive the
  // builder.
  NodeBuilder(size_t index, FfiExprNode& node) : index_(index), node_(node) {}

  FfiResult<std::string> column() {
    if (!node_.column) {
      return invalid(fmt::format("filter node {} ({}) needs a column", index_, op_name(node_.op)));
    }
    // The optional stays engaged after this move, so a second call would hand out a moved-from
    // name instead of an error; each branch of build calls column once.
    return std::move(*node_.column);
  }

  FfiResult<PropValue> one_value() {
    if (node_.values.size() != 1) {
      return invalid(
          fmt::format("filter node {} ({}) needs exactly one value", index_, op_name(node_.op)));
    }
    return ffi_value_to_core(std::move(node_.values.front()));
  }

  // The single string value, or nullopt when there is not exactly one value or it is no string.
  std::optional<std::string> one_string() {
    // Gives no error itself: the callers word their own, asking for a string value or a string
    // pattern.
    if (node_.values.size() != 1) return std::nullopt;
    auto* text = std::get_if<FfiPropValue::Str>(&node_.values.front().variant);
    if (text == nullptr) return std::nullopt;
    return std::move(text->value);
  }

  // Picks the branch by the variant held. Not is what remains at the end and has no test of its
  // own, so a new operator needs a branch above it or it would be built as Not.
  FfiResult<Expr> build(std::vector<Expr> children) {
    using Op = FfiExprOp;
    const Op::Variant& op = node_.op.variant;
    if (std::holds_alternative<Op::Eq>(op)) return cmp(CmpOp::Eq);
    if (std::holds_alternative<Op::Ne>(op)) return cmp(CmpOp::Ne);
    if (std::holds_alternative<Op::Lt>(op)) return cmp(CmpOp::Lt);
    if (std::holds_alternative<Op::Le>(op)) return cmp(CmpOp::Le);
    if (std::holds_alternative<Op::Gt>(op)) return cmp(CmpOp::Gt);
    if (std::holds_alternative<Op::Ge>(op)) return cmp(CmpOp::Ge);
    if (std::holds_alternative<Op::In>(op)) {
      VUQ_ASSIGN_OR_RETURN(std::string name, column());
      std::vector<PropValue> values;
      values.reserve(node_.values.size());
      // In accepts any number of values, including none, so there is no count check as in
      // one_value.
      for (FfiPropValue& v : node_.values) values.push_back(ffi_value_to_core(std::move(v)));
      return Expr::in(std::move(name), std::move(values));
    }
    if (std::holds_alternative<Op::IsNull>(op)) {
      VUQ_ASSIGN_OR_RETURN(std::string name, column());
      return Expr::is_null(std::move(name));
    }
    if (std::holds_alternative<Op::IsNotNull>(op)) {
      VUQ_ASSIGN_OR_RETURN(std::string name, column());
      return Expr::is_not_null(std::move(name));
    }
    if (std::holds_alternative<Op::StartsWith>(op)) {
      // The value is checked before the column here and for Like, so a node that lacks both is
      // reported for its value; comparisons and Contains report the column first.
      std::optional<std::string> prefix = one_string();
      if (!prefix) {
        return invalid(fmt::format("filter node {} (StartsWith) needs one string value", index_));
      }
      VUQ_ASSIGN_OR_RETURN(std::string name, column());
      return Expr::starts_with(std::move(name), std::move(*prefix));
    }
    if (std::holds_alternative<Op::Contains>(op)) {
      VUQ_ASSIGN_OR_RETURN(std::string name, column());
      VUQ_ASSIGN_OR_RETURN(PropValue value, one_value());
      return Expr::contains(std::move(name), std::move(value));
    }
    if (std::holds_alternative<Op::Like>(op) || std::holds_alternative<Op::ILike>(op)) {
      std::optional<std::string> pattern = one_string();
      if (!pattern) {
        return invalid(
            fmt::format("filter node {} ({}) needs one string pattern", index_, op_name(node_.op)));
      }
      VUQ_ASSIGN_OR_RETURN(std::string name, column());
      // Like and ILike differ only in this last argument, which is true for ILike.
      return Expr::like(std::move(name), std::move(*pattern),
                        std::holds_alternative<Op::ILike>(op));
    }
    if (std::holds_alternative<Op::And>(op)) return Expr::and_(std::move(children));
    if (std::holds_alternative<Op::Or>(op)) return Expr::or_(std::move(children));
    // Not
    if (children.size() != 1) {
      return invalid(fmt::format("filter node {} (Not) needs exactly one child", index_));
    }
    return Expr::not_(std::move(children.front()));
  }

 private:
  FfiResult<Expr> cmp(CmpOp cmp_op) {
    VUQ_ASSIGN_OR_RETURN(std::string name, column());
    VUQ_ASSIGN_OR_RETURN(PropValue value, one_value());
    return Expr::cmp(std::move(name), std::move(value), cmp_op);
  }

  size_t index_;
  FfiExprNode& node_;
};

// Must name every operator whose branch in NodeBuilder::build uses `children`, because build_expr
// clears the list for the others and counts them as depth 1.
bool takes_children(const FfiExprOp& op) {
  return std::holds_alternative<FfiExprOp::And>(op.variant) ||
         std::holds_alternative<FfiExprOp::Or>(op.variant) ||
         std::holds_alternative<FfiExprOp::Not>(op.variant);
}

}  // namespace

FfiResult<std::optional<Expr>> build_expr(std::vector<FfiExprNode> nodes) {
  // An empty list is a success without an expression. Returning here also guarantees that
  // slots.back() below has an element.
  if (nodes.empty()) return std::optional<Expr>();
  // slots[i] holds node i's expression until a later node takes it; depths[i] is its nesting,
  // tracked here so that the bound is enforced without walking the tree again.
  std::vector<std::optional<Expr>> slots(nodes.size());
  std::vector<size_t> depths(nodes.size(), 0);
  // For the nodes Eq, Eq, And{0, 1}, the two leaves fill slots 0 and 1 with depth 1; node 2 then
  // empties both slots and gets depth 2.
  for (size_t i = 0; i < nodes.size(); ++i) {
    FfiExprNode& node = nodes[i];
    std::vector<Expr> children;
    children.reserve(node.children.size());
    size_t deepest_child = 0;
    for (uint32_t c : node.children) {
      // Refuses the node itself, later nodes and indexes past the end in one test, so cycles
      // cannot arise and slots[c] below stays in range.
      if (c >= i) {
        return invalid(
            fmt::format("filter node {} refers to child {}, which is not an earlier node", i, c));
      }
      // Every earlier slot was filled in its turn, so an empty one has already been taken, by
      // another parent or by this one, as with And{0, 0}.
      if (!slots[c]) return invalid(fmt::format("filter node {} is used more than once", c));
      children.push_back(std::move(*slots[c]));
      // Moving the expression out leaves the optional engaged; without the reset, neither the
      // reuse check above nor the reachability check at the end would work.
      slots[c].reset();
      deepest_child = std::max(deepest_child, depths[c]);
    }
    // A leaf operator discards whatever children it listed: they count as used and go here.
    size_t depth = takes_children(node.op) ? deepest_child + 1 : 1;
    if (!takes_children(node.op)) children.clear();
    VUQ_ASSIGN_OR_RETURN(Expr expr, NodeBuilder(i, node).build(std::move(children)));
    // Checked for each node as it is built, so a long chain of Not nodes stops at the first one
    // past the bound. An operator's own error comes before this one.
    if (depth > kMaxExprDepth) {
      return invalid(fmt::format("filter nests deeper than {} levels", kMaxExprDepth));
    }
    slots[i] = std::move(expr);
    depths[i] = depth;
  }
  // The root's slot is always filled here: only a later node could have taken it, and there is
  // none.
  std::optional<Expr> root = std::move(slots.back());
  // The moved-from slot still counts as engaged, so it has to go before the loop or the root would
  // be reported as unreachable.
  slots.pop_back();
  // A slot still filled belongs to a node that no other node listed: two Eq nodes without an And
  // are refused, rather than the first being dropped silently.
  for (const std::optional<Expr>& slot : slots) {
    if (slot)
      return invalid("filter has nodes that are not reachable from the root (the last node)");
  }
  return root;
}

}  // namespace vuqra::ffi
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
