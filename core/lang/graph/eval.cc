/*
 * Turns expressions and conditions into values and truths for one match. eval and test dispatch on
 * a variant with std::visit: Evaluator has one overload per expression form, Tester one per
 * condition form. Tester gets its operands through eval, while And, Or and Not call test again, so
 * a nested condition is walked by recursion. Both structs hold just a reference to the context,
 * which supplies bindings, records and parameters and takes the work charges. Errors travel up
 * through Result and end the walk at once.
 */
#include "core/lang/graph/eval.h"

#include <compare>
#include <string>
#include <utility>

#include "core/lang/graph/limits.h"

namespace vuqra::lang::graph {

namespace {

// The cast keeps the bits, so an id above the int64 maximum comes out negative: 2^64 - 1 becomes
// -1.
PropValue id_value(uint64_t id) { return PropValue(static_cast<int64_t>(id)); }

// Looks `path` up in a record's properties: the first step by key, the rest by get_path.
PropValue lookup(const PropValue::Map& properties, std::span<const std::string> path) {
  // front() on an empty span is undefined, so this check has to come first.
  if (path.empty()) return PropValue();
  auto it = properties.find(path.front());
  if (it == properties.end()) return PropValue();
  // For a one-step path such as {"name"} the remaining span is empty and get_path answers with the
  // property itself; for {"tags", "1"} it steps on into the list.
  const PropValue* found = it->second.get_path(path.subspan(1));
  return found ? *found : PropValue();
}

struct Evaluator {
  EvalContext& ctx;

  Result<PropValue> operator()(const gexpr::Var& e) const {
    auto b = ctx.bound(e.name);
    if (!b) return PropValue();
    switch (b->kind) {
      case BoundVar::Kind::Node: {
        VUQ_ASSIGN_OR_RETURN(const NodeRecord* rec, ctx.node(b->node));
        return rec ? node_value(b->node, *rec) : PropValue();
      }
      case BoundVar::Kind::Edge: {
        VUQ_ASSIGN_OR_RETURN(const EdgeRecord* rec, ctx.edge(b->edge));
        return rec ? edge_value(b->edge, *rec) : PropValue();
      }
      case BoundVar::Kind::Edges: {
        PropValue::List list;
        list.reserve(b->edges.size());
        for (EdgeId id : b->edges) {
          VUQ_ASSIGN_OR_RETURN(const EdgeRecord* rec, ctx.edge(id));
          // An absent edge keeps its place as Null, so list positions still match the hops: edges
          // 10, 12, 11 with 12 absent give three elements.
          list.push_back(rec ? edge_value(id, *rec) : PropValue());
        }
        return PropValue(std::move(list));
      }
    }
    return PropValue();
  }

  Result<PropValue> operator()(const gexpr::Prop& e) const {
    auto b = ctx.bound(e.var);
    if (!b) return PropValue();
    // Goes through node_property rather than node(), so that a context overriding it can answer
    // without building the whole record. Edges have no such hook and read their record below.
    if (b->kind == BoundVar::Kind::Node) return ctx.node_property(b->node, e.path);
    if (b->kind == BoundVar::Kind::Edge) {
      VUQ_ASSIGN_OR_RETURN(const EdgeRecord* rec, ctx.edge(b->edge));
      return rec ? lookup(rec->properties, e.path) : PropValue();
    }
    return PropValue();
  }

  Result<PropValue> operator()(const gexpr::Id& e) const {
    auto b = ctx.bound(e.var);
    if (!b) return PropValue();
    // The id comes from the binding without a read, so a variable bound to an absent node still
    // yields its id, unlike the forms that need the record.
    if (b->kind == BoundVar::Kind::Node) return id_value(b->node.value);
    if (b->kind == BoundVar::Kind::Edge) return id_value(b->edge.value);
    return PropValue();
  }

  Result<PropValue> operator()(const gexpr::Label& e) const {
    auto b = ctx.bound(e.var);
    if (!b || b->kind != BoundVar::Kind::Node) return PropValue();
    VUQ_ASSIGN_OR_RETURN(const NodeRecord* rec, ctx.node(b->node));
    return rec ? PropValue(rec->label) : PropValue();
  }

  Result<PropValue> operator()(const gexpr::Type& e) const {
    auto b = ctx.bound(e.var);
    if (!b || b->kind != BoundVar::Kind::Edge) return PropValue();
    VUQ_ASSIGN_OR_RETURN(const EdgeRecord* rec, ctx.edge(b->edge));
    return rec ? PropValue(rec->edge_type) : PropValue();
  }

