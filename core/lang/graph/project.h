// Running one graph query: the driver that binds the query's operands, picks where matching
// starts, searches depth first for complete matches and filters them by WHERE, and the projection
// that turns the matches into named columns and rows, grouped, made distinct, ordered and paged.
// Thread-safety: one call runs on the calling thread and shares nothing; the transaction is used
// only by that thread for the call's duration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/registry.h"
#include "core/lang/graph/eval.h"
#include "core/lang/graph/expand.h"
#include "core/lang/graph/match.h"
#include "core/lang/graph/match_context.h"
#include "core/lang/graph/plan.h"
#include "core/lang/graph/query.h"
#include "core/lang/operand.h"
#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::graph {

// Evaluates an expression against the bindings of match number `match`.
using MatchEval = std::function<Result<PropValue>(size_t match, const GExpr& expr)>;

// The projection over `match_count` matches reached through `eval`: columns, one row per match
// (or per group when an item aggregates), DISTINCT, ORDER BY, then SKIP and LIMIT.
Result<QueryResult> project_rows(const MatchQuery& query, size_t match_count, const MatchEval& eval,
                                 uint64_t skip, std::optional<uint64_t> limit);

// The query's result from its matches, in the order they were found.
template <StorageReadTx Tx>
Result<QueryResult> project_matches(Exec<Tx>& exec, const MatchQuery& query,
                                    const std::vector<Bindings>& matches, uint64_t skip,
                                    std::optional<uint64_t> limit) {
  const MatchEval eval_in_match = [&](size_t match, const GExpr& expr) {
    MatchContext<Tx> ctx(exec, matches.at(match));
    return eval(ctx, expr);
  };
  return project_rows(query, matches.size(), eval_in_match, skip, limit);
}

namespace detail {

// Explores every match that starts at `start` on the anchor position, depth first along `plan`,
// each step's alternatives in the order `expand` gives them. Appends the matches that pass
// WHERE; returns true once `stop_after` matches have been collected.
template <StorageReadTx Tx>
Result<bool> search_from(Exec<Tx>& exec, const MatchQuery& query, const std::vector<Step>& plan,
                         size_t anchor, NodeId start, std::optional<uint64_t> stop_after,
                         std::vector<Bindings>& matches) {
  PartialMatch first;
  first.node_ids.resize(query.nodes.size());
  first.node_ids[anchor] = start;
  std::vector<PartialMatch> stack;
  stack.push_back(std::move(first));
  while (!stack.empty()) {
    PartialMatch entry = std::move(stack.back());
    stack.pop_back();
    if (entry.next_step == plan.size()) {
      std::optional<Bindings> bindings = bind_match(query, entry);
      if (!bindings) continue;
      if (query.where_cond) {
        MatchContext<Tx> ctx(exec, *bindings);
        VUQ_ASSIGN_OR_RETURN(const bool passes, test(ctx, *query.where_cond));
        if (!passes) continue;
      }
      matches.push_back(std::move(*bindings));
      if (stop_after && matches.size() >= *stop_after) return true;
      continue;
    }
    const Step step = plan[entry.next_step];
    const std::optional<NodeId> source = entry.node_ids.at(step.source());
    if (!source) throw std::logic_error("steps extend from a bound node");
    VUQ_ASSIGN_OR_RETURN(std::vector<Expansion> ways,
                         expand(exec, step.rel, *source, step.forward, entry.used_edges));
    // Every alternative is tested before any is explored; pushed last to first so that the
    // first one is explored first.
    for (size_t k = ways.size(); k-- > 0;) {
      VUQ_ASSIGN_OR_RETURN(const bool fits, exec.node_matches(step.target(), ways[k].end));
      if (!fits) continue;
      PartialMatch longer = entry;
      longer.node_ids[step.target()] = ways[k].end;
      longer.used_edges.insert(ways[k].path.begin(), ways[k].path.end());
      longer.rel_paths.emplace_back(step.rel, std::move(ways[k].path));
      ++longer.next_step;
      stack.push_back(std::move(longer));
    }
  }
  return false;
}

}  // namespace detail

// Runs `query` on `tx` with `params`. Only reads; inside a write transaction it sees the
// transaction's pending writes. Operands are bound before the first read, so a binding error
// touches no storage. The first error ends the query and nothing partial is returned.
template <StorageReadTx Tx>
Result<QueryResult> execute(Tx& tx, const MatchQuery& query, const Params& params) {
  VUQ_ASSIGN_OR_RETURN(std::vector<BoundProps> node_props, bind_inline_maps(query.nodes, params));
  VUQ_ASSIGN_OR_RETURN(std::vector<BoundProps> rel_props, bind_inline_maps(query.rels, params));
  VUQ_ASSIGN_OR_RETURN(const std::optional<uint64_t> skip, bind_count(query.skip, params, "SKIP"));
  VUQ_ASSIGN_OR_RETURN(const std::optional<uint64_t> limit,
                       bind_count(query.limit, params, "LIMIT"));
  const uint64_t skip_count = skip.value_or(0);
  VUQ_ASSIGN_OR_RETURN(const auto hints, top_level_equalities(query.where_cond, params));
  VUQ_ASSIGN_OR_RETURN(const auto indexes, ::vuqra::graph::property_indexes_in(tx));
  Anchor anchor = choose_anchor(query, node_props, hints, index_set(indexes));
  Exec<Tx> exec(tx, query, params, std::move(node_props), std::move(rel_props));
  const std::vector<Step> plan = step_plan(anchor.pos, query.rels.size());
  const std::optional<uint64_t> stop_after = early_stop_after(query, skip_count, limit);
  VUQ_ASSIGN_OR_RETURN(
      const std::vector<NodeId> candidates,
      exec.anchor_candidates(anchor.pos, std::move(anchor.id_hint), std::move(anchor.prop_hint)));
  std::vector<Bindings> matches;
  for (const NodeId candidate : candidates) {
    VUQ_ASSIGN_OR_RETURN(const bool fits, exec.node_matches(anchor.pos, candidate));
    if (!fits) continue;
    VUQ_ASSIGN_OR_RETURN(const bool stopped, detail::search_from(exec, query, plan, anchor.pos,
                                                                 candidate, stop_after, matches));
    if (stopped) break;
  }
  return project_matches(exec, query, matches, skip_count, limit);
}

}  // namespace vuqra::lang::graph
