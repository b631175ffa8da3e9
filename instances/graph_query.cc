// The graph query driver compiled for the transactions of both storage engines, here once rather
// than in every file that runs a query.
#include "instances/graph_query.h"

#include "core/lang/graph/project_impl.h"

namespace vuqra::lang::graph {

VUQRA_GRAPH_QUERY(template)

}  // namespace vuqra::lang::graph