  // A literal or a named parameter is resolved here; a parameter with no value makes bind fail,
  // and that error is the result.
  Result<PropValue> operator()(const gexpr::Value& e) const { return e.operand.bind(ctx.params()); }
};

// Values that compare_values cannot order count as unequal. IN and CONTAINS both match elements
// through this, so 1 matches 1.0.
bool is_equal(const PropValue& a, const PropValue& b) {
  auto order = compare_values(a, b);
  return order && *order == 0;
}

bool compare(const PropValue& left, CmpOp op, const PropValue& right) {
  // Null is settled before compare_values: two Nulls are equal, Null differs from any other value,
  // and the ordering operators are false. Null >= Null is therefore false although Null = Null is
  // true.
  if (left.is_null() || right.is_null()) {
    if (op == CmpOp::Eq) return left.is_null() && right.is_null();
    if (op == CmpOp::Ne) return left.is_null() != right.is_null();
    return false;
  }
  auto order = compare_values(left, right);
  // Without an order every operator is false, Ne included. 5 <> 'five' is false, and so is 5 =
  // 'five', which means that NOT (a = b) cannot be rewritten as a <> b.
  if (!order) return false;
  switch (op) {
    case CmpOp::Eq:
      return *order == 0;
    case CmpOp::Ne:
      return *order != 0;
    case CmpOp::Lt:
      return *order < 0;
    case CmpOp::Le:
      return *order <= 0;
    case CmpOp::Gt:
      return *order > 0;
    case CmpOp::Ge:
      return *order >= 0;
  }
  return false;
}

// The kind of the left side picks the meaning: substring for text, element for a list, key for a
// map. Only the text search is handed `work`; the other branches leave it as it was.
bool contains(const PropValue& left, const PropValue& right, uint64_t& work) {
  if (const std::string* text = left.as_str()) {
    const std::string* part = right.as_str();
    return part && find_text(*text, *part, work);
  }
  if (const PropValue::List* list = left.as_list()) {
    for (const PropValue& e : *list) {
      if (is_equal(e, right)) return true;
    }
    return false;
  }
  if (const PropValue::Map* map = left.as_map()) {
    const std::string* key = right.as_str();
    return key && map->find(*key) != map->end();
  }
  return false;
}

// LIKE's work per byte decoded (with case folding) and per code point compared.
constexpr uint64_t kLikeByteWork = 16;
// Example: 'alice' LIKE 'al_ce' has 5 + 5 bytes, so it charges 16 * 10 = 160 plus 24 for each
// comparison counted.
constexpr uint64_t kLikeCompareWork = 24;

struct Tester {
  EvalContext& ctx;

  Result<PropValue> value(const GExpr& e) const { return eval(ctx, e); }

  // Both sides, left first; a left error stops before the right side is evaluated.
  Status sides(const GExpr& l, const GExpr& r, PropValue& left, PropValue& right) const {
    VUQ_ASSIGN_OR_RETURN(left, value(l));
    VUQ_ASSIGN_OR_RETURN(right, value(r));
    return ok_status();
  }

  Result<bool> operator()(const gcond::Cmp& c) const {
    PropValue left;
    PropValue right;
    VUQ_TRY(sides(c.left, c.right, left, right));
    return compare(left, c.op, right);
  }

  Result<bool> operator()(const gcond::In& c) const {
    PropValue left;
    PropValue right;
    VUQ_TRY(sides(c.left, c.right, left, right));
    const PropValue::List* list = right.as_list();
    // Checked before the left side is looked at, so Null IN 5 is an error too, negated or not.
    if (!list) return VuqError::invalid_query("IN needs a list on its right");
    bool found = false;
    if (!left.is_null()) {
      for (const PropValue& e : *list) {
        if (is_equal(left, e)) {
          found = true;
          break;
        }
      }
    }
    // Negation flips the search result. A Null on the left is not searched for, so found stays
    // false: Null IN [Null] is false and Null NOT IN [1, 2] is true.
    return found != c.negated;
  }

  Result<bool> operator()(const gcond::IsNull& c) const {
    VUQ_ASSIGN_OR_RETURN(PropValue v, value(c.expr));
    return v.is_null() != c.negated;
  }

