// The state of one graph query execution: the transaction it reads through, the query and its
// parameters, the inline property maps bound to values, and per-query caches of node and edge
// records; on it the node test and the candidates of the position where matching starts.
// Thread-safety: one Exec belongs to the thread running its query; nothing in it is locked.
#pragma once

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/flat_adjacency.h"
#include "core/graph/flat_adjacency_cache.h"
#include "core/graph/float_values.h"
#include "core/graph/index_keys.h"
#include "core/graph/lookup.h"
#include "core/graph/model.h"
#include "core/graph/neighbors.h"
#include "core/graph/record_codec.h"
#include "core/graph/reads.h"
#include "core/graph/scan.h"
#include "core/lang/graph/eval.h"  // NodeId, EdgeId and the record names of the query layer
#include "core/lang/graph/limits.h"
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
struct Edges {  // a relationship with a hop range, from its left node on; empty for zero hops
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
  // The plan saw the index registered in the state the query reads: the lookup need not ask.
  bool registered = false;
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

// Whether the query reads any record beyond existence and label: an inline property map, or an
// expression that reads a variable's value, properties or label.
bool reads_node_records(const MatchQuery& query);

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
        bound_rel_props_(std::move(bound_rel_props)),
        node_props_work_(props_work(bound_node_props_)),
        rel_props_work_(props_work(bound_rel_props_)) {}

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
  // The work of comparing a record with the inline map of relationship `rel`: its values' bytes.
  uint64_t rel_props_work(size_t rel) const { return rel_props_work_[rel]; }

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

  // Whether the node exists and fits the pattern at `pos`: its label and inline map. Without an
  // inline map only the label is read (the properties are checked, not built), or nothing at all
  // when the flat adjacency knows every node's label.
  Result<bool> node_matches(size_t pos, NodeId id) { return node_fits(pos, id, nullptr); }

  // node_matches for a candidate anchor_candidates gave for `pos`: when they came from a
  // property index, each holds a value equal to the hinted one, so inline entries that ask for
  // exactly that value are not tested again (existence and label still are).
  Result<bool> anchor_matches(size_t pos, NodeId id) {
    return node_fits(pos, id, indexed_pos_ == pos ? &*indexed_hint_ : nullptr);
  }

  // The inline entry `name: value` is known to hold for every candidate of the index lookup.
  static bool known_by_index(const PropHint* known, const std::string& name,
                             const PropValue& value) {
    return known != nullptr && name == known->name && value == known->value;
  }

  Result<bool> node_fits(size_t pos, NodeId id, const PropHint* known) {
    const NodePattern& pattern = query_->nodes.at(pos);
    const BoundProps& props = bound_node_props_.at(pos);
    if (node_props_work_[pos] != 0) VUQ_TRY(charge(node_props_work_[pos]));
    // The pattern and what the index knows are the same for every node: decided once.
    if (all_known_.empty()) all_known_.assign(query_->nodes.size() * 2, kUndecided);
    int8_t& decided = all_known_.at(pos * 2 + (known != nullptr ? 1 : 0));
    if (decided == kUndecided) {
      decided = std::all_of(props.begin(), props.end(), [&](const auto& entry) {
        return known_by_index(known, entry.first, entry.second);
      });
    }
    const bool all_known = decided != 0;
    if (all_known) {
      if (auto it = node_cache_.find(id.value); it != node_cache_.end()) {
        return it->second && (!pattern.label || it->second->label == *pattern.label);
      }
      if (const ::vuqra::graph::FlatAdjacency* flat = flat_labels()) {
        const uint32_t dense = flat->dense(id.value);
        if (dense == ::vuqra::graph::kNoDense) return false;
        const uint32_t label = flat->label_of(dense);
        if (label == ::vuqra::graph::FlatAdjacency::kNoLabel) return false;
        return !pattern.label || label == label_number(pos);
      }
      VUQ_ASSIGN_OR_RETURN(const NodeHead* head, node_head(id));
      return head->exists && (!pattern.label || head->label == *pattern.label);
    }
    if (node_cache_.find(id.value) == node_cache_.end()) {
      if (const ::vuqra::graph::FlatAdjacency* flat = flat_labels()) {
        // Label and properties from the flat form and its property columns.
        const uint32_t dense = flat->dense(id.value);
        if (dense == ::vuqra::graph::kNoDense) return false;
        const uint32_t label = flat->label_of(dense);
        if (label == ::vuqra::graph::FlatAdjacency::kNoLabel) return false;
        if (pattern.label && label != label_number(pos)) return false;
        for (const auto& [name, value] : props) {
          if (known_by_index(known, name, value)) continue;
          const ::vuqra::graph::FlatNodeColumn* column = node_column(name);
          if (column == nullptr) return node_matches_record(pos, id);
          const std::optional<std::strong_ordering> order =
              compare_values(column->values[dense], value);
          if (!order || *order != std::strong_ordering::equal) return false;
        }
        return true;
      }
    }
    return node_matches_record(pos, id);
  }

