// DistanceMemo: the index distances of one prepared query to the nodes it met, by node id. A
// filtered search that widens searches the same graph again with the same query: each distance
// is the same bits every time (every kernel sums each distance alone, in component order), so
// one computed in an earlier attempt serves the later ones. Only distances are kept; every
// attempt still starts from fresh heaps and a fresh visited set. Thread-safety: a single-owner
// object, for one query.
#pragma once

#include <cstdint>

#include "core/relational/ann/id_table.h"

namespace vuqra::ann {

class DistanceMemo {
 public:
  // Ids below `limit` (the index's next id) are kept in a flat array once there are enough.
  void allow_dense_below(uint64_t limit) { table_.allow_dense_below(limit); }
  // The distance kept for id, or nullptr. Valid until the next put.
  const float* find(uint64_t id) { return table_.find(id); }
  void put(uint64_t id, float distance) { *table_.insert(id).first = distance; }

 private:
  IdTable<float> table_;
};

}  // namespace vuqra::ann
