// SstableHandle: one sorted table of the store file, open and immutable, with its Bloom filter,
// block list and key range in memory and its blocks read through a read-only mapping of the file.
// Shared by reference count between the engine state and every snapshot that holds it.
// Thread-safety: immutable after it is built; any number of threads may read it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage-lsm/bloom_filter.h"
#include "storage-lsm/file.h"

namespace vuqra {

// One block of an open table.
struct Block {
  std::string first_key;
  std::optional<uint32_t> crc;  // absent for tables of the legacy layout
  uint64_t offset = 0;          // table-relative
  uint64_t stored_len = 0;
  uint64_t raw_len = 0;
  bool compressed = false;

  friend bool operator==(const Block&, const Block&) = default;
};

struct SstableHandle {
  std::optional<uint64_t> entry_count;  // absent for tables of the legacy layout
  BloomFilter bloom;
  std::vector<Block> blocks;
  std::string min_key;
  std::string max_key;
  std::shared_ptr<File> file;
  std::shared_ptr<const Mapping> mmap;
  uint64_t offset = 0;  // absolute file offset of the table's first byte
  uint64_t length = 0;
  uint64_t generation = 0;
};

}  // namespace vuqra
