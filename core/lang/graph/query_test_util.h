// A fixture for graph query tests over each storage engine: one-call creation of nodes, edges and
// property indexes, each committed on its own.
// Thread-safety: test code, one thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/graph/graph_test_util.h"
#include "core/graph/model.h"
#include "core/graph/ops.h"
#include "core/graph/registry.h"
#include "core/value.h"

namespace vuqra::lang::graph {

template <typename Engine>
class GraphQueryTest : public ::vuqra::graph::graph_testing::GraphTest<Engine> {
 protected:
  using WTx = typename Engine::Backend::WriteTx;
  using RTx = typename Engine::Backend::ReadTx;

  ::vuqra::graph::NodeId node(std::string label, PropValue::Map props = {}) {
    return ::vuqra::graph::graph_testing::ok(this->write(
        [&](WTx& tx) { return ::vuqra::graph::create_node_in(tx, label, std::move(props)); }));
  }
  ::vuqra::graph::EdgeId edge(::vuqra::graph::NodeId from, std::string type,
                              ::vuqra::graph::NodeId to, PropValue::Map props = {}) {
    return ::vuqra::graph::graph_testing::ok(this->write([&](WTx& tx) {
      return ::vuqra::graph::create_edge_in(tx, from, type, to, std::move(props));
    }));
  }
  void index(std::string_view label, std::string_view property) {
    ::vuqra::graph::graph_testing::ok(this->write(
        [&](WTx& tx) { return ::vuqra::graph::create_property_index_in(tx, label, property); }));
  }
};

}  // namespace vuqra::lang::graph
