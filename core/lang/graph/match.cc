/*
 * Answers questions about a query and its values that do not depend on the storage transaction
 * type, so they sit outside the Exec template. Some look only at the query's shape: which
 * equalities must hold for every match, and whether records will be read. Others compare values
 * already in hand: a stored property map with a bound one, or a number with the range of node ids.
 */
#include "core/lang/graph/match.h"

#include <algorithm>
#include <compare>
#include <type_traits>
#include <variant>

namespace vuqra::lang::graph {

bool props_match(const PropValue::Map& stored, const BoundProps& wanted) {
  for (const auto& [name, value] : wanted) {
    const auto it = stored.find(name);
    if (it == stored.end()) return false;
    // An empty order means the two values cannot be ordered, which counts as a mismatch just as an
    // unequal one does. A name written twice is tested twice, so both values must equal the stored
    // one.
    const std::optional<std::strong_ordering> order = compare_values(it->second, value);
    if (!order || *order != std::strong_ordering::equal) return false;
  }
  return true;
}

namespace {

// The operand side of a qualifying equality: a value operand against a property path or id().
const gexpr::Value* operand_against_target(const GExpr& maybe_value, const GExpr& other) {
  const auto* value = std::get_if<gexpr::Value>(&maybe_value);
  if (value == nullptr) return nullptr;
  if (!std::holds_alternative<gexpr::Prop>(other) && !std::holds_alternative<gexpr::Id>(other)) {
    return nullptr;
  }
  return value;
}

}  // namespace

Result<std::vector<std::pair<GExpr, PropValue>>> top_level_equalities(
    const std::optional<GCond>& where_cond, const Params& params) {
  std::vector<std::pair<GExpr, PropValue>> out;
  if (!where_cond) return out;
  // An explicit stack takes the place of recursion. For a AND b it pushes a, then b, and pops b
  // first, which yields the last-written-first order.
  std::vector<const GCond*> pending{&*where_cond};
  while (!pending.empty()) {
    const GCond* cond = pending.back();
    pending.pop_back();
    if (const auto* conj = std::get_if<gcond::And>(&cond->v)) {
      for (const GCond& inner : conj->conds) pending.push_back(&inner);
      continue;
    }
    const auto* cmp = std::get_if<gcond::Cmp>(&cond->v);
    // Or and Not are dropped here without being opened, because an equality beneath them need not
    // hold for a match and so cannot narrow where matching starts.
    if (cmp == nullptr || cmp->op != CmpOp::Eq) continue;
    const GExpr* target = &cmp->left;
    // The value may stand on either side. For 5 = n.age the right side is no value, so this call
    // gives null and the swapped one below finds 5, with n.age as target.
    const gexpr::Value* operand = operand_against_target(cmp->right, cmp->left);
    if (operand == nullptr) {
      operand = operand_against_target(cmp->left, cmp->right);
      target = &cmp->right;
    }
    if (operand == nullptr) continue;
    // A failed binding ends the whole call, and the equalities gathered so far are lost with it.
    VUQ_ASSIGN_OR_RETURN(PropValue value, operand->operand.bind(params));
    out.emplace_back(*target, std::move(value));
  }
  return out;
}

namespace {

// Ids and plain values give false, since neither needs the node's stored record.
bool reads_record(const GExpr& expr) {
  return std::holds_alternative<gexpr::Var>(expr) || std::holds_alternative<gexpr::Prop>(expr) ||
         std::holds_alternative<gexpr::Label>(expr);
}

bool reads_record(const GCond& cond) {
  return std::visit(
      [](const auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, gcond::Cmp> || std::is_same_v<C, gcond::In> ||
                      std::is_same_v<C, gcond::Contains> || std::is_same_v<C, gcond::StartsWith> ||
                      std::is_same_v<C, gcond::EndsWith>) {
          return reads_record(c.left) || reads_record(c.right);
        } else if constexpr (std::is_same_v<C, gcond::Like>) {
          return reads_record(c.left) || reads_record(c.pattern);
        } else if constexpr (std::is_same_v<C, gcond::IsNull>) {
          return reads_record(c.expr);
        } else if constexpr (std::is_same_v<C, gcond::HasLabel>) {
          return true;
        } else if constexpr (std::is_same_v<C, gcond::Not>) {
          return reads_record(*c.inner);
        } else {
          // Every kind not named above lands here and must have conds; a new kind without them
          // fails to compile until it gets its own branch.
          return std::any_of(c.conds.begin(), c.conds.end(),
                             [](const GCond& inner) { return reads_record(inner); });
        }
      },
      cond.v);
}

}  // namespace

// For a pattern without a label, Exec uses this answer to choose between decoding whole records
// into its cache during the scan and collecting ids with at most their labels.
bool reads_node_records(const MatchQuery& query) {
  for (const NodePattern& node : query.nodes) {
    if (!node.props.empty()) return true;
  }
  if (query.where_cond && reads_record(*query.where_cond)) return true;
  if (query.items.empty()) return true;  // RETURN * returns every variable
  for (const ReturnItem& item : query.items) {
    if (const auto* plain = std::get_if<rexpr::Plain>(&item.expr)) {
      if (reads_record(plain->expr)) return true;
    } else if (const auto& arg = std::get<rexpr::Aggregate>(item.expr).arg) {
      // Reached only when the aggregate has an argument; one without adds no record read.
      if (reads_record(*arg)) return true;
    }
  }
  for (const auto& [key, order] : query.order_by) {
    if (const auto* computed = std::get_if<order::Computed>(&key)) {
      if (reads_record(computed->expr)) return true;
    }
  }
  return false;
}

std::optional<NodeId> node_id_of(const PropValue& value) {
  if (const int64_t* i = value.as_int()) {
    if (*i < 0) return std::nullopt;
    return NodeId{static_cast<uint64_t>(*i)};
  }
  // The range is tested before the cast, which is undefined for a double that does not fit. 7.0
  // gives id 7 and 7.5 gives none; NaN fails the first test because it is written as a negated
  // comparison.
  if (const double* f = value.as_float()) {
    // Only integral values inside the range of a non-negative Int: 2^63 is the first one out.
    if (!(*f >= 0.0) || *f >= 9223372036854775808.0 || std::trunc(*f) != *f) return std::nullopt;
    return NodeId{static_cast<uint64_t>(*f)};
  }
  return std::nullopt;
}

}  // namespace vuqra::lang::graph