  Result<bool> operator()(const gcond::Like& c) const {
    PropValue left;
    PropValue right;
    VUQ_TRY(sides(c.left, c.pattern, left, right));
    const std::string* text = left.as_str();
    const std::string* pattern = right.as_str();
    // Returns before negation is applied, so a side that is not text makes both LIKE and NOT LIKE
    // false.
    if (!text || !pattern) return false;
    uint64_t compared = 0;
    const bool matches = like_matches(*text, *pattern, c.case_insensitive, &compared);
    // Both sides are decoded to code points, then compared, some many times over.
    VUQ_TRY(ctx.charge(kLikeByteWork * (text->size() + pattern->size()) +
                       kLikeCompareWork * compared));
    return matches != c.negated;
  }

  Result<bool> operator()(const gcond::Contains& c) const {
    PropValue left;
    PropValue right;
    VUQ_TRY(sides(c.left, c.right, left, right));
    uint64_t work = 0;
    const bool found = contains(left, right, work);
    if (work != 0) VUQ_TRY(ctx.charge(work));
    return found;
  }

  Result<bool> operator()(const gcond::StartsWith& c) const {
    PropValue left;
    PropValue right;
    VUQ_TRY(sides(c.left, c.right, left, right));
    const std::string* text = left.as_str();
    const std::string* prefix = right.as_str();
    return text && prefix && text->starts_with(*prefix);
  }

  Result<bool> operator()(const gcond::EndsWith& c) const {
    PropValue left;
    PropValue right;
    VUQ_TRY(sides(c.left, c.right, left, right));
    const std::string* text = left.as_str();
    const std::string* suffix = right.as_str();
    return text && suffix && text->ends_with(*suffix);
  }

  Result<bool> operator()(const gcond::HasLabel& c) const {
    // No expression is evaluated here, so eval charges nothing for this test and it has to charge
    // for itself.
    VUQ_TRY(ctx.charge(kWorkPerUnit));
    auto b = ctx.bound(c.var);
    if (!b || b->kind != BoundVar::Kind::Node) return false;
    VUQ_ASSIGN_OR_RETURN(const NodeRecord* rec, ctx.node(b->node));
    return rec != nullptr && rec->label == c.label;
  }

  Result<bool> operator()(const gcond::And& c) const {
    // With no operands the loop is skipped and the result is true; Or likewise gives false. An
    // error in an operand that is reached wins over any later operand.
    for (const GCond& inner : c.conds) {
      VUQ_ASSIGN_OR_RETURN(bool ok, test(ctx, inner));
      if (!ok) return false;
    }
    return true;
  }

  Result<bool> operator()(const gcond::Or& c) const {
    for (const GCond& inner : c.conds) {
      VUQ_ASSIGN_OR_RETURN(bool ok, test(ctx, inner));
      if (ok) return true;
    }
    return false;
  }

  Result<bool> operator()(const gcond::Not& c) const {
    VUQ_ASSIGN_OR_RETURN(bool inner, test(ctx, *c.inner));
    // Plain two-valued inversion: a false caused by a kind mismatch turns true, so NOT (30 LIKE
    // 'a%') is true while 30 NOT LIKE 'a%' is false.
    return !inner;
  }
};

}  // namespace

Result<PropValue> EvalContext::node_property(NodeId id, std::span<const std::string> path) {
  VUQ_ASSIGN_OR_RETURN(const NodeRecord* rec, node(id));
  return rec ? lookup(rec->properties, path) : PropValue();
}

PropValue node_value(NodeId id, const NodeRecord& record) {
  PropValue::Map map;
  map.emplace("id", id_value(id.value));
  map.emplace("label", PropValue(record.label));
  map.emplace("properties", PropValue(record.properties));
  return PropValue(std::move(map));
}

PropValue edge_value(EdgeId id, const EdgeRecord& record) {
  PropValue::Map map;
  map.emplace("from", id_value(record.from.value));
  map.emplace("id", id_value(id.value));
  map.emplace("properties", PropValue(record.properties));
  map.emplace("to", id_value(record.to.value));
  map.emplace("type", PropValue(record.edge_type));
  return PropValue(std::move(map));
}

Status EvalContext::charge(uint64_t) { return ok_status(); }

Result<PropValue> eval(EvalContext& ctx, const GExpr& expr) {
  Result<PropValue> value = std::visit(Evaluator{ctx}, expr);
  // Only a successful result is charged, Null included, and only once it is built, since
  // value_work measures the finished value. A failed charge overwrites the value with its error.
  if (value.ok()) {
    // The value is handed back in place: an expression is evaluated once or twice per match.
    Status charged = ctx.charge(kEvalWork + value_work(*value));
    if (!charged.ok()) value = std::move(charged).error();
  }
  return value;
}

Result<bool> test(EvalContext& ctx, const GCond& cond) { return std::visit(Tester{ctx}, cond.v); }

}  // namespace vuqra::lang::graph
