// The graph query driver's template bodies: the depth-first match search and the entry points
// declared in project.h and view_graph.h. Included only where the driver is compiled for a
// transaction type: instances/graph_query.cc for the storage engines', tests for their own.
// Thread-safety: as project.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/registry.h"
#include "core/lang/graph/eval.h"
#include "core/lang/graph/expand.h"
#include "core/lang/graph/index_set_cache.h"
#include "core/lang/graph/match.h"
#include "core/lang/graph/parse.h"
#include "core/lang/graph/plan.h"
#include "core/lang/graph/project.h"
#include "core/lang/graph/projector.h"
#include "core/lang/graph/query.h"
#include "core/lang/graph/rows.h"
#include "core/lang/graph/top_rows_filter.h"
#include "core/lang/operand.h"
#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::graph {

namespace detail {

// Where a pattern variable takes its value from in the current match.
struct VarSlot {
  std::string_view name;
  bool node = true;  // a node position, else a relationship
  size_t index = 0;  // the node position or the relationship index
};

// The depth-first search for the complete matches of one query, with one partial match held in
// place (the node of each position, and every bound edge on one trail) instead of copies: each
// step's walker hands out its relationship's paths one at a time, and a complete match is tested
// against WHERE and handed to the projection at once. Evaluation reads the match in place.
template <StorageReadTx Tx>
class MatchSearch final : public EvalContext, public MatchValues {
 public:
  MatchSearch(Exec<Tx>& exec, const MatchQuery& query, std::vector<Step> plan, size_t anchor,
              Projector& projector, std::optional<uint64_t> stop_after)
      : exec_(&exec),
        query_(&query),
        plan_(std::move(plan)),
        anchor_(anchor),
        projector_(&projector),
        stop_after_(stop_after),
        walkers_(plan_.size()),
        node_ids_(query.nodes.size()),
        rel_paths_(query.rels.size()) {
    for (size_t pos = 0; pos < query.nodes.size(); ++pos) {
      const std::optional<std::string>& var = query.nodes[pos].var;
      if (!var) continue;
      const VarSlot* first = find_slot(*var);
      if (first == nullptr) {
        vars_.push_back(VarSlot{*var, true, pos});
      } else {
        repeats_.emplace_back(first->index, pos);
      }
    }
    for (size_t rel = 0; rel < query.rels.size(); ++rel) {
      if (query.rels[rel].var) vars_.push_back(VarSlot{*query.rels[rel].var, false, rel});
    }
    in_pattern_order_.resize(query.rels.size());
    for (const Step& step : plan_) {
      const RelPattern& rel = query.rels.at(step.rel);
      if (!step.forward && rel.var && rel.hops) in_pattern_order_[step.rel].emplace();
    }
  }

  // Explores every match that starts at `start` on the anchor position. True once the early stop
  // has been reached.
  Result<bool> run_from(NodeId start) {
    node_ids_[anchor_] = start;
    trail_.clear();
    if (plan_.empty()) return complete();
    size_t s = 0;
    walkers_[0].start(*exec_, plan_[0].rel, start, plan_[0].forward, trail_);
    while (true) {
      const Step step = plan_[s];
      VUQ_ASSIGN_OR_RETURN(const bool more, walkers_[s].next(*exec_, trail_));
      if (!more) {
        if (s == 0) return false;
        --s;
        continue;
      }
      const NodeId end = walkers_[s].end();
      VUQ_ASSIGN_OR_RETURN(const bool fits, exec_->node_matches(step.target(), end));
      if (!fits) continue;
      node_ids_[step.target()] = end;
      rel_paths_[step.rel] = {walkers_[s].base(), trail_.size()};
      if (!step.forward && in_pattern_order_[step.rel]) {
        // Walked from its right node: the variable lists the edges from the left node on.
        in_pattern_order_[step.rel]->assign(trail_.rbegin(),
                                            trail_.rend() - static_cast<std::ptrdiff_t>(
                                                                walkers_[s].base()));
      }
      if (s + 1 == plan_.size()) {
        VUQ_ASSIGN_OR_RETURN(const bool stop, complete());
        if (stop) return true;
        continue;
      }
      ++s;
      walkers_[s].start(*exec_, plan_[s].rel, node_ids_[plan_[s].source()], plan_[s].forward,
                        trail_);
    }
  }

  // The first error of the projection: reported only when the search itself ends without one,
  // as when every match is found before any is projected.
  Status projection_status() && {
    if (projection_error_) return std::move(*projection_error_);
    return ok_status();
  }