  // The value at `path` of the node's properties, Null when absent: from the record when it is
  // cached, else from the flat form's property column, else from the record read now.
  Result<PropValue> node_property(NodeId id, std::span<const std::string> path) {
    if (node_cache_.find(id.value) == node_cache_.end()) {
      if (const ::vuqra::graph::FlatAdjacency* flat = flat_labels()) {
        if (const ::vuqra::graph::FlatNodeColumn* column = node_column(path.front())) {
          const uint32_t dense = flat->dense(id.value);
          if (dense == ::vuqra::graph::kNoDense) return PropValue();
          const PropValue& first = column->values[dense];
          if (path.size() == 1) return first;
          const PropValue* found = first.get_path(path.subspan(1));
          return found ? *found : PropValue();
        }
      }
    }
    VUQ_ASSIGN_OR_RETURN(const NodeRecord* record, node(id));
    if (record == nullptr) return PropValue();
    const auto it = record->properties.find(path.front());
    if (it == record->properties.end()) return PropValue();
    const PropValue* found = it->second.get_path(path.subspan(1));
    return found ? *found : PropValue();
  }

  // Starts fetching what the node test will read of `ids` (their labels in the flat form), so
  // that a run of candidates scattered over the graph does not wait on memory once per node.
  // Only index hits are scattered: a label's or a scan's nodes come in ascending order, which
  // the processor fetches ahead by itself.
  void prefetch_heads(std::span<const NodeId> ids) {
    if (!indexed_pos_) return;
    if (const ::vuqra::graph::FlatAdjacency* flat = flat_labels()) {
      for (const NodeId id : ids) {
        const uint32_t dense = flat->dense(id.value);
        if (dense != ::vuqra::graph::kNoDense) flat->prefetch_label(dense);
      }
    }
  }

  // Where matching starts at `pos`: the hinted id, the index hits of a property hint, the
  // nodes of the label, or every node. Not tested against the pattern yet.
  Result<std::vector<NodeId>> anchor_candidates(size_t pos, std::optional<PropValue> id_hint,
                                                std::optional<PropHint> prop_hint) {
    std::vector<NodeId> owned;
    VUQ_ASSIGN_OR_RETURN(const std::span<const NodeId> ids,
                         anchor_span(pos, std::move(id_hint), std::move(prop_hint), owned));
    if (ids.data() == owned.data()) return owned;
    return std::vector<NodeId>(ids.begin(), ids.end());
  }

  // anchor_candidates without a copy of a label's nodes the flat form lists: a view of them
  // (valid while the Exec lives), or of `owned`, which holds the candidates otherwise.
  Result<std::span<const NodeId>> anchor_span(size_t pos, std::optional<PropValue> id_hint,
                                              std::optional<PropHint> prop_hint,
                                              std::vector<NodeId>& owned) {
    VUQ_ASSIGN_OR_RETURN(const std::vector<NodeId>* listed,
                         anchor_ids(pos, std::move(id_hint), std::move(prop_hint), owned));
    return std::span<const NodeId>(listed != nullptr ? *listed : owned);
  }

