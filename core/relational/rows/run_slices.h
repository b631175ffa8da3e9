// put_run_in_slices: a sorted run of a bulk write handed to the engine a slice at a time, so that
// no list of views as long as the run is built only to be copied into the engine's tree (for
// 100k rows that list is 3.2 MB of memory touched for the first time). The engine stages a large
// run in slices of its own anyway; the stored result is that of one put_sorted_run.
// Thread-safety: runs on the thread holding the write transaction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/storage.h"

namespace vuqra {

// Pairs handed over per slice.
inline constexpr size_t kRunSlicePairs = 4096;

// put_sorted_run of the pairs pair_at(i) gives (nullopt: none for that i), i from 0 to n - 1,
// whose keys ascend strictly.
template <typename Tx, typename PairAt>
void put_run_in_slices(Tx& tx, std::string_view tree, size_t n, PairAt&& pair_at) {
  std::vector<KeyValueView> slice;
  slice.reserve(std::min(n, kRunSlicePairs));
  for (size_t i = 0; i < n; ++i) {
    const std::optional<KeyValueView> pair = pair_at(i);
    if (!pair) continue;
    slice.push_back(*pair);
    if (slice.size() == kRunSlicePairs) {
      put_sorted_run(tx, tree, slice);
      slice.clear();
    }
  }
  if (!slice.empty()) put_sorted_run(tx, tree, slice);
}

}  // namespace vuqra
