// The graph store operations the boundary's objects call, compiled once for the transactions of
// both storage engines in graph_ops.cc: a file that includes this header calls those instances
// and compiles none of its own. Other transaction types (tests' wrappers) still compile them
// where they are used.
// Thread-safety: as the operations'.
#pragma once

#include <string_view>
#include <vector>

#include "core/graph/cascade.h"
#include "core/graph/index_maintenance.h"
#include "core/graph/lookup.h"
#include "core/graph/model.h"
#include "core/graph/ops.h"
#include "core/graph/registry.h"
#include "storage-lsm/db/lsm_read_tx.h"
#include "storage-lsm/db/lsm_write_tx.h"
#include "storage-mem/mem_storage.h"

// `prefix` is `extern template` here and `template` in graph_ops.cc.
#define VUQRA_GRAPH_READS(prefix, Tx)                                                           \
  prefix Result<std::vector<NodeId>> nodes_by_label_in<Tx>(Tx&, std::string_view);              \
  prefix Result<std::vector<NodeId>> find_nodes_in<Tx>(Tx&, std::string_view, std::string_view, \
                                                       const PropValue&);                       \
  prefix Result<std::vector<PropertyIndex>> property_indexes_in<Tx>(Tx&);
#define VUQRA_GRAPH_WRITES(prefix, Tx)                                                          \
  prefix Result<NodeId> create_node_in<Tx>(Tx&, std::string_view, PropertyMap);                 \
  prefix Result<EdgeId> create_edge_in<Tx>(Tx&, NodeId, std::string_view, NodeId, PropertyMap); \
  prefix Result<std::vector<NodeId>> create_nodes_bulk_in<Tx>(Tx&, std::vector<NodeInput>);     \
  prefix Result<std::vector<EdgeId>> create_edges_bulk_in<Tx>(Tx&, std::vector<EdgeInput>);     \
  prefix Result<bool> delete_edge_in<Tx>(Tx&, EdgeId);                                          \
  prefix Status delete_node_in<Tx>(Tx&, NodeId);                                                \
  prefix Result<std::vector<NodeId>> cascade_delete_in<Tx>(Tx&, NodeId, std::string_view);      \
  prefix Status on_insert<Tx>(Tx&, NodeId, const NodeRecord&, IndexedPropertiesByLabel&);       \
  prefix Status on_delete<Tx>(Tx&, NodeId, const NodeRecord&);                                  \
  prefix Status on_update<Tx>(Tx&, NodeId, const NodeRecord&, const NodeRecord&);

#define VUQRA_GRAPH_OPS(prefix)          \
  VUQRA_GRAPH_READS(prefix, MemReadTx)   \
  VUQRA_GRAPH_READS(prefix, MemWriteTx)  \
  VUQRA_GRAPH_READS(prefix, LsmReadTx)   \
  VUQRA_GRAPH_READS(prefix, LsmWriteTx)  \
  VUQRA_GRAPH_WRITES(prefix, MemWriteTx) \
  VUQRA_GRAPH_WRITES(prefix, LsmWriteTx)

namespace vuqra::graph {

VUQRA_GRAPH_OPS(extern template)

}  // namespace vuqra::graph