  // The column node_property reads property `name` from (one step, when the node's record is
  // not cached; the record holds the same value); null where node_property reads records.
  const ::vuqra::graph::FlatNodeColumn* property_column(std::string_view name) {
    return flat_labels() != nullptr ? node_column(name) : nullptr;
  }
  // The value of `column` (a property_column) for the node, Null for one outside the flat form.
  const PropValue& column_value(const ::vuqra::graph::FlatNodeColumn& column, NodeId id) const {
    const uint32_t dense = flat_->dense(id.value);
    return dense == ::vuqra::graph::kNoDense ? kNullValue : column.values[dense];
  }

 private:
  inline static const PropValue kNullValue{};

  // Per pattern, the work of comparing its inline map's values with a record's.
  static std::vector<uint64_t> props_work(const std::vector<BoundProps>& maps) {
    std::vector<uint64_t> out;
    out.reserve(maps.size());
    for (const BoundProps& map : maps) {
      uint64_t work = 0;
      for (const auto& entry : map) work += value_work(entry.second);
      out.push_back(work);
    }
    return out;
  }

  // anchor_span's candidates: a list the flat form keeps, or null with them in `ids`.
  Result<const std::vector<NodeId>*> anchor_ids(size_t pos, std::optional<PropValue> id_hint,
                                                std::optional<PropHint> prop_hint,
                                                std::vector<NodeId>& ids) {
    const NodePattern& pattern = query_->nodes.at(pos);
    if (id_hint) {
      if (const std::optional<NodeId> id = node_id_of(*id_hint)) ids.push_back(*id);
      return nullptr;
    }
    // Only an indexed kind (Int, Str) is looked up by value. For any other value the lookup
    // would keep the nodes whose property is exactly that value, while the node test and WHERE
    // count 1.0 equal to 1 and a missing property equal to null; the label's nodes, tested as
    // usual, give the matches a query without the index gives. An Int's lookup also takes the
    // Floats equal to it, which the index does not keep, so the anchor never changes a result.
    if (pattern.label && prop_hint && ::vuqra::graph::index_value_key(prop_hint->value)) {
      const ::vuqra::graph::FlatAdjacency* flat = prop_hint->registered ? flat_labels() : nullptr;
      std::optional<std::vector<NodeId>> from_flat;
      if (flat != nullptr) {
        // The flat form's column gives the index's answer (the label's nodes holding a value
        // equal to the hint's) without opening a scan of the index tree.
        if (const std::optional<uint32_t> label = flat->label_number(*pattern.label)) {
          from_flat = ::vuqra::graph::flat_nodes_with_value(*flat, *tx_, *label, prop_hint->name,
                                                            prop_hint->value);
        } else {
          from_flat.emplace();
        }
      }
      if (from_flat) {
        ids = std::move(*from_flat);
      } else if (prop_hint->registered) {
        VUQ_ASSIGN_OR_RETURN(ids, ::vuqra::graph::find_indexed_nodes_in(
                                      *tx_, *pattern.label, prop_hint->name, prop_hint->value,
                                      *::vuqra::graph::index_value_key(prop_hint->value)));
      } else {
        VUQ_ASSIGN_OR_RETURN(ids, ::vuqra::graph::find_nodes_in(*tx_, *pattern.label,
                                                                prop_hint->name, prop_hint->value));
      }
      if (const int64_t* i = prop_hint->value.as_int(); i != nullptr && !from_flat) {
        VUQ_ASSIGN_OR_RETURN(const std::vector<NodeId> floats,
                             ::vuqra::graph::nodes_with_float_in(*tx_, *pattern.label,
                                                                 prop_hint->name,
                                                                 static_cast<double>(*i)));
        const size_t ints = ids.size();
        ids.insert(ids.end(), floats.begin(), floats.end());
        std::inplace_merge(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(ints),
                           ids.end());
      }
      indexed_pos_ = pos;
      indexed_hint_ = std::move(prop_hint);
      return nullptr;
    }
    if (pattern.label) return nodes_by_label(*pattern.label, ids);
    if (reads_node_records(*query_)) {
      // The query reads records: decode each once as the scan passes, and keep it.
      VUQ_ASSIGN_OR_RETURN(auto all, ::vuqra::graph::scan_all_nodes(*tx_));
      ids.reserve(all.size());
      for (auto& [id, record] : all) {
        ids.push_back(id);
        node_cache_.insert_or_assign(id.value, std::optional<NodeRecord>(std::move(record)));
      }
      return nullptr;
    }
    if (const ::vuqra::graph::FlatAdjacency* flat = flat_labels()) {
      // Every record decoded when the flat form was built: the scan cannot fail.
      ids.reserve(flat->record_nodes().size());
      for (const uint32_t dense : flat->record_nodes()) ids.push_back(NodeId{flat->id(dense)});
      return nullptr;
    }
    // Every record is checked as the scan passes; only its label is kept, the properties are
    // built when the query reads them.
    VUQ_TRY(::vuqra::graph::for_each_in_range(*tx_, ::vuqra::graph::kNodesTree, Unbounded{}, Unbounded{},
                              [&](std::string_view key, std::string_view value) -> Status {
                                VUQ_ASSIGN_OR_RETURN(const NodeId id,
                                                     ::vuqra::graph::decode_node_id(key));
                                VUQ_ASSIGN_OR_RETURN(const std::string_view label,
                                                     ::vuqra::graph::decode_node_label(value));
                                heads_.insert_or_assign(id.value, NodeHead{true, std::string(label)});
                                ids.push_back(id);
                                return ok_status();
                              }));
    return nullptr;
  }

