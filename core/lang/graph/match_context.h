// The evaluation context of one complete match: the bindings the driver built, read through the
// query's Exec, so that every expression shares its parameters and per-query record caches.
// Thread-safety: like its Exec, used by the one thread running the query.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/lang/graph/eval.h"
#include "core/lang/graph/match.h"

namespace vuqra::lang::graph {

// The bindings of one complete match, by variable name.
using Bindings = std::map<std::string, Bound, std::less<>>;

template <StorageReadTx Tx>
class MatchContext final : public EvalContext {
 public:
  // Both are borrowed and must outlive the context.
  MatchContext(Exec<Tx>& exec, const Bindings& bindings) : exec_(&exec), bindings_(&bindings) {}

  const Params& params() const override { return exec_->params(); }
  std::optional<BoundVar> bound(std::string_view name) const override {
    const auto it = bindings_->find(name);
    if (it == bindings_->end()) return std::nullopt;
    BoundVar var;
    if (const auto* n = std::get_if<bound::Node>(&it->second)) {
      var.kind = BoundVar::Kind::Node;
      var.node = n->id;
    } else if (const auto* e = std::get_if<bound::Edge>(&it->second)) {
      var.kind = BoundVar::Kind::Edge;
      var.edge = e->id;
    } else {
      var.kind = BoundVar::Kind::Edges;
      var.edges = std::get<bound::Edges>(it->second).ids;
    }
    return var;
  }
  Result<const NodeRecord*> node(NodeId id) override { return exec_->node(id); }
  Result<const EdgeRecord*> edge(EdgeId id) override { return exec_->edge(id); }
  Status charge(uint64_t work) override { return exec_->charge(work); }

 private:
  Exec<Tx>* exec_;
  const Bindings* bindings_;
};

}  // namespace vuqra::lang::graph
