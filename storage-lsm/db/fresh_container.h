// write_fresh_container: writes a whole new container file (header, one sorted table at offset
// 128 holding a merge's entries, its manifest) at a temporary path, synced and ready to be moved
// over a store. Used by compaction and backup.
// Thread-safety: touches only the new file; the caller keeps the merge's sources alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "storage-lsm/db/merge_iter.h"
#include "storage-lsm/env/env.h"
#include "storage-lsm/log/container.h"
#include "storage-lsm/log/manifest.h"
#include "storage-lsm/table/sstable_handle.h"
#include "storage-lsm/table/store_mapping.h"

namespace vuqra {

struct FreshContainer {
  std::shared_ptr<SstableHandle> handle;
  Manifest manifest;
  std::shared_ptr<File> file;             // open for reading and writing
  std::shared_ptr<StoreMapping> mapping;  // the new file's shared mapping
  uint64_t manifest_len = 0;
};

// Creates (or truncates) `tmp_path` and writes the container: the table of `generation`, its Bloom
// filter sized for `estimate`, the manifest (next_sstable_id generation + 1, log region right
// behind it) and header slot A with sequence 1, all fully synced. An error item of the merge ends
// the write with that error. On any failure after the open the file at `tmp_path` is removed.
// The new mapping, and so the table, keeps decoded blocks in `cache` (none when null).
Result<FreshContainer> write_fresh_container(Env& env, std::string_view tmp_path,
                                             uint64_t generation, MergeIter& merge,
                                             uint64_t estimate, uint64_t block_size,
                                             bool compression,
                                             std::shared_ptr<BlockCache> cache = nullptr);
// The same container written into `file`, which the caller opened (and removes on failure).
Result<FreshContainer> write_fresh_container_into(std::shared_ptr<File> file, uint64_t generation,
                                                  MergeIter& merge, uint64_t estimate,
                                                  uint64_t block_size, bool compression,
                                                  std::shared_ptr<BlockCache> cache = nullptr);

}  // namespace vuqra