 public:

  // The neighbours relationship `rel` reaches from `node` in one step (see detail::step), from the
  // flat adjacency when the query reads a committed state that has one, else from storage, where
  // each listing is kept for the rest of the query within a budget. The view stays valid until
  // `scratch` changes or the Exec is dropped.
  Result<std::span<const ::vuqra::graph::NeighborPair>> neighbors(
      size_t rel, NodeId node, bool forward, std::vector<::vuqra::graph::NeighborPair>& scratch);

  // Counts one relationship step against the query's work bound, with the edges of the match
  // its edge was checked against.
  Status count_step(size_t checked_edges) {
    return charge(kWorkPerUnit + checked_edges * kTrailEdgeWork);
  }
  // Counts `work` (see limits.h) against the query's bound.
  Status charge(uint64_t work) {
    work_ += work;
    if (work_ > kMaxWork) return too_many_steps();
    return ok_status();
  }

 private:
  struct NodeHead {
    bool exists = false;
    std::string label;
  };
  struct ListingKey {
    uint64_t node;
    size_t rel;
    bool forward;
    friend bool operator==(const ListingKey&, const ListingKey&) = default;
  };
  struct ListingKeyHash {
    size_t operator()(const ListingKey& k) const {
      return std::hash<uint64_t>{}(k.node * 0x9E3779B97F4A7C15ULL + k.rel * 2 + k.forward);
    }
  };
  // Neighbour pairs kept per query from storage listings; past it listings are read afresh.
  static constexpr size_t kListingCachePairs = size_t{1} << 20;

  template <typename R>
  static const R* ptr(const std::optional<R>& entry) {
    return entry ? &*entry : nullptr;
  }

