// place_sorted_run: a run of writes to one tree whose keys ascend strictly, placed in the
// engine's tree at once where the engine can (apply_run: the in-memory engine, which otherwise
// buffers each write), else through put_sorted_run. For writers whose keys already sit sorted in
// one buffer (index builds, bulk edge creation). Thread-safety: runs on the thread holding the
// write transaction.
#pragma once

#include <span>
#include <string_view>

#include "core/storage.h"

namespace vuqra {

template <typename Tx>
void place_sorted_run(Tx& tx, std::string_view tree, std::span<const KeyValueView> pairs) {
  if constexpr (requires { tx.apply_run(tree, pairs); }) {
    tx.apply_run(tree, pairs);
  } else {
    put_sorted_run(tx, tree, pairs);
  }
}

}  // namespace vuqra
