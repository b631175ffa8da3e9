#include "storage-lsm/db/lsm_storage_backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <utility>

#include "storage-lsm/db/cut_copy.h"
#include "storage-lsm/env/posix_env.h"
#include "storage-lsm/log/wal.h"

namespace vuqra {

std::string with_suffix(std::string_view path, std::string_view suffix) {
  std::string out(path);
  out.append(suffix);
  return out;
}

std::string compaction_tmp_path(std::string_view path) {
  return with_suffix(path, kCompactionTmpSuffix);
}

namespace {

// The fixed parts of damage_behind_log's texts, which recover_gets_past recognises.
constexpr std::string_view kSlotTextStart = "header slot ";
constexpr std::string_view kSlotTextEnd =
    " is damaged and the store holds commits published after it";
constexpr std::string_view kLogTextStart = "write-ahead log is damaged at offset ";

}  // namespace

VuqError damaged_slot_error(uint8_t slot) {
  return VuqError::corruption(
      fmt::format("{}{}{}", kSlotTextStart, slot == 0 ? 'A' : 'B', kSlotTextEnd));
}

bool recover_gets_past(const VuqError& error) {
  const std::string& m = error.message();
  return error.kind() == VuqError::Kind::Corruption &&
         (m.starts_with(kLogTextStart) ||
          (m.starts_with(kSlotTextStart) && m.ends_with(kSlotTextEnd)));
}

Result<std::optional<VuqError>> damage_behind_log(File& file, uint64_t stop,
                                                  std::optional<uint8_t> invalid_slot) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<wal::FrameRun> run, wal::damage_after(file, stop));
  if (!run) return std::optional<VuqError>();
  // Behind a passed-over publication replay stops at its table: the slot is what was damaged.
  if (invalid_slot) return std::optional<VuqError>(damaged_slot_error(*invalid_slot));
  return std::optional<VuqError>(VuqError::corruption(fmt::format(
      "{}{} with {} bytes of valid frames after it", kLogTextStart, stop, run->end - run->start)));
}

VuqError hard_links_error(std::string_view path, uint64_t links) {
  return VuqError::backend(fmt::format(
      "store file '{}' has {} hard links: a compaction replaces the file under one name and would "
      "part it from the others; remove the other links (a symbolic link may stand in for one)",
      path, links));
}

Result<LockedStoreFile> open_locked_store_file(Env& env, const std::string& path) {
  for (int attempt = 0; attempt < kStoreLockAttempts; ++attempt) {
    VUQ_ASSIGN_OR_RETURN(std::shared_ptr<File> file, container::open_container_file(env, path));
    VUQ_ASSIGN_OR_RETURN(const bool locked, file->try_lock_exclusive());
    if (!locked) return VuqError::database_locked(path);
    // A compaction may have moved a new file over the path between the open and the lock, and
    // let go of the replaced one: its lock then guards nothing, and whatever is written to it is
    // lost. Only the file the path names now is the store. The path is resolved only now that
    // the file exists; a link changed meanwhile fails the comparison like a replaced file.
    VUQ_ASSIGN_OR_RETURN(std::optional<std::string> resolved, env.resolve(path));
    if (!resolved) continue;
    VUQ_ASSIGN_OR_RETURN(const FileIdentity held, file->identity());
    VUQ_ASSIGN_OR_RETURN(const std::optional<FileIdentity> named, env.identity_of(*resolved));
    if (named != held) continue;
    VUQ_ASSIGN_OR_RETURN(const uint64_t links, file->link_count());
    if (links > 1) return hard_links_error(path, links);
    return LockedStoreFile{std::move(file), std::move(*resolved)};
  }
  // The file keeps being replaced: someone holds the store and is compacting it.
  return VuqError::database_locked(path);
}

