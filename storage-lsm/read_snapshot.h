// ReadSnapshot: the engine state one transaction reads, copied at one instant: the frozen
// memtables (oldest first), the sorted tables (ascending generation) and the active memtable,
// with the engine instance and the version of each tree written since it was opened.
// Thread-safety: immutable once taken; shared by reference between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage.h"
#include "storage-lsm/memtable.h"
#include "storage-lsm/sstable_handle.h"

namespace vuqra {

// Tree name to the edit epoch of the last commit that wrote it; a tree not listed is as it was
// when the engine was opened (version 0).
using TreeVersionMap = std::map<std::string, uint64_t, std::less<>>;

struct ReadSnapshot {
  std::vector<std::shared_ptr<const Memtable>> frozen;
  std::vector<std::shared_ptr<const SstableHandle>> sstables;
  std::shared_ptr<const Memtable> active;
  uint64_t store = 0;                                        // 0: names no versions
  std::shared_ptr<const TreeVersionMap> versions = nullptr;  // null: names no versions

  std::optional<TreeVersion> tree_version(std::string_view tree) const {
    if (store == 0 || versions == nullptr) return std::nullopt;
    const auto it = versions->find(tree);
    return TreeVersion{store, it == versions->end() ? 0 : it->second};
  }
};

}  // namespace vuqra
