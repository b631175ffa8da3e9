/*
 * Builds a complete one-table store file from a merge, writing from the table to the manifest to
 * the header slot. Each piece records where the one before it lies, and a sync keeps the header
 * from becoming durable ahead of what it points at. The variant that takes a path opens the file,
 * hands it to the other function and cleans up if that fails.
 */
#include "storage-lsm/db/fresh_container.h"

#include "storage-lsm/table/sstable_writer.h"

namespace vuqra {

Result<FreshContainer> write_fresh_container_into(std::shared_ptr<File> file, uint64_t generation,
                                                  MergeIter& merge, uint64_t estimate,
                                                  uint64_t block_size, bool compression,
                                                  std::shared_ptr<BlockCache> cache) {
  // The header space reads as zero bytes until the slot is written last.
  VUQ_TRY(file->truncate(kHeaderBytes));
  auto mapping = std::make_shared<StoreMapping>(file, std::move(cache));
  // An empty optional ends the table; a merge error is passed on as an item, so that the writer
  // can stop with it.
  auto next = [&merge]() -> std::optional<Result<SstEntry>> {
    std::optional<Result<MergedEntry>> item = merge.next();
    if (!item) return std::nullopt;
    if (!item->ok()) return Result<SstEntry>(std::move(*item).error());
    return Result<SstEntry>(SstEntry{(*item)->key, (*item)->value});
  };
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<SstableHandle> handle,
                       write_merged_sstable(*mapping, generation, next, estimate, block_size,
                                            compression, CompressionEffort::kThorough));
  const uint64_t manifest_at = handle->offset + handle->length;
  Manifest manifest{generation + 1, {{generation, handle->offset, handle->length}}, 0};
  // The manifest stores this position itself, so its length for one table is computed before
  // encoding. A table at 128 with length 1000 puts the manifest at 1128 and the log right after
  // it.
  manifest.wal_region_start = manifest_at + Manifest::encoded_len(1);
  VUQ_ASSIGN_OR_RETURN(const std::string bytes, manifest.encode());
  VUQ_TRY(container::write_blob_at(*file, manifest_at, bytes));
  VUQ_TRY(file->sync());
  // Slot B counts as current, so slot A receives sequence 1.
  VUQ_TRY(container::write_header(*file, SlotPosition{0, 1}, manifest_at, bytes));
  // Makes the header durable too, before a caller renames the file into place.
  VUQ_TRY(file->sync());
  return FreshContainer{std::move(handle), std::move(manifest), std::move(file), std::move(mapping),
                        bytes.size()};
}

Result<FreshContainer> write_fresh_container(Env& env, std::string_view tmp_path,
                                             uint64_t generation, MergeIter& merge,
                                             uint64_t estimate, uint64_t block_size,
                                             bool compression, std::shared_ptr<BlockCache> cache) {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<File> file,
                       env.open(tmp_path, OpenOptions{.create = true, .truncate = true}));
  Result<FreshContainer> fresh = write_fresh_container_into(
      std::move(file), generation, merge, estimate, block_size, compression, std::move(cache));
  // A half-written temporary is worthless; whether the removal works changes nothing here (the
  // next open removes a leftover one).
  if (!fresh.ok()) static_cast<void>(env.remove(tmp_path));
  return fresh;
}

}  // namespace vuqra