LsmStorageBackend::LsmStorageBackend(std::string path, std::string file_path, LsmOptions options,
                                     Env& env, EngineState state, ContainerWriter container)
    : path_(std::move(path)),
      file_path_(std::move(file_path)),
      options_(options),
      env_(env),
      block_cache_(container.mapping->block_cache()),
      container_(std::move(container)),
      state_(std::move(state)) {}

Result<std::shared_ptr<LsmStorageBackend>> LsmStorageBackend::open_with_options(
    std::string_view path, const LsmOptions& options) {
  return open_with_options(path, options, PosixEnv::instance());
}

Result<std::shared_ptr<LsmStorageBackend>> LsmStorageBackend::open_with_options(
    std::string_view path, const LsmOptions& options, Env& env) {
  std::string owned(path);
  if (const std::string parent = parent_directory(owned); parent != ".") {
    VUQ_TRY(make_dirs_durable(env, parent));
  }
  VUQ_ASSIGN_OR_RETURN(LockedStoreFile locked, open_locked_store_file(env, owned));
  std::shared_ptr<File> file = std::move(locked.file);
  // A leftover temporary is a compaction that never reached its rename, or a recover that never
  // named its copy: the store is whole without it, and whether the removal works changes nothing.
  static_cast<void>(env.remove(compaction_tmp_path(locked.path)));
  static_cast<void>(env.remove(cut_copy_tmp_path(locked.path)));

  VUQ_ASSIGN_OR_RETURN(OpenedContainer opened, container::open_or_create(*file));
  VUQ_ASSIGN_OR_RETURN(wal::Replay replay,
                       wal::replay_from(*file, opened.manifest.wal_region_start));
  VUQ_ASSIGN_OR_RETURN(const uint64_t size, file->size());
  if (replay.end < size) {
    // Only a torn tail may be cut: damage that acknowledged commits follow is reported, and the
    // file is left as it is for whoever repairs it.
    VUQ_ASSIGN_OR_RETURN(const std::optional<VuqError> damage,
                         damage_behind_log(*file, replay.end, opened.invalid_other_slot));
    if (damage) {
      if (!options.recover) return *damage;
      // The bytes from the damage on are kept beside the store before they are cut: the cut
      // makes the store usable again, the copy leaves every byte for whoever repairs it.
      VUQ_TRY(copy_cut_bytes(env, locked.path, *file, replay.end, size));
    }
    // A torn tail is removed for good, so that later frames never land behind it.
    VUQ_TRY(file->truncate(replay.end));
    VUQ_TRY(file->sync());
  }

  auto active = std::make_shared<Memtable>();
  const BTreeEdit edit{1, BTreeShape{}};
  for (const WalRecord& record : replay.records) {
    for (const WalOp& op : record.ops) {
      active->put(edit, op.key,
                  op.value ? std::optional<std::string_view>(*op.value) : std::nullopt);
    }
  }

  auto mapping = std::make_shared<StoreMapping>(
      file, options.block_cache_bytes > 0 ? std::make_shared<BlockCache>(options.block_cache_bytes)
                                          : nullptr);
  std::vector<std::shared_ptr<const SstableHandle>> tables;
  for (const SstableRef& ref : opened.manifest.sstables) {
    VUQ_ASSIGN_OR_RETURN(std::shared_ptr<SstableHandle> table,
                         SstableHandle::open(*mapping, ref.generation, ref.offset, ref.length));
    tables.push_back(std::move(table));
  }
  std::stable_sort(tables.begin(), tables.end(),
                   [](const auto& a, const auto& b) { return a->generation < b->generation; });

  EngineState state{.frozen = {},
                    .sstables = std::move(tables),
                    .active = std::move(active),
                    .next_sstable_id = opened.manifest.next_sstable_id,
                    .wal_region_start = opened.manifest.wal_region_start,
                    .manifest_len = opened.manifest_len};
  ContainerWriter writer{std::move(file), std::move(mapping), opened.header};
  return std::shared_ptr<LsmStorageBackend>(new LsmStorageBackend(
      std::move(owned), std::move(locked.path), options, env, std::move(state), std::move(writer)));
}

