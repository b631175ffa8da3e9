// A graph-test fixture for the walks (neighbours, hubs, traversal, paths): one-call node and
// edge creation and reads on a fresh snapshot. Thread-safety: test code, one thread.
#pragma once

#include <string>
#include <utility>

#include "core/graph/graph_test_util.h"
#include "core/graph/ops.h"

namespace vuqra::graph::graph_testing {

template <typename Engine>
class WalkTest : public GraphTest<Engine> {
 protected:
  using WTx = typename Engine::Backend::WriteTx;
  using RTx = typename Engine::Backend::ReadTx;

  NodeId node(std::string label = "N", PropertyMap properties = {}) {
    return ok(
        this->write([&](WTx& tx) { return create_node_in(tx, label, std::move(properties)); }));
  }
  EdgeId edge(NodeId from, std::string type, NodeId to, PropertyMap properties = {}) {
    return ok(this->write(
        [&](WTx& tx) { return create_edge_in(tx, from, type, to, std::move(properties)); }));
  }
  // Runs `op(ReadTx&) -> Result<T>` on a fresh snapshot and gives its value (throws on error).
  template <typename Op>
  auto on_snapshot(Op&& op) {
    return ok(this->read(std::forward<Op>(op)));
  }
};

}  // namespace vuqra::graph::graph_testing
