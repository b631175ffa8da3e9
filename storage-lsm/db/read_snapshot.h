// ReadSnapshot: the engine state one transaction reads, copied at one instant: the frozen
// memtables (oldest first), the sorted tables (ascending generation), the active memtable, and
// the versions of the trees written since the store was opened.
// Thread-safety: immutable once taken; shared by reference between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commit_history.h"
#include "core/store_caches.h"
#include "storage-lsm/db/memtable.h"
#include "storage-lsm/table/sstable_handle.h"

namespace vuqra {

// Per tree, the number of the last commit (counted from the open) that wrote it. A tree not
// listed has kept the contents it had at the open.
using TreeVersionMap = std::map<std::string, uint64_t, std::less<>>;

struct ReadSnapshot {
  std::vector<std::shared_ptr<const Memtable>> frozen;
  std::vector<std::shared_ptr<const SstableHandle>> sstables;
  std::shared_ptr<const Memtable> active;
  uint64_t store = 0;  // this open of the store (new_store_number)
  std::shared_ptr<const TreeVersionMap> versions = nullptr;  // null: nothing written since the open
  std::shared_ptr<CommitHistory> history = nullptr;  // the engine's; null: none kept
  std::shared_ptr<StoreCaches> caches = nullptr;     // the engine's; null: none kept

  // The version of `tree` these contents hold; flushes and compactions keep it.
  TreeVersion tree_version(std::string_view tree) const {
    uint64_t version = 0;
    if (versions != nullptr) {
      if (const auto it = versions->find(tree); it != versions->end()) version = it->second;
    }
    return TreeVersion{store, version};
  }

  // CommitHistory::changed_keys from version `since` of `tree` to the one these contents hold.
  std::optional<std::vector<std::string>> changed_keys(std::string_view tree,
                                                       uint64_t since) const {
    if (history == nullptr) return std::nullopt;
    return history->changed_keys(tree, since, tree_version(tree).version);
  }
};

}  // namespace vuqra
