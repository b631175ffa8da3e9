// StoreMapping: the one read-only mapping of a store file that all of its sorted tables share.
// A table asks for a mapping that covers its bytes; the current one serves while the file has not
// grown past it, and the file is mapped afresh (at its new size) once a table lies beyond it.
// Older mappings stay alive as long as a table handle holds them. The mapping also names the
// block cache its tables share.
// Thread-safety: covering() may be called from any thread; it takes an internal mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/result.h"
#include "storage-lsm/env/file.h"
#include "storage-lsm/table/block_cache.h"

namespace vuqra {

class StoreMapping {
 public:
  // Tables opened or written through this mapping keep their decoded blocks in `cache` (none
  // when null).
  explicit StoreMapping(std::shared_ptr<File> file, std::shared_ptr<BlockCache> cache = nullptr)
      : file_(std::move(file)), cache_(std::move(cache)) {}

  const std::shared_ptr<File>& file() const { return file_; }
  const std::shared_ptr<BlockCache>& block_cache() const { return cache_; }
  // A mapping of the whole file at least `end` bytes long, when the file is that long; else a
  // mapping of the file as it is (which the caller's bounds checks then refuse). Backend errors.
  Result<std::shared_ptr<const Mapping>> covering(uint64_t end);

 private:
  const std::shared_ptr<File> file_;
  const std::shared_ptr<BlockCache> cache_;
  std::mutex mu_;
  std::shared_ptr<const Mapping> current_;  // Guarded by mu_.
};

}  // namespace vuqra
