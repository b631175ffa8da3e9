// TopRowsFilter: for ORDER BY with LIMIT over a lone node pattern, passes over a candidate whose
// sort values (read straight from the flat form's property columns, or its id) cannot enter the
// rows the projection keeps, before the candidate is matched and its row evaluated. Only where
// the projection would drop that row without anything it evaluates being able to fail: no WHERE,
// DISTINCT or aggregate, and every RETURN item and ORDER BY key an id() or a one-step property of
// the node that a column serves. A row kept or not is the same either way, so is the answer.
// Thread-safety: belongs to the thread running its query, like its Exec and Projector.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/flat_adjacency.h"
#include "core/lang/graph/match.h"
#include "core/lang/graph/projector.h"
#include "core/lang/graph/query.h"
#include "core/value.h"

namespace vuqra::lang::graph {

template <StorageReadTx Tx>
class TopRowsFilter {
 public:
  // The filter for `query`, or nullopt where it does not apply.
  static std::optional<TopRowsFilter> make(Exec<Tx>& exec, const MatchQuery& query) {
    if (!query.rels.empty() || query.nodes.size() != 1 || !query.nodes[0].var ||
        query.where_cond || query.distinct || query.order_by.empty() || !query.limit ||
        query.items.empty()) {
      return std::nullopt;
    }
    const std::string& var = *query.nodes[0].var;
    TopRowsFilter filter;
    std::vector<Key> item_keys;
    for (const ReturnItem& item : query.items) {
      const auto* plain = std::get_if<rexpr::Plain>(&item.expr);
      if (plain == nullptr) return std::nullopt;
      const std::optional<Key> key = key_of(exec, var, plain->expr);
      if (!key) return std::nullopt;
      item_keys.push_back(*key);
    }
    for (const auto& [order_key, order] : query.order_by) {
      std::optional<Key> key;
      if (const auto* column = std::get_if<order::Column>(&order_key)) {
        if (column->index >= item_keys.size()) return std::nullopt;
        key = item_keys[column->index];
      } else {
        key = key_of(exec, var, std::get<order::Computed>(order_key).expr);
      }
      if (!key) return std::nullopt;
      filter.keys_.push_back(*key);
    }
    filter.values_.resize(filter.keys_.size());
    filter.pointers_.resize(filter.keys_.size());
    return filter;
  }

  // Whether the projection would drop the row of node `id` now.
  bool drops(Exec<Tx>& exec, const Projector& projector, NodeId id) {
    for (size_t k = 0; k < keys_.size(); ++k) {
      if (keys_[k].column == nullptr) {
        values_[k] = PropValue(static_cast<int64_t>(id.value));
        pointers_[k] = &values_[k];
      } else {
        pointers_[k] = &exec.column_value(*keys_[k].column, id);
      }
    }
    return projector.drops_sorted(pointers_);
  }

 private:
  // A sort value: the node's id (no column), or its value in a property column.
  struct Key {
    const ::vuqra::graph::FlatNodeColumn* column = nullptr;
  };

  static std::optional<Key> key_of(Exec<Tx>& exec, const std::string& var, const GExpr& expr) {
    if (const auto* id = std::get_if<gexpr::Id>(&expr)) {
      if (id->var != var) return std::nullopt;
      return Key{};
    }
    const auto* prop = std::get_if<gexpr::Prop>(&expr);
    if (prop == nullptr || prop->var != var || prop->path.size() != 1) return std::nullopt;
    const ::vuqra::graph::FlatNodeColumn* column = exec.property_column(prop->path.front());
    if (column == nullptr) return std::nullopt;
    return Key{column};
  }

  std::vector<Key> keys_;  // per ORDER BY key
  std::vector<PropValue> values_;
  std::vector<const PropValue*> pointers_;
};

}  // namespace vuqra::lang::graph