  // EvalContext: the current match, read in place.
  const Params& params() const override { return exec_->params(); }
  std::optional<BoundVar> bound(std::string_view name) const override {
    const VarSlot* var = slot(name);
    if (var == nullptr) return std::nullopt;
    BoundVar out;
    if (var->node) {
      out.kind = BoundVar::Kind::Node;
      out.node = node_ids_[var->index];
      return out;
    }
    if (query_->rels[var->index].hops) {
      out.kind = BoundVar::Kind::Edges;
      out.edges = rel_edges(var->index);
    } else {
      out.kind = BoundVar::Kind::Edge;
      out.edge = trail_[rel_paths_[var->index].first];
    }
    return out;
  }
  Result<const NodeRecord*> node(NodeId id) override { return exec_->node(id); }
  Result<const EdgeRecord*> edge(EdgeId id) override { return exec_->edge(id); }
  Result<PropValue> node_property(NodeId id, std::span<const std::string> path) override {
    return exec_->node_property(id, path);
  }
  Status charge(uint64_t work) override { return exec_->charge(work); }

  // MatchValues: the projection's view of the current match.
  Result<PropValue> value(const GExpr& expr) override { return eval(*this, expr); }
  bool binding(std::string_view name, std::string& out) override {
    const VarSlot* var = slot(name);
    if (var == nullptr) {
      out.push_back('U');
      return true;
    }
    const auto put = [&out](uint64_t v) {
      const char* bytes = reinterpret_cast<const char*>(&v);
      out.append(bytes, sizeof(v));
    };
    if (var->node) {
      out.push_back('N');
      put(node_ids_[var->index].value);
      return true;
    }
    const std::span<const EdgeId> edges = rel_edges(var->index);
    out.push_back('L');
    put(edges.size());
    for (const EdgeId edge : edges) put(edge.value);
    return true;
  }

 private:
  // The edges relationship `rel` matched, from its left node towards its right node as the
  // pattern is written, whichever end the search walked it from.
  std::span<const EdgeId> rel_edges(size_t rel) const {
    if (const std::optional<std::vector<EdgeId>>& ordered = in_pattern_order_[rel]) {
      return *ordered;
    }
    const auto [begin, end] = rel_paths_[rel];
    return std::span<const EdgeId>(trail_.data() + begin, end - begin);
  }

  const VarSlot* slot(std::string_view name) const {
    // Names come from the query's expressions and the projection's copy of them, which outlive
    // the search: a name met before at the same address is the same name, found without
    // comparing text on every match.
    for (const auto& [seen, at] : seen_names_) {
      if (seen.data() == name.data() && seen.size() == name.size()) {
        return at < vars_.size() ? &vars_[at] : nullptr;
      }
    }
    const VarSlot* found = find_slot(name);
    if (seen_names_.size() < kMaxSeenNames) {
      seen_names_.emplace_back(
          name, found != nullptr ? static_cast<size_t>(found - vars_.data()) : vars_.size());
    }
    return found;
  }
  const VarSlot* find_slot(std::string_view name) const {
    for (const VarSlot& var : vars_) {
      if (var.name == name) return &var;
    }
    return nullptr;
  }
  // Expression names remembered at most (a query writes few).
  static constexpr size_t kMaxSeenNames = 32;

  // A complete entry: the same node wherever a variable is written, WHERE, then the projection.
  Result<bool> complete() {
    for (const auto& [first, again] : repeats_) {
      if (node_ids_[first] != node_ids_[again]) return false;
    }
    if (query_->where_cond) {
      VUQ_ASSIGN_OR_RETURN(const bool passes, test(*this, *query_->where_cond));
      if (!passes) return false;
    }
    ++matches_;
    if (!projection_error_) {
      // The projection's own work on the match (its keys, groups and aggregates); what it
      // evaluates charges for itself.
      VUQ_TRY(exec_->charge(kMatchWork));
      Status added = projector_->add(*this);
      if (!added.ok()) projection_error_ = std::move(added).error();
      if (projector_->over_budget()) return result_too_large();
    }
    return stop_after_ && matches_ >= *stop_after_;
  }