  // The label's nodes, ascending: from the flat form of the label index (its list itself, or
  // null with `ids` empty when it lists none), or of the records when the store keeps no label
  // index, when the state read has one; else from storage. Null with them in `ids` but for the
  // first case.
  Result<const std::vector<NodeId>*> nodes_by_label(std::string_view label,
                                                   std::vector<NodeId>& ids) {
    namespace g = ::vuqra::graph;
    if (const g::FlatAdjacency* f = flat(); f != nullptr && label.size() <= g::kMaxKeyNameBytes) {
      VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> marker,
                           tx_->get(g::kMetaTree, g::kLabelIndexMarkerKey));
      if (marker && f->label_index_known()) return f->label_index_entries(label);
      if (!marker && f->labels_known()) {
        if (const std::optional<uint32_t> wanted = f->label_number(label)) {
          for (const uint32_t d : f->record_nodes()) {
            if (f->label_of(d) == *wanted) ids.push_back(NodeId{f->id(d)});
          }
        }
        return nullptr;
      }
    }
    VUQ_ASSIGN_OR_RETURN(ids, g::nodes_by_label_in(*tx_, label));
    return nullptr;
  }

  Result<bool> node_matches_record(size_t pos, NodeId id) {
    const NodePattern& pattern = query_->nodes.at(pos);
    VUQ_ASSIGN_OR_RETURN(const NodeRecord* record, node(id));
    if (record == nullptr) return false;
    if (pattern.label && record->label != *pattern.label) return false;
    return props_match(record->properties, bound_node_props_.at(pos));
  }

  // The flat form's column of node property `name`, made on first use; null when it cannot be.
  const ::vuqra::graph::FlatNodeColumn* node_column(std::string_view name) {
    for (const auto& [column_name, column] : columns_) {
      if (column_name == name) return column.get();
    }
    std::shared_ptr<const ::vuqra::graph::FlatNodeColumn> column =
        ::vuqra::graph::flat_node_column(*flat_, *tx_, name);
    columns_.emplace_back(std::string(name), column);
    return column.get();
  }

  // The flat adjacency of the state the query reads, or null; asked for once per query.
  const ::vuqra::graph::FlatAdjacency* flat() {
    if (!flat_asked_) {
      flat_asked_ = true;
      flat_ = ::vuqra::graph::flat_adjacency_for(*tx_);
    }
    return flat_.get();
  }
  // The flat adjacency when it also knows every node's label (every record decoded), or null.
  const ::vuqra::graph::FlatAdjacency* flat_labels() {
    const ::vuqra::graph::FlatAdjacency* f = flat();
    return f != nullptr && f->labels_known() ? f : nullptr;
  }
  // The flat label number of the pattern label at `pos`; kNoLabel when no node has it.
  uint32_t label_number(size_t pos) {
    if (label_numbers_.empty()) {
      label_numbers_.assign(query_->nodes.size(), ::vuqra::graph::FlatAdjacency::kNoLabel);
      for (size_t p = 0; p < query_->nodes.size(); ++p) {
        if (!query_->nodes[p].label) continue;
        if (const std::optional<uint32_t> n = flat_->label_number(*query_->nodes[p].label)) {
          label_numbers_[p] = *n;
        }
      }
    }
    return label_numbers_[pos];
  }

  Result<const NodeHead*> node_head(NodeId id) {
    if (auto it = heads_.find(id.value); it != heads_.end()) return &it->second;
    NodeHead head;
    std::optional<VuqError> bad;
    VUQ_ASSIGN_OR_RETURN(
        head.exists,
        visit_point(*tx_, ::vuqra::graph::kNodesTree, ::vuqra::graph::id_key(id),
                    [&](std::string_view value) {
                      Result<std::string_view> label = ::vuqra::graph::decode_node_label(value);
                      if (label.ok()) {
                        head.label.assign(*label);
                      } else {
                        bad = std::move(label).error();
                      }
                    }));
    if (bad) return std::move(*bad);
    return &heads_.emplace(id.value, std::move(head)).first->second;
  }

  // The flat form serves listings only when every type of every relationship could be a key;
  // an over-long one fails in storage with its own error.
  bool flat_listings() {
    if (!flat_listing_checked_) {
      flat_listing_checked_ = true;
      flat_listing_ = flat() != nullptr;
      for (const RelPattern& rel : query_->rels) {
        for (const std::string& type : rel.types) {
          if (type.size() > 0xFFFF) flat_listing_ = false;
        }
      }
      if (flat_listing_) {
        type_numbers_.resize(query_->rels.size());
        for (size_t r = 0; r < query_->rels.size(); ++r) {
          for (const std::string& type : query_->rels[r].types) {
            const std::optional<uint32_t> n = flat_->type_number(type);
            type_numbers_[r].push_back(n ? *n : ::vuqra::graph::kNoDense);
          }
        }
      }
    }
    return flat_listing_;
  }

  void flat_side(size_t rel, uint32_t dense, bool outgoing, bool skip_self_loops_seen,
                 std::vector<::vuqra::graph::NeighborPair>& out);

  Tx* tx_;
  const MatchQuery* query_;
  const Params* params_;
  std::vector<BoundProps> bound_node_props_;
  std::vector<BoundProps> bound_rel_props_;
  std::vector<uint64_t> node_props_work_;  // per node position
  std::vector<uint64_t> rel_props_work_;   // per relationship
  // Node-based maps: an entry never moves, so handed-out pointers stay valid as the caches grow.
  std::unordered_map<uint64_t, std::optional<NodeRecord>> node_cache_;
  std::unordered_map<uint64_t, std::optional<EdgeRecord>> edge_cache_;
  std::unordered_map<uint64_t, NodeHead> heads_;  // labels of nodes whose records were checked
  std::unordered_map<ListingKey, std::vector<::vuqra::graph::NeighborPair>, ListingKeyHash>
      listings_;
  size_t listed_pairs_ = 0;
  uint64_t work_ = 0;  // in kWorkPerUnit parts of a unit
  // An edge id of the match compared with a step's edge: eight bytes scanned.
  static constexpr uint64_t kTrailEdgeWork = 8;
  // Per node position, for any node and for a candidate of the property index: whether every
  // inline entry is known to hold (0 or 1), or kUndecided.
  static constexpr int8_t kUndecided = -1;
  std::vector<int8_t> all_known_;
  // The position whose candidates came from a property index, and the value the index matched.
  std::optional<size_t> indexed_pos_;
  std::optional<PropHint> indexed_hint_;
  bool flat_asked_ = false;
  std::shared_ptr<const ::vuqra::graph::FlatAdjacency> flat_;
  std::vector<uint32_t> label_numbers_;
  bool flat_listing_checked_ = false;
  bool flat_listing_ = false;
  std::vector<std::vector<uint32_t>> type_numbers_;  // per relationship, per written type
  // The property columns this query has asked for (null where none could be made).
  std::vector<std::pair<std::string, std::shared_ptr<const ::vuqra::graph::FlatNodeColumn>>>
      columns_;
};

