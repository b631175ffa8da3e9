// Evaluation of graph value expressions and WHERE conditions against the bindings of one match.
// Type mismatches, missing properties and absent records give Null (values) or false
// (conditions); only a store read error, an unbound parameter, IN without a list and the query's
// work bound fail: each expression and predicate charges the context for the bytes it touches.
// Thread-safety: stateless functions; the context is used by the one thread running the query.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/graph/model.h"
#include "core/lang/graph/query.h"
#include "core/lang/params.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra::lang::graph {

using NodeId = ::vuqra::graph::NodeId;
using EdgeId = ::vuqra::graph::EdgeId;
using NodeRecord = ::vuqra::graph::NodeRecord;
using EdgeRecord = ::vuqra::graph::EdgeRecord;

// What one variable of a match is bound to, as evaluation sees it.
struct BoundVar {
  enum class Kind : uint8_t { Node, Edge, Edges };
  Kind kind = Kind::Node;
  NodeId node;                    // Kind::Node
  EdgeId edge;                    // Kind::Edge
  std::span<const EdgeId> edges;  // Kind::Edges: in walking order, empty for zero hops
};

// What evaluation needs of the matcher: the query's parameters, the bindings of the current match
// and the per-query cached record reads. A read gives nullptr for an absent record.
class EvalContext {
 public:
  virtual ~EvalContext() = default;
  virtual const Params& params() const = 0;
  virtual std::optional<BoundVar> bound(std::string_view name) const = 0;
  virtual Result<const NodeRecord*> node(NodeId id) = 0;
  // The value at `path` (never empty) of the node's properties, Null when the node or the value
  // is absent. By default read from node(); a context may answer without building the record.
  virtual Result<PropValue> node_property(NodeId id, std::span<const std::string> path);
  virtual Result<const EdgeRecord*> edge(EdgeId id) = 0;
  // Counts `work` (in the units of limits.h) against the query's bound; the error ends the
  // query. By default nothing is counted.
  virtual Status charge(uint64_t work);
};

// A node as a value: a Map of "id", "label" and "properties".
PropValue node_value(NodeId id, const NodeRecord& record);
// An edge as a value: a Map of "from", "id", "properties", "to" and "type".
PropValue edge_value(EdgeId id, const EdgeRecord& record);

// The value of `expr`; a fresh value sharing nothing with the cached records. Charges kEvalWork
// and the value's work (limits.h).
Result<PropValue> eval(EvalContext& ctx, const GExpr& expr);

// The truth of `cond` (two-valued). And/Or stop at the operand that decides them. Charges its
// expressions, and a search of text (CONTAINS, LIKE) what it compared.
Result<bool> test(EvalContext& ctx, const GCond& cond);

}  // namespace vuqra::lang::graph
