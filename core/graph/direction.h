// Direction: the side of a node from which graph walks follow edges.
// Thread-safety: a plain enumeration.
#pragma once

#include <cstdint>

namespace vuqra::graph {

// The numbering is shared with the graph query language's relationship patterns. Wherever the two
// sides of Both are joined, Out comes first.
enum class Direction : uint8_t {
  Out = 0,   // edges that leave the node ("adj_out")
  In = 1,    // edges that arrive at the node ("adj_in")
  Both = 2,  // both trees
};

}  // namespace vuqra::graph