namespace detail {

// The (neighbour, edge) pairs of one side of `node` for the pattern's types, in listing order.
template <StorageReadTx Tx>
Status list_side(Tx& tx, const RelPattern& rel, NodeId node, bool outgoing,
                 std::vector<::vuqra::graph::NeighborPair>& out) {
  namespace g = ::vuqra::graph;
  if (rel.types.empty()) {
    return g::detail::for_each_adjacency_of(
        tx, outgoing ? g::kAdjOutTree : g::kAdjInTree, node, [&](const g::AdjKeyView& adj) {
          out.push_back(g::NeighborPair{adj.other, adj.edge});
          return ok_status();
        });
  }
  for (const std::string& type : rel.types) {
    VUQ_ASSIGN_OR_RETURN(
        const std::vector<g::NeighborPair> typed,
        g::detail::neighbors_of_type(tx, outgoing ? g::kAdjOutTree : g::kAdjInTree, node, type));
    out.insert(out.end(), typed.begin(), typed.end());
  }
  return ok_status();
}

// The neighbours of `node` on the sides the written direction and the walk select, appended to
// `out` (which must be empty). On both sides a self-loop shows up twice: it is kept once, as an
// outgoing edge.
template <StorageReadTx Tx>
Status step(Tx& tx, const RelPattern& rel, NodeId node, bool forward,
            std::vector<::vuqra::graph::NeighborPair>& out) {
  if (rel.direction == Direction::Both) {
    VUQ_TRY(list_side(tx, rel, node, true, out));
    const size_t outgoing = out.size();
    VUQ_TRY(list_side(tx, rel, node, false, out));
    // Only a self-loop is on both sides of its node, so only those need looking up.
    size_t kept = outgoing;
    for (size_t i = outgoing; i < out.size(); ++i) {
      const bool seen =
          out[i].neighbor == node &&
          (std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kept),
                       [&](const ::vuqra::graph::NeighborPair& p) { return p.edge == out[i].edge; }));
      if (!seen) out[kept++] = out[i];
    }
    out.resize(kept);
    return ok_status();
  }
  const bool outgoing = (rel.direction == Direction::Out) == forward;
  return list_side(tx, rel, node, outgoing, out);
}

}  // namespace detail

