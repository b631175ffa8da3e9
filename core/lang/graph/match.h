// The state of one graph query execution: the transaction it reads through, the query and its
// parameters, the inline property maps bound to values, and per-query caches of node and edge
// records; on it the node test and the candidates of the position where matching starts.
// Thread-safety: one Exec belongs to the thread running its query; nothing in it is locked.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/index_keys.h"
#include "core/graph/lookup.h"
#include "core/graph/model.h"
#include "core/graph/reads.h"
#include "core/graph/scan.h"
#include "core/lang/graph/eval.h"  // NodeId, EdgeId and the record names of the query layer
#include "core/lang/graph/query.h"
#include "core/lang/params.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra::lang::graph {

// The value of one pattern variable in a complete match.
namespace bound {
struct Node {
  NodeId id;
  friend bool operator==(const Node&, const Node&) = default;
};
struct Edge {  // a relationship without a hop range
  EdgeId id;
  friend bool operator==(const Edge&, const Edge&) = default;
};
struct Edges {  // a relationship with a hop range, in walking order; empty for zero hops
  std::vector<EdgeId> ids;
  friend bool operator==(const Edges&, const Edges&) = default;
};
}  // namespace bound
using Bound = std::variant<bound::Node, bound::Edge, bound::Edges>;

// An inline property map with its operands bound: written order, repeated names kept.
using BoundProps = std::vector<std::pair<std::string, PropValue>>;

// An equality on a property of the anchor that has a property index.
struct PropHint {
  std::string name;
  PropValue value;
};

// Binds every inline map of `patterns` in order; the first binding error ends it.
template <typename Pattern>
Result<std::vector<BoundProps>> bind_inline_maps(const std::vector<Pattern>& patterns,
                                                 const Params& params) {
  std::vector<BoundProps> out;
  out.reserve(patterns.size());
  for (const Pattern& pattern : patterns) {
    BoundProps bound_map;
    bound_map.reserve(pattern.props.size());
    for (const auto& [name, operand] : pattern.props) {
      VUQ_ASSIGN_OR_RETURN(PropValue value, operand.bind(params));
      bound_map.emplace_back(name, std::move(value));
    }
    out.push_back(std::move(bound_map));
  }
  return out;
}

// Whether every pair of `wanted` is stored in `stored` and compares equal to it.
bool props_match(const PropValue::Map& stored, const BoundProps& wanted);

// The equalities of value and property (or id) at the top of a WHERE condition, reached only
// through And, last written first; each operand bound through `params`.
Result<std::vector<std::pair<GExpr, PropValue>>> top_level_equalities(
    const std::optional<GCond>& where_cond, const Params& params);

// The node id an id(v) = value equality names: a non-negative Int, or a Float equal to such an
// Int (the WHERE comparison counts 7.0 equal to 7); nullopt when no node id can equal the value.
std::optional<NodeId> node_id_of(const PropValue& value);

template <StorageReadTx Tx>
class Exec {
 public:
  // The maps are bound by the caller (bind_inline_maps) so that binding errors end the query
  // before any read.
  Exec(Tx& tx, const MatchQuery& query, const Params& params,
       std::vector<BoundProps> bound_node_props, std::vector<BoundProps> bound_rel_props)
      : tx_(&tx),
        query_(&query),
        params_(&params),
        bound_node_props_(std::move(bound_node_props)),
        bound_rel_props_(std::move(bound_rel_props)) {}

  // Binds the inline maps of `query` and builds the state.
  static Result<Exec> make(Tx& tx, const MatchQuery& query, const Params& params) {
    VUQ_ASSIGN_OR_RETURN(std::vector<BoundProps> nodes, bind_inline_maps(query.nodes, params));
    VUQ_ASSIGN_OR_RETURN(std::vector<BoundProps> rels, bind_inline_maps(query.rels, params));
    return Exec(tx, query, params, std::move(nodes), std::move(rels));
  }

