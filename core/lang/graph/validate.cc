/*
 * Builds a table of the pattern's variables, then walks the query's conditions and expressions
 * against it and stops at the first misuse. Every check looks names up in that table, so
 * `validate` calls `var_kinds` before anything else. Conditions are taken apart by `walk` down to
 * single expressions, and `check_expr` applies the rule on variable kinds that fits each form.
 * Errors return through the macros at once, so the order of the calls decides which message a
 * query with several mistakes gets.
 */
#include "core/lang/graph/validate.h"

#include <fmt/format.h>

#include <string_view>

#include "core/overloaded.h"

namespace vuqra::lang::graph {
namespace {

VuqError invalid(std::string message) { return VuqError::invalid_query(std::move(message)); }

// The kind of `name`, or the "not defined" failure.
Result<VarKind> lookup(const VarTable& vars, std::string_view name) {
  // The table's transparent `std::less<>` lets `find` take the string_view without building a
  // string.
  const auto it = vars.find(name);
  if (it == vars.end()) {
    return invalid(fmt::format("variable '{}' is not defined in the pattern", name));
  }
  return it->second;
}

Status require_node(const VarTable& vars, std::string_view name) {
  VUQ_ASSIGN_OR_RETURN(const VarKind kind, lookup(vars, name));
  if (kind != VarKind::Node) return invalid(fmt::format("'{}' is not a {}", name, "node"));
  return ok_status();
}

// Properties and ids belong to one node or one edge, not to a list of edges.
Status require_single(const VarTable& vars, std::string_view name) {
  VUQ_ASSIGN_OR_RETURN(const VarKind kind, lookup(vars, name));
  if (kind == VarKind::VarLengthRel) {
    return invalid(fmt::format("'{}' is a variable-length relationship (a list of edges)", name));
  }
  return ok_status();
}

// A bare variable only has to exist, so a variable-length relationship may be used whole; the
// other forms that name a variable also restrict its kind.
Status check_expr(const GExpr& expr, const VarTable& vars) {
  return std::visit(
      Overloaded{
          [](const gexpr::Value&) { return ok_status(); },
          [&](const gexpr::Var& e) -> Status {
            VUQ_TRY(lookup(vars, e.name));
            return ok_status();
          },
          [&](const gexpr::Prop& e) { return require_single(vars, e.var); },
          [&](const gexpr::Id& e) { return require_single(vars, e.var); },
          [&](const gexpr::Label& e) { return require_node(vars, e.var); },
          [&](const gexpr::Type& e) -> Status {
            VUQ_ASSIGN_OR_RETURN(const VarKind kind, lookup(vars, e.var));
            if (kind != VarKind::Rel) {
              return invalid(fmt::format("'{}' is not a {}", e.var, "single relationship"));
            }
            return ok_status();
          },
      },
      expr);
}

Status check_pair(const GExpr& left, const GExpr& right, const VarTable& vars) {
  VUQ_TRY(check_expr(left, vars));
  return check_expr(right, vars);
}

// Checks every branch of And and Or in order, whatever the condition would evaluate to; an empty
// list passes. Not dereferences `inner`, which must therefore be set.
Status walk(const GCond& cond, const VarTable& vars) {
  return std::visit(
      Overloaded{
          [&](const gcond::Cmp& c) { return check_pair(c.left, c.right, vars); },
          [&](const gcond::In& c) { return check_pair(c.left, c.right, vars); },
          [&](const gcond::Like& c) { return check_pair(c.left, c.pattern, vars); },
          [&](const gcond::Contains& c) { return check_pair(c.left, c.right, vars); },
          [&](const gcond::StartsWith& c) { return check_pair(c.left, c.right, vars); },
          [&](const gcond::EndsWith& c) { return check_pair(c.left, c.right, vars); },
          [&](const gcond::IsNull& c) { return check_expr(c.expr, vars); },
          [&](const gcond::HasLabel& c) { return require_node(vars, c.var); },
          [&](const gcond::And& c) -> Status {
            for (const GCond& inner : c.conds) VUQ_TRY(walk(inner, vars));
            return ok_status();
          },
          [&](const gcond::Or& c) -> Status {
            for (const GCond& inner : c.conds) VUQ_TRY(walk(inner, vars));
            return ok_status();
          },
          [&](const gcond::Not& c) { return walk(*c.inner, vars); },
      },
      cond.v);
}

}  // namespace

Result<VarTable> var_kinds(const MatchQuery& query) {
  VarTable vars;
  for (const NodePattern& node : query.nodes) {
    // Only nodes are in the table at this point, so overwriting a repeated name cannot change its
    // kind.
    if (node.var) vars.insert_or_assign(*node.var, VarKind::Node);
  }
  for (const RelPattern& rel : query.rels) {
    if (!rel.var) continue;
    const VarKind kind = rel.hops ? VarKind::VarLengthRel : VarKind::Rel;
    // `emplace` leaves an existing entry alone and returns false, which catches a clash with a
    // node as well as with an earlier relationship.
    if (!vars.emplace(*rel.var, kind).second) {
      return invalid(fmt::format("variable '{}' is bound twice", *rel.var));
    }
  }
  return vars;
}

Status validate(const MatchQuery& query) {
  VUQ_ASSIGN_OR_RETURN(const VarTable vars, var_kinds(query));
  if (query.where_cond) VUQ_TRY(walk(*query.where_cond, vars));
  bool aggregated = false;
  for (const ReturnItem& item : query.items) {
    if (const auto* plain = std::get_if<rexpr::Plain>(&item.expr)) {
      VUQ_TRY(check_expr(plain->expr, vars));
    } else {
      aggregated = true;
      const auto& agg = std::get<rexpr::Aggregate>(item.expr);
      // count(*) has no argument to check.
      if (agg.arg) VUQ_TRY(check_expr(*agg.arg, vars));
    }
  }
  // An empty item list stands for RETURN *. A lone count(*) is an item, so it passes without
  // variables.
  if (query.items.empty() && vars.empty()) {
    return invalid("RETURN * needs at least one named variable");
  }
  for (const auto& [key, sort_order] : query.order_by) {
    const auto* computed = std::get_if<order::Computed>(&key);
    // A column key refers to a RETURN item, and those expressions were checked above.
    if (!computed) continue;
    // Tested before the key's own variables, so this message wins even if the key also names an
    // undefined one.
    if (aggregated) return invalid("ORDER BY in an aggregate query must name a RETURN column");
    VUQ_TRY(check_expr(computed->expr, vars));
  }
  return ok_status();
}

}  // namespace vuqra::lang::graph
