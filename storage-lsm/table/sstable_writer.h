// SstableWriter: writes one sorted table at the end of the store file in one pass (blocks, then
// Bloom filter, index and footer; see sstable_format.h), without syncing it: the caller syncs
// before it publishes a manifest naming the table. On failure the bytes already written stay
// behind the file's previous end and nothing refers to them.
// Thread-safety: one owner; the caller serialises writes to the store file.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "storage-lsm/env/buffered_writer.h"
#include "storage-lsm/env/file.h"
#include "storage-lsm/table/block_writer.h"
#include "storage-lsm/table/bloom_filter.h"
#include "storage-lsm/table/sstable_handle.h"
#include "storage-lsm/table/store_mapping.h"

namespace vuqra {

// One entry as the writer takes it; no value is a tombstone. Views live for the push only.
struct SstEntry {
  std::string_view key;
  std::optional<std::string_view> value;
};

class SstableWriter {
 public:
  // Starts a table at the current end of the store file, its Bloom filter sized for
  // `expected_entries`. The table's mapping is the store's shared one; `store` must outlive the
  // writer.
  static Result<std::unique_ptr<SstableWriter>> begin(
      StoreMapping& store, uint64_t generation, uint64_t expected_entries, uint64_t block_size,
      bool compression, CompressionEffort effort = CompressionEffort::kQuick);

  // Entries must come in strictly ascending key order (not checked).
  Status add(SstEntry entry);
  // Writes the Bloom filter, index and footer and maps the file (through the store's mapping). The
  // index records `entry_count`, or the number of entries added when it is absent.
  Result<std::shared_ptr<SstableHandle>> finish(std::optional<uint64_t> entry_count);

  SstableWriter(const SstableWriter&) = delete;
  SstableWriter& operator=(const SstableWriter&) = delete;

 private:
  // Only begin() constructs a writer (it owns buffers that point into it, so it never moves).
  struct Key {
    explicit Key() = default;
  };

 public:
  SstableWriter(Key, StoreMapping& store, uint64_t generation, uint64_t offset,
                uint64_t expected_entries, uint64_t block_size, bool compression,
                CompressionEffort effort);

 private:
  StoreMapping& store_;
  std::shared_ptr<File> file_;
  uint64_t generation_;
  uint64_t offset_;
  BloomFilter bloom_;
  BufferedWriter out_;
  BlockWriter blocks_;
  std::string min_key_;
  std::string max_key_;
  uint64_t added_ = 0;
};

// A table from a memtable: `entries` in key order, each convertible to SstEntry; `n` is their
// number and becomes the recorded entry count.
template <typename Entries>
Result<std::shared_ptr<SstableHandle>> write_sstable(StoreMapping& store, uint64_t generation,
                                                     const Entries& entries, uint64_t n,
                                                     uint64_t block_size, bool compression) {
  VUQ_ASSIGN_OR_RETURN(std::unique_ptr<SstableWriter> writer,
                       SstableWriter::begin(store, generation, n, block_size, compression));
  for (const auto& entry : entries) VUQ_TRY(writer->add(SstEntry(entry)));
  return writer->finish(n);
}

// A table from a merge: `next()` gives std::optional<Result<SstEntry>>, nullopt at the end; an
// error item ends the write with that error. `estimate` sizes the Bloom filter only; the recorded
// entry count is the number written.
template <typename Next>
requires std::invocable<Next&> Result<std::shared_ptr<SstableHandle>> write_merged_sstable(
    StoreMapping& store, uint64_t generation, Next&& next, uint64_t estimate, uint64_t block_size,
    bool compression, CompressionEffort effort = CompressionEffort::kQuick) {
  VUQ_ASSIGN_OR_RETURN(
      std::unique_ptr<SstableWriter> writer,
      SstableWriter::begin(store, generation, estimate, block_size, compression, effort));
  while (auto item = next()) {
    if (!item->ok()) return std::move(*item).error();
    VUQ_TRY(writer->add(**item));
  }
  return writer->finish(std::nullopt);
}

}  // namespace vuqra
