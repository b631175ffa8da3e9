// GraphDb: reads one edge on a snapshot of its own, over a shared handle on the storage engine.
// It keeps no snapshot between calls. Thread-safety: any number of threads may call it at once,
// each call taking its own snapshot.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "core/graph/model.h"
#include "core/graph/reads.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

template <StorageBackend Backend>
class GraphDb {
 public:
  explicit GraphDb(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

  // The edge's record on the last committed state; nullopt for an id never handed out or deleted.
  Result<std::optional<EdgeRecord>> get_edge(EdgeId id) const {
    VUQ_ASSIGN_OR_RETURN(typename Backend::ReadTx tx, backend_->begin_read());
    return get_edge_in(tx, id);
  }

 private:
  std::shared_ptr<Backend> backend_;
};

}  // namespace vuqra::graph