  Exec<Tx>* exec_;
  const MatchQuery* query_;
  std::vector<Step> plan_;
  size_t anchor_;
  Projector* projector_;
  std::optional<uint64_t> stop_after_;
  std::vector<PathWalker<Tx>> walkers_;  // one per step
  std::vector<NodeId> node_ids_;         // per position; set before any step reads it
  std::vector<EdgeId> trail_;            // the edges of every step, in the order they ran
  std::vector<std::pair<size_t, size_t>> rel_paths_;  // per relationship: its edges on the trail
  // Per relationship with a hop range and a variable walked backward: its edges of the current
  // match turned to the pattern's order (the trail holds them as walked). None for the others.
  std::vector<std::optional<std::vector<EdgeId>>> in_pattern_order_;
  std::vector<VarSlot> vars_;
  // Names looked up so far, by address, with the index of the variable each names (past the
  // end: none).
  mutable std::vector<std::pair<std::string_view, size_t>> seen_names_;
  std::vector<std::pair<size_t, size_t>> repeats_;  // (first position, later position) of a var
  uint64_t matches_ = 0;
  std::optional<VuqError> projection_error_;
};

}  // namespace detail

// Runs `query` on `tx` with `params`, its rows' values one after another. Only reads; inside a
// write transaction it sees the transaction's pending writes. Operands are bound before the first
// read, so a binding error touches no storage. The first error ends the query and nothing partial
// is returned. Matches go to the projection as they are found; the search stops early where the
// result allows it.
template <StorageReadTx Tx>
Result<GraphRows> execute_rows(Tx& tx, const MatchQuery& query, const Params& params) {
  VUQ_ASSIGN_OR_RETURN(std::vector<BoundProps> node_props, bind_inline_maps(query.nodes, params));
  VUQ_ASSIGN_OR_RETURN(std::vector<BoundProps> rel_props, bind_inline_maps(query.rels, params));
  VUQ_ASSIGN_OR_RETURN(const std::optional<uint64_t> skip, bind_count(query.skip, params, "SKIP"));
  VUQ_ASSIGN_OR_RETURN(const std::optional<uint64_t> limit,
                       bind_count(query.limit, params, "LIMIT"));
  const uint64_t skip_count = skip.value_or(0);
  VUQ_ASSIGN_OR_RETURN(const auto hints, top_level_equalities(query.where_cond, params));
  VUQ_ASSIGN_OR_RETURN(const std::shared_ptr<const IndexSet> indexes, property_index_set(tx));
  Anchor anchor = choose_anchor(query, node_props, hints, *indexes);
  VUQ_ASSIGN_OR_RETURN(Projector projector, Projector::make(query, skip_count, limit));
  Exec<Tx> exec(tx, query, params, std::move(node_props), std::move(rel_props));
  const std::optional<uint64_t> stop_after = early_stop_after(query, skip_count, limit);
  std::vector<NodeId> owned;
  VUQ_ASSIGN_OR_RETURN(
      const std::span<const NodeId> candidates,
      exec.anchor_span(anchor.pos, std::move(anchor.id_hint), std::move(anchor.prop_hint), owned));
  detail::MatchSearch<Tx> search(exec, query, step_plan(anchor.pos, query.rels.size()), anchor.pos,
                                 projector, stop_after);
  std::optional<TopRowsFilter<Tx>> top = TopRowsFilter<Tx>::make(exec, query);
  // Without relationships a candidate is at most one match.
  if (query.rels.empty()) projector.expect_rows(candidates.size());
  // In batches: a batch's fetches overlap, and one that stops early fetches little beyond.
  constexpr size_t kPrefetchBatch = 64;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i % kPrefetchBatch == 0) {
      exec.prefetch_heads(candidates.subspan(i, std::min(kPrefetchBatch, candidates.size() - i)));
    }
    const NodeId candidate = candidates[i];
    VUQ_ASSIGN_OR_RETURN(const bool fits, exec.anchor_matches(anchor.pos, candidate));
    if (!fits) continue;
    if (top && top->drops(exec, projector, candidate)) continue;
    VUQ_ASSIGN_OR_RETURN(const bool stopped, search.run_from(candidate));
    if (stopped) break;
  }
  VUQ_TRY(std::move(search).projection_status());
  return std::move(projector).finish_rows();
}

// execute_rows with the rows as a QueryResult.
template <StorageReadTx Tx>
Result<QueryResult> execute(Tx& tx, const MatchQuery& query, const Params& params) {
  VUQ_ASSIGN_OR_RETURN(GraphRows rows, execute_rows(tx, query, params));
  return std::move(rows).to_query_result();
}

// A parse error comes back before the transaction is touched.
template <StorageReadTx Tx>
Result<QueryResult> run_graph_query(Tx& tx, std::string_view text, Params params) {
  VUQ_ASSIGN_OR_RETURN(const MatchQuery query, parse(text));
  return execute(tx, query, std::as_const(params));
}

}  // namespace vuqra::lang::graph