std::shared_ptr<const ReadSnapshot> LsmStorageBackend::snapshot() const {
  std::shared_lock lock(state_mutex_);
  return snapshot_locked();
}

std::shared_ptr<const ReadSnapshot> LsmStorageBackend::snapshot_locked() const {
  return std::make_shared<const ReadSnapshot>(
      ReadSnapshot{.frozen = state_.frozen,
                   .sstables = state_.sstables,
                   .active = state_.active,
                   .store = state_.store,
                   .versions = state_.versions,
                   .history = history_,
                   .caches = caches_});
}

std::shared_ptr<BlockCache> LsmStorageBackend::block_cache() const { return block_cache_; }

Result<std::shared_ptr<const ReadSnapshot>> LsmStorageBackend::readable_snapshot() const {
  // Under the state lock: a stop is in force before the lock that saw the state it leaves ends.
  std::shared_lock lock(state_mutex_);
  VUQ_TRY(check_readable());
  return snapshot_locked();
}

Result<LsmReadTx> LsmStorageBackend::begin_read() {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const ReadSnapshot> snap, readable_snapshot());
  return LsmReadTx(std::move(snap));
}

Result<LsmWriteTx> LsmStorageBackend::begin_write() {
  acquire_writer();
  LsmWriteTx tx(shared_from_this(), nullptr);  // owns the slot from here
  VUQ_ASSIGN_OR_RETURN(tx.snapshot_, readable_snapshot());
  return tx;
}

void LsmStorageBackend::acquire_writer() {
  std::unique_lock lock(writer_mutex_);
  writer_free_.wait(lock, [this] { return !writer_active_; });
  writer_active_ = true;
}

void LsmStorageBackend::release_writer() {
  {
    std::lock_guard lock(writer_mutex_);
    writer_active_ = false;
  }
  writer_free_.notify_one();
}

std::optional<VuqError> LsmStorageBackend::maintenance_error() const {
  std::lock_guard lock(status_mutex_);
  return maintenance_error_;
}

std::optional<VuqError> LsmStorageBackend::failure() const {
  std::lock_guard lock(status_mutex_);
  return failure_;
}

void LsmStorageBackend::fail_stop(const VuqError& cause) {
  std::lock_guard lock(status_mutex_);
  if (!failure_) {
    failure_ = VuqError::backend(fmt::format(
        "storage engine stopped after a failed write; reopen the database: {}", cause.message()));
  }
}

void LsmStorageBackend::fail_stop_all(std::string_view what, const std::exception& cause) noexcept {
  if (reads_stopped_.exchange(true, std::memory_order_acq_rel)) return;
  try {
    const bool out_of_memory = dynamic_cast<const std::bad_alloc*>(&cause) != nullptr;
    VuqError error = VuqError::backend(
        fmt::format("storage engine stopped: {} ({}); reopen the database, which replays its log",
                    what, out_of_memory ? std::string_view("out of memory") : cause.what()));
    std::lock_guard lock(status_mutex_);
    failure_ = std::move(error);
  } catch (...) {
    // No memory for the text: the stop stands all the same, and stopped_error() has a fixed one.
  }
}

VuqError LsmStorageBackend::stopped_error() const {
  {
    std::lock_guard lock(status_mutex_);
    if (failure_) return *failure_;
  }
  return VuqError::backend("storage engine stopped; reopen the database");
}

Status LsmStorageBackend::check_usable() const {
  if (reads_stopped_.load(std::memory_order_acquire)) return stopped_error();
  std::lock_guard lock(status_mutex_);
  if (failure_) return *failure_;
  return ok_status();
}

Status LsmStorageBackend::check_readable() const {
  if (reads_stopped_.load(std::memory_order_acquire)) return stopped_error();
  return ok_status();
}

uint64_t LsmStorageBackend::take_generation() {
  std::unique_lock lock(state_mutex_);
  return state_.next_sstable_id++;
}

}  // namespace vuqra