template <StorageReadTx Tx>
void Exec<Tx>::flat_side(size_t rel, uint32_t dense, bool outgoing, bool skip_self_loops_seen,
                         std::vector<::vuqra::graph::NeighborPair>& out) {
  namespace g = ::vuqra::graph;
  const g::FlatSide& side = flat_->side(outgoing ? g::Direction::Out : g::Direction::In);
  const uint32_t begin = side.offsets[dense];
  const uint32_t end = side.offsets[dense + 1];
  const size_t seen_end = out.size();
  const auto take = [&](uint32_t e) {
    const uint32_t other = side.neighbor[e];
    const EdgeId edge{side.edge[e]};
    if (skip_self_loops_seen && other == dense &&
        std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(seen_end),
                    [&](const g::NeighborPair& p) { return p.edge == edge; })) {
      return;
    }
    out.push_back(g::NeighborPair{NodeId{flat_->id(other)}, edge});
  };
  const std::vector<uint32_t>& types = type_numbers_[rel];
  // Room for every entry at once: the scratch is reused, so this seldom allocates.
  out.reserve(seen_end + (end - begin));
  if (query_->rels[rel].types.empty()) {
    for (uint32_t e = begin; e < end; ++e) take(e);
    return;
  }
  for (const uint32_t type : types) {
    if (type == g::kNoDense) continue;
    for (uint32_t e = begin; e < end; ++e) {
      if (side.type[e] == type) take(e);
    }
  }
}

template <StorageReadTx Tx>
Result<std::span<const ::vuqra::graph::NeighborPair>> Exec<Tx>::neighbors(
    size_t rel, NodeId node, bool forward, std::vector<::vuqra::graph::NeighborPair>& scratch) {
  const RelPattern& pattern = query_->rels.at(rel);
  scratch.clear();
  if (flat_listings()) {
    const uint32_t dense = flat_->dense(node.value);
    if (dense == ::vuqra::graph::kNoDense) return std::span<const ::vuqra::graph::NeighborPair>();
    if (pattern.direction == Direction::Both) {
      flat_side(rel, dense, true, false, scratch);
      flat_side(rel, dense, false, true, scratch);
    } else {
      flat_side(rel, dense, (pattern.direction == Direction::Out) == forward, false, scratch);
    }
    return std::span<const ::vuqra::graph::NeighborPair>(scratch);
  }
  const ListingKey key{node.value, rel, forward};
  if (auto it = listings_.find(key); it != listings_.end()) {
    return std::span<const ::vuqra::graph::NeighborPair>(it->second);
  }
  VUQ_TRY(detail::step(*tx_, pattern, node, forward, scratch));
  if (listed_pairs_ + scratch.size() > kListingCachePairs) {
    return std::span<const ::vuqra::graph::NeighborPair>(scratch);
  }
  listed_pairs_ += scratch.size();
  auto [it, fresh] = listings_.emplace(key, scratch);
  return std::span<const ::vuqra::graph::NeighborPair>(it->second);
}

}  // namespace vuqra::lang::graph
