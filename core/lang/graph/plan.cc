/*
 * Plans how a parsed path pattern is matched and turns a finished match into variable bindings.
 * One node is picked as the anchor, by how narrowly an id, an index or a label restricts it, and
 * the relationships are then walked outward from it. Separate helpers work out when enough rows
 * have been found and check that a repeated node variable stands for one node.
 */
#include "core/lang/graph/plan.h"

#include <limits>
#include <stdexcept>
#include <variant>

namespace vuqra::lang::graph {

namespace {

// Only the order of these counts. All must stay above zero, the starting score in choose_anchor.
constexpr int kScoreId = 4;
constexpr int kScoreProp = 3;
constexpr int kScoreLabel = 2;
constexpr int kScoreScan = 1;

// The first hint on id(var).
std::optional<PropValue> id_hint_of(const std::string& var,
                                    const std::vector<std::pair<GExpr, PropValue>>& hints) {
  for (const auto& [expr, value] : hints) {
    const auto* id = std::get_if<gexpr::Id>(&expr);
    if (id != nullptr && id->var == var) return value;
  }
  return std::nullopt;
}

// An indexed equality for a labeled pattern: the inline map first, then WHERE's var.prop = value
// with a single-segment path.
std::optional<PropHint> prop_hint_of(const NodePattern& pattern, const BoundProps& inline_map,
                                     const std::vector<std::pair<GExpr, PropValue>>& hints,
                                     const IndexSet& indexes) {
  // Indexes are keyed by label and property, so a pattern without a label can't use one.
  if (!pattern.label) return std::nullopt;
  const std::string& label = *pattern.label;
  for (const auto& [name, value] : inline_map) {
    if (indexes.contains(std::pair(label, name))) return PropHint{name, value, true};
  }
  // WHERE refers to nodes by variable, so its hints can't apply to an unnamed node; the inline map
  // above still can.
  if (!pattern.var) return std::nullopt;
  for (const auto& [expr, value] : hints) {
    const auto* prop = std::get_if<gexpr::Prop>(&expr);
    if (prop == nullptr || prop->var != *pattern.var || prop->path.size() != 1) continue;
    if (indexes.contains(std::pair(label, prop->path.front()))) {
      return PropHint{prop->path.front(), value, true};
    }
  }
  return std::nullopt;
}

}  // namespace

IndexSet index_set(const std::vector<::vuqra::graph::PropertyIndex>& indexes) {
  IndexSet set;
  for (const ::vuqra::graph::PropertyIndex& index : indexes) {
    set.emplace(index.label, index.property);
  }
  return set;
}

Anchor choose_anchor(const MatchQuery& query, const std::vector<BoundProps>& bound_node_props,
                     const std::vector<std::pair<GExpr, PropValue>>& hints,
                     const IndexSet& indexes) {
  Anchor best;
  // Below the scan score, so the first node is always taken. The strict comparison further down
  // then keeps the leftmost node on a tie.
  int best_score = 0;
  for (size_t pos = 0; pos < query.nodes.size(); ++pos) {
    const NodePattern& pattern = query.nodes[pos];
    Anchor here{pos, std::nullopt, std::nullopt};
    if (pattern.var) here.id_hint = id_hint_of(*pattern.var, hints);
    here.prop_hint = prop_hint_of(pattern, bound_node_props.at(pos), hints, indexes);
    int score = kScoreScan;
    if (here.id_hint) {
      score = kScoreId;
    } else if (here.prop_hint) {
      score = kScoreProp;
    } else if (pattern.label) {
      score = kScoreLabel;
    }
    if (score > best_score) {
      best_score = score;
      best = std::move(here);
    }
  }
  return best;
}

// Goes right from the anchor, then left, so each step starts at a node already reached. Anchor 1
// with 3 relationships gives 1 and 2 forward, then 0 backward.
std::vector<Step> step_plan(size_t anchor, size_t rel_count) {
  std::vector<Step> plan;
  plan.reserve(rel_count);
  for (size_t rel = anchor; rel < rel_count; ++rel) plan.push_back(Step{rel, true});
  // The index is unsigned, so the loop stops at 0 and uses rel - 1 rather than counting below
  // zero.
  for (size_t rel = anchor; rel > 0; --rel) plan.push_back(Step{rel - 1, false});
  return plan;
}

std::optional<uint64_t> early_stop_after(const MatchQuery& query, uint64_t skip,
                                         std::optional<uint64_t> limit) {
  // DISTINCT, sorting and aggregates need more than the first rows found, so no early stop
  // applies. Otherwise SKIP 2 LIMIT 5 can stop after 7.
  if (!limit || query.distinct || !query.order_by.empty()) return std::nullopt;
  for (const ReturnItem& item : query.items) {
    if (!std::holds_alternative<rexpr::Plain>(item.expr)) return std::nullopt;
  }
  // Saturates: a sum past the largest count can never be reached anyway.
  if (*limit > std::numeric_limits<uint64_t>::max() - skip) {
    return std::numeric_limits<uint64_t>::max();
  }
  return skip + *limit;
}

std::optional<Bindings> bind_match(const MatchQuery& query, const PartialMatch& entry) {
  Bindings bindings;
  for (size_t pos = 0; pos < query.nodes.size(); ++pos) {
    const std::optional<NodeId>& id = entry.node_ids.at(pos);
    if (!id) throw std::logic_error("all positions bound");
    const std::optional<std::string>& var = query.nodes[pos].var;
    if (!var) continue;
    // try_emplace keeps the first binding, so in (a)-->(a) the second position must carry the same
    // id or the match is dropped.
    const auto [it, inserted] = bindings.try_emplace(*var, bound::Node{*id});
    if (!inserted && std::get<bound::Node>(it->second).id != *id) return std::nullopt;
  }
  for (const auto& [rel, edges] : entry.rel_paths) {
    const RelPattern& pattern = query.rels.at(rel);
    if (!pattern.var) continue;
    // A hop range binds a list even when it holds one edge, as for [r*1].
    if (pattern.hops) {
      bindings.insert_or_assign(*pattern.var, bound::Edges{edges});
    } else {
      bindings.insert_or_assign(*pattern.var, bound::Edge{edges.at(0)});
    }
  }
  return bindings;
}

}  // namespace vuqra::lang::graph