  Tx& tx() { return *tx_; }
  const MatchQuery& query() const { return *query_; }
  const Params& params() const { return *params_; }
  const BoundProps& bound_node_props(size_t pos) const { return bound_node_props_.at(pos); }
  const BoundProps& bound_rel_props(size_t pos) const { return bound_rel_props_.at(pos); }

  // The node's record read once per query; nullptr when it has none. The pointer stays valid
  // for the life of the Exec.
  Result<const NodeRecord*> node(NodeId id) {
    if (auto it = node_cache_.find(id.value); it != node_cache_.end()) return ptr(it->second);
    VUQ_ASSIGN_OR_RETURN(std::optional<NodeRecord> record, ::vuqra::graph::get_node_in(*tx_, id));
    return ptr(node_cache_.emplace(id.value, std::move(record)).first->second);
  }
  // The edge's record read once per query; nullptr when it has none.
  Result<const EdgeRecord*> edge(EdgeId id) {
    if (auto it = edge_cache_.find(id.value); it != edge_cache_.end()) return ptr(it->second);
    VUQ_ASSIGN_OR_RETURN(std::optional<EdgeRecord> record, ::vuqra::graph::get_edge_in(*tx_, id));
    return ptr(edge_cache_.emplace(id.value, std::move(record)).first->second);
  }

  // Whether the node exists and fits the pattern at `pos`: its label and inline map.
  Result<bool> node_matches(size_t pos, NodeId id) {
    const NodePattern& pattern = query_->nodes.at(pos);
    VUQ_ASSIGN_OR_RETURN(const NodeRecord* record, node(id));
    if (record == nullptr) return false;
    if (pattern.label && record->label != *pattern.label) return false;
    return props_match(record->properties, bound_node_props_.at(pos));
  }

  // Where matching starts at `pos`: the hinted id, the index hits of a property hint, the
  // nodes of the label, or every node. Not tested against the pattern yet.
  Result<std::vector<NodeId>> anchor_candidates(size_t pos, std::optional<PropValue> id_hint,
                                                std::optional<PropHint> prop_hint) {
    const NodePattern& pattern = query_->nodes.at(pos);
    if (id_hint) {
      std::vector<NodeId> one;
      if (const std::optional<NodeId> id = node_id_of(*id_hint)) one.push_back(*id);
      return one;
    }
    // Only an indexed kind (Int, Str) is looked up by value. For any other value the lookup
    // would keep the nodes whose property is exactly that value, while the node test and WHERE
    // count 1.0 equal to 1 and a missing property equal to null; the label's nodes, tested as
    // usual, give the matches a query without the index gives.
    if (pattern.label && prop_hint && ::vuqra::graph::index_value_key(prop_hint->value)) {
      return ::vuqra::graph::find_nodes_in(*tx_, *pattern.label, prop_hint->name, prop_hint->value);
    }
    if (pattern.label) return ::vuqra::graph::nodes_by_label_in(*tx_, *pattern.label);
    VUQ_ASSIGN_OR_RETURN(auto all, ::vuqra::graph::scan_all_nodes(*tx_));
    std::vector<NodeId> ids;
    ids.reserve(all.size());
    for (auto& [id, record] : all) {
      ids.push_back(id);
      node_cache_.insert_or_assign(id.value, std::optional<NodeRecord>(std::move(record)));
    }
    return ids;
  }

 private:
  template <typename R>
  static const R* ptr(const std::optional<R>& entry) {
    return entry ? &*entry : nullptr;
  }

  Tx* tx_;
  const MatchQuery* query_;
  const Params* params_;
  std::vector<BoundProps> bound_node_props_;
  std::vector<BoundProps> bound_rel_props_;
  // Node-based maps: an entry never moves, so handed-out pointers stay valid as the caches grow.
  std::unordered_map<uint64_t, std::optional<NodeRecord>> node_cache_;
  std::unordered_map<uint64_t, std::optional<EdgeRecord>> edge_cache_;
};

}  // namespace vuqra::lang::graph
