// The engine's maintenance: flushes of full memtables into sorted tables at the end of the
// file, and compaction into a fresh container file.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "storage-lsm/db/fresh_container.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/table/sst_cursor.h"
#include "storage-lsm/table/sstable_writer.h"

namespace vuqra {
namespace {

Result<std::shared_ptr<SstableHandle>> write_memtable(StoreMapping& mapping, uint64_t generation,
                                                      const Memtable& memtable,
                                                      const LsmOptions& options) {
  std::unique_ptr<MergeSource> source = memtable.source(Unbounded{}, Unbounded{});
  auto next = [&source]() -> std::optional<Result<SstEntry>> {
    std::optional<Result<LsmEntryView>> item = source->next();
    if (!item) return std::nullopt;
    if (!item->ok()) return Result<SstEntry>(std::move(*item).error());
    return Result<SstEntry>(SstEntry{(*item)->key, (*item)->value});
  };
  return write_merged_sstable(mapping, generation, next, memtable.entries(),
                              options.block_size_bytes, options.compression);
}

}  // namespace

void LsmStorageBackend::cut_back(uint64_t end) {
  if (Status cut = truncate_synced(*container_.file, end); !cut.ok()) {
    fail_stop(cut.error());
    return;
  }
  forget_cut_bytes();
}

void LsmStorageBackend::forget_cut_bytes() {
  // Mappings taken while the cut bytes existed must not serve the bytes written there next.
  container_.mapping =
      std::make_shared<StoreMapping>(container_.file, container_.mapping->block_cache());
}

Status LsmStorageBackend::maintain() {
  const size_t compact_at = std::max<size_t>(options_.compaction_trigger_files,
                                             compaction_failure_ ? compaction_retry_tables_ : 0);
  bool due;
  {
    std::shared_lock lock(state_mutex_);
    due = state_.active->size_bytes() >= options_.memtable_flush_bytes || !state_.frozen.empty() ||
          state_.sstables.size() >= compact_at;
  }
  if (due) {
    VUQ_TRY(check_usable());
    VUQ_TRY(flush());
  }
  // A compaction that is backing off still stands as the maintenance failure.
  if (compaction_failure_) return *compaction_failure_;
  return ok_status();
}

Status LsmStorageBackend::flush() {
  std::vector<std::shared_ptr<const Memtable>> to_write;
  {
    std::unique_lock lock(state_mutex_);
    if (state_.active->entries() > 0) {
      // Not const: a commit may change a version that only the state holds in place. Made
      // first, so that running out of memory leaves no state without an active memtable.
      auto fresh = std::make_shared<Memtable>();
      state_.frozen.push_back(std::move(state_.active));
      state_.active = std::move(fresh);
    }
    // Memtables left frozen by a failed flush go first, oldest first: the new manifest moves the
    // log region past all of their writes.
    to_write = state_.frozen;
  }
  uint64_t manifest_at = 0;
  uint64_t manifest_len = 0;
  std::vector<std::shared_ptr<const SstableHandle>> written;
  if (!to_write.empty()) {
    std::lock_guard lock(container_mutex_);
    std::shared_ptr<File> file = container_.file;
    VUQ_ASSIGN_OR_RETURN(const uint64_t start, file->size());
    auto write_all = [&]() -> Result<std::string> {
      for (const std::shared_ptr<const Memtable>& memtable : to_write) {
        VUQ_ASSIGN_OR_RETURN(
            std::shared_ptr<SstableHandle> table,
            write_memtable(*container_.mapping, take_generation(), *memtable, options_));
        written.push_back(std::move(table));
      }
      Manifest manifest;
      {
        std::shared_lock state_lock(state_mutex_);
        manifest.next_sstable_id = state_.next_sstable_id;
        for (const auto& t : state_.sstables) {
          manifest.sstables.push_back({t->generation, t->offset, t->length});
        }
      }
      for (const auto& t : written)
        manifest.sstables.push_back({t->generation, t->offset, t->length});
      manifest_at = written.back()->offset + written.back()->length;
      manifest.wal_region_start = manifest_at + Manifest::encoded_len(manifest.sstables.size());
      VUQ_ASSIGN_OR_RETURN(std::string bytes, manifest.encode());
      VUQ_TRY(container::write_blob_at(*file, manifest_at, bytes));
      return bytes;
    };
    Result<std::string> manifest = write_all();
    if (!manifest.ok()) {
      // Nothing names these bytes yet: cut them off so that the next frames follow the last
      // valid one.
      cut_back(start);
      return std::move(manifest).error();
    }
    if (Status synced = file->sync(); !synced.ok()) {
      cut_back(start);
      fail_stop(synced.error());
      return synced;
    }
    Result<SlotPosition> header =
        container::write_header(*file, container_.header, manifest_at, *manifest);
    if (!header.ok()) {
      // The slot may or may not be durable: the engine cannot tell which state the next open
      // finds, so it writes nothing more.
      fail_stop(header.error());
      return std::move(header).error();
    }
    container_.header = *header;
    manifest_len = manifest->size();
  }
  size_t tables;
  {
    std::unique_lock lock(state_mutex_);
    if (!written.empty()) {
      state_.sstables.insert(state_.sstables.end(), written.begin(), written.end());
      std::erase_if(state_.frozen, [&](const auto& m) {
        return std::find(to_write.begin(), to_write.end(), m) != to_write.end();
      });
      state_.wal_region_start = manifest_at + manifest_len;
      state_.manifest_len = manifest_len;
    }
    tables = state_.sstables.size();
  }
  if (tables < options_.compaction_trigger_files) return ok_status();
  if (compaction_failure_ && tables < compaction_retry_tables_) return ok_status();
  return compact_backing_off(false);
}

Status LsmStorageBackend::compact_backing_off(bool force) {
  Status compacted = compact_all(force);
  if (compacted.ok()) {
    compaction_failure_.reset();
    compaction_backoff_step_ = 0;
    return compacted;
  }
  size_t tables;
  {
    std::shared_lock lock(state_mutex_);
    tables = state_.sstables.size();
  }
  // Doubling keeps the retries' rewrites in proportion to the tables written in between.
  compaction_backoff_step_ = compaction_backoff_step_ == 0 ? 1 : 2 * compaction_backoff_step_;
  compaction_retry_tables_ = tables + compaction_backoff_step_;
  compaction_failure_ = compacted.error();
  return compacted;
}

Status LsmStorageBackend::compact_all(bool force) {
  std::vector<std::shared_ptr<const SstableHandle>> tables;
  {
    std::shared_lock lock(state_mutex_);
    const size_t n = state_.sstables.size();
    if (n < 2 && !(force && n >= 1)) return ok_status();
    // The new file's log region starts empty: writes still only in memtables would be lost.
    if (!state_.frozen.empty() || state_.active->entries() > 0) {
      return VuqError::backend("compaction refused: memtables hold writes that are in no table");
    }
    tables = state_.sstables;
  }
  uint64_t estimate = 0;
  std::vector<std::unique_ptr<MergeSource>> sources;
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    const SstableHandle& t = **it;
    estimate += t.entry_count.value_or(kLegacyEntriesPerBlock * t.blocks.size());
    sources.push_back(std::make_unique<CursorSource<SstCursor>>(
        SstableHandle::cursor(*it, Unbounded{}, Unbounded{})));
  }
  const uint64_t generation = take_generation();
  // Beside the file's own name and over it: through a link the rename would replace the link
  // with a file of its own and leave the store's old file, still named elsewhere, behind.
  const std::string tmp = compaction_tmp_path(file_path_);
  MergeIter merge(std::move(sources));
  VUQ_ASSIGN_OR_RETURN(FreshContainer fresh,
                       write_fresh_container(env_, tmp, generation, merge, estimate,
                                             options_.block_size_bytes, options_.compression,
                                             block_cache()));
  Result<bool> locked = fresh.file->try_lock_exclusive();
  if (!locked.ok() || !*locked) {
    static_cast<void>(env_.remove(tmp));
    if (!locked.ok()) return std::move(locked).error();
    return VuqError::database_locked(path_);
  }
  // The open refused a second hard link, but one may have been made since: the rename would
  // leave it naming the replaced file, a second store that parted from this one.
  std::shared_ptr<File> store;
  {
    std::lock_guard lock(container_mutex_);
    store = container_.file;
  }
  Result<uint64_t> links = store->link_count();
  if (!links.ok() || *links > 1) {
    static_cast<void>(env_.remove(tmp));
    if (!links.ok()) return std::move(links).error();
    return hard_links_error(path_, *links);
  }
  if (Status renamed = env_.rename(tmp, file_path_); !renamed.ok()) {
    static_cast<void>(env_.remove(tmp));
    return renamed;
  }
  // From the rename on, the store path names the new file: whatever the directory sync says,
  // nothing more may be written to the replaced one.
  const Status dir_synced = sync_parent_dir(env_, file_path_);
  {
    std::lock_guard lock(container_mutex_);
    container_ = ContainerWriter{fresh.file, fresh.mapping, SlotPosition{1, 0}};
  }
  {
    std::unique_lock lock(state_mutex_);
    state_.sstables = {fresh.handle};
    state_.next_sstable_id = fresh.manifest.next_sstable_id;
    state_.wal_region_start = fresh.manifest.wal_region_start;
    state_.manifest_len = fresh.manifest_len;
  }
  if (!dir_synced.ok()) {
    // A power loss could still bring the old file back, and with it lose every later commit.
    fail_stop(dir_synced.error());
    return dir_synced;
  }
  return ok_status();
}

Status LsmStorageBackend::force_compact() {
  acquire_writer();
  struct Release {
    LsmStorageBackend* backend;
    ~Release() { backend->release_writer(); }
  } release{this};
  VUQ_TRY(check_usable());
  VUQ_TRY(stop_on_exception("a compaction broke off", [this]() -> Status {
    if (Status flushed = flush(); !flushed.ok()) return flushed;
    return compact_backing_off(true);
  }));
  // Every write is in the one new table: no earlier maintenance failure stands.
  std::lock_guard lock(status_mutex_);
  maintenance_error_.reset();
  return ok_status();
}

}  // namespace vuqra
