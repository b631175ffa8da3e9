// ReadSnapshot: the engine state one transaction reads, copied at one instant: the frozen
// memtables (oldest first), the sorted tables (ascending generation) and the active memtable.
// Thread-safety: immutable once taken; shared by reference between threads.
#pragma once

#include <memory>
#include <vector>

#include "storage-lsm/memtable.h"
#include "storage-lsm/sstable_handle.h"

namespace vuqra {

struct ReadSnapshot {
  std::vector<std::shared_ptr<const Memtable>> frozen;
  std::vector<std::shared_ptr<const SstableHandle>> sstables;
  std::shared_ptr<const Memtable> active;
};

}  // namespace vuqra
