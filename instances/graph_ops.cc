// The graph store operations compiled for the transactions of both storage engines.
#include "instances/graph_ops.h"

namespace vuqra::graph {

VUQRA_GRAPH_OPS(template)

}  // namespace vuqra::graph
