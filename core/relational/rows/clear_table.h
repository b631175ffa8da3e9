// clear_table: empties one tree inside a write transaction (a dropped table's trees, a rebuilt
// index, a dropped search index). Thread-safety: runs on the thread holding the transaction.
#pragma once

#include <string_view>

#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

// Reads the whole tree first, then deletes each key in ascending order. A missing or empty tree
// writes nothing. `tree` must be a process-lifetime name (a literal or an interned one).
template <StorageWriteTx Tx>
Status clear_table(Tx& tx, std::string_view tree) {
  VUQ_ASSIGN_OR_RETURN(auto pairs, tx.range(tree, Bound(Unbounded{}), Bound(Unbounded{})));
  for (KeyValue& pair : pairs) {
    tx.del(tree, std::move(pair.key));
  }
  return ok_status();
}

}  // namespace vuqra
