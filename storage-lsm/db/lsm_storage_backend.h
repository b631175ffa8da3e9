// LsmStorageBackend: the on-disk storage engine, one object per open store file (a
// StorageBackend). Commits append one log frame and sync it, then apply to the active memtable;
// full memtables are flushed into sorted tables at the end of the file, and once enough tables
// exist they are compacted into a fresh file moved over the store. All of it runs on the
// committing thread.
// Thread-safety: shared by any number of threads. Locks nest writer slot -> container_ ->
// state_ -> status; state_ is never held across file input or output. Readers wait only for
// state_.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/storage.h"
#include "storage-lsm/db/lsm_options.h"
#include "storage-lsm/db/lsm_read_tx.h"
#include "storage-lsm/db/lsm_reports.h"
#include "storage-lsm/db/lsm_write_tx.h"
#include "storage-lsm/db/pending_source.h"
#include "storage-lsm/db/pending_writes.h"
#include "storage-lsm/db/read_snapshot.h"
#include "storage-lsm/env/env.h"
#include "storage-lsm/log/container.h"
#include "storage-lsm/log/wal.h"
#include "storage-lsm/table/store_mapping.h"

namespace vuqra {

inline constexpr std::string_view kCompactionTmpSuffix = ".compact.tmp";

// `path` with `suffix` appended.
std::string with_suffix(std::string_view path, std::string_view suffix);
// The temporary file a compaction writes before moving it over the store.
std::string compaction_tmp_path(std::string_view path);

// Tells a torn tail from damage where the log's replay stopped (`stop`, before the end of the
// file): the Corruption to report when valid frames behind it show that cutting there would drop
// acknowledged commits (wal::damage_after); nullopt for a torn tail, which may be cut.
// `invalid_slot` is the header slot that was passed over because it does not validate: frames
// behind its publication show it was damaged after it was written, not torn while it was.
Result<std::optional<VuqError>> damage_behind_log(File& file, uint64_t stop,
                                                  std::optional<uint8_t> invalid_slot);
// How often an open starts again from the path when the file it locked was replaced meanwhile.
inline constexpr int kStoreLockAttempts = 64;

// A store file opened and locked, and its own name: the path it was opened by with every
// symbolic link followed. Compaction moves its new file over that name, so that a link stays a
// link and names the new file too.
struct LockedStoreFile {
  std::shared_ptr<File> file;
  std::string path;
};

// Opens the store file at `path` (creating it when missing) and takes its exclusive lock, then
// resolves the path and confirms that it still names the locked file, starting again when it
// does not: only then may the caller read, cut or write the store, or remove its temporaries.
// DatabaseLocked while another open holds it; Backend when the file has more than one hard link
// (see hard_links_error).
Result<LockedStoreFile> open_locked_store_file(Env& env, const std::string& path);
// Why a store file with `links` hard links is refused: a compaction replaces the file under one
// name only, and the other names would go on naming the old file, a second store.
VuqError hard_links_error(std::string_view path, uint64_t links);
// The Corruption for a damaged header slot whose publication later commits follow.
VuqError damaged_slot_error(uint8_t slot);
// Whether `error` is an open's refusal that LsmOptions::recover gets past (damage_behind_log's
// errors), so that a host may name the option beside it.
bool recover_gets_past(const VuqError& error);

class LsmStorageBackend : public std::enable_shared_from_this<LsmStorageBackend> {
 public:
  using ReadTx = LsmReadTx;
  using WriteTx = LsmWriteTx;

  // Opens the store at `path`, creating it (and its missing directories) when it is missing:
  // takes the file's exclusive lock (DatabaseLocked while another open holds it, in this process
  // too), refuses a file with more than one hard link, and from then on works on the file's own
  // name (symbolic links followed), beside which it removes the temporaries a compaction or a
  // recover left when its process died, replays the log into the active memtable (cutting a torn
  // tail off the file) and opens the sorted tables. Nothing is flushed. Damage that valid frames follow (in the log, or in a header
  // slot passed over) is no torn tail: the open fails with Corruption and leaves the file as it is;
  // with `options.recover` it copies the bytes from the damage on into a new file beside the store
  // (copy_cut_bytes), cuts them off and opens what stands.
  static Result<std::shared_ptr<LsmStorageBackend>> open_with_options(std::string_view path,
                                                                      const LsmOptions& options,
                                                                      Env& env);
  static Result<std::shared_ptr<LsmStorageBackend>> open_with_options(std::string_view path,
                                                                      const LsmOptions& options);

  LsmStorageBackend(const LsmStorageBackend&) = delete;
  LsmStorageBackend& operator=(const LsmStorageBackend&) = delete;

  // Fail only once the engine stopped reads (see failure()). A transaction keeps the engine (and
  // so the file and its lock) alive.
  Result<LsmReadTx> begin_read();
  // Waits while another write transaction or a forced compaction holds the writer slot.
  Result<LsmWriteTx> begin_write();
  // The current memtables and tables, shared (no data is copied).
  std::shared_ptr<const ReadSnapshot> snapshot() const;

  // Flushes the active memtable and compacts every table into a fresh file, waiting for the
  // writer slot. With no tables and an empty memtable nothing changes.
  Status force_compact();

  // Writes a compacted copy of the last committed state (no tombstones, one table) as a new
  // store at `target`, creating its missing directories. Never replaces an existing entry: a
  // target that exists fails with "backup target '{}' already exists". Runs beside commits.
  Status backup_to(std::string_view target) const;
  // File-level figures; holds the container lock, so it waits for a log append in progress.
  Result<LsmStats> stats() const;
  // Re-reads every table block, the header, the manifest and the log region; the first damage
  // found is the result, reported as the next open would see it. A failing flush or compaction
  // does not change the answer (see maintenance_error()).
  Result<IntegrityReport> verify_integrity() const;

  // The failure of the last flush or compaction, while it stands: a failed flush is retried at
  // each commit with writes; a failed compaction after more tables were flushed, twice as many
  // more after each failure in a row. A commit whose frame was synced succeeds even when its
  // maintenance fails.
  std::optional<VuqError> maintenance_error() const;
  // Set once a write failed in a way that leaves the file's durable state unknown (a failed
  // sync, a failed cut-back, a failed header write, a failed directory sync after the switch to
  // a compacted file): every later commit with writes is refused until the store is reopened.
  // Also set, and then reads, backups and figures are refused as well (transactions already
  // begun keep their snapshots), once the state in memory may no longer match the file: an
  // exception (memory running out) while a commit whose frame is durable is applied, or while
  // a flush or compaction runs. The reopen replays the log, that commit's frame included.
  std::optional<VuqError> failure() const;

  // The path as the caller gave it, which messages name.
  const std::string& path() const { return path_; }
  // The store file's own name (see LockedStoreFile), which compaction writes beside and over.
  const std::string& file_path() const { return file_path_; }
  const LsmOptions& options() const { return options_; }
  // The decoded blocks the store's readers share; null when the options keep none.
  std::shared_ptr<BlockCache> block_cache() const;

 private:
  friend class LsmWriteTx;

  struct EngineState {
    std::vector<std::shared_ptr<const Memtable>> frozen;         // oldest first
    std::vector<std::shared_ptr<const SstableHandle>> sstables;  // ascending generation
    std::shared_ptr<const Memtable> active;
    uint64_t next_sstable_id = 1;
    uint64_t wal_region_start = 0;
    uint64_t manifest_len = 0;
    uint64_t store = new_store_number();
    uint64_t commits = 0;  // commits with writes since the open
    std::shared_ptr<const TreeVersionMap> versions = std::make_shared<const TreeVersionMap>();
  };

  struct ContainerWriter {
    std::shared_ptr<File> file;
    std::shared_ptr<StoreMapping> mapping;  // shared by the tables written through it
    SlotPosition header;
  };

  LsmStorageBackend(std::string path, std::string file_path, LsmOptions options, Env& env,
                    EngineState state, ContainerWriter container);

  // Writer slot: a flag rather than a held mutex, so that a transaction may end on another
  // thread than the one that began it.
  void acquire_writer();
  void release_writer();

  // Run while holding the writer slot.
  Status commit_pending(const PendingWrites& pending);
  Status maintain();
  Status flush();
  Status compact_all(bool force);
  // compact_all, and the back-off after it fails: the next attempt waits for more tables, twice
  // as many more after each failure in a row, so that a compaction that cannot succeed (no room
  // for its new file, no right to create it) costs a bounded share of the writes instead of a
  // flush and a rewrite at every commit.
  Status compact_backing_off(bool force);

  // Under state_ (either mode): the current memtables and tables.
  std::shared_ptr<const ReadSnapshot> snapshot_locked() const;
  // snapshot(), refused once the engine stopped reads.
  Result<std::shared_ptr<const ReadSnapshot>> readable_snapshot() const;

  // Under container_: wal::append_frame, then what its failure asks of the engine (fresh
  // mappings after a cut, a fail-stop).
  Status append_frame(const WalOpSource& ops);
  // Under container_: cuts the file back to `end` and syncs, or fail-stops.
  void cut_back(uint64_t end);
  // Under container_: after the file was cut, mappings are taken afresh.
  void forget_cut_bytes();
  void fail_stop(const VuqError& cause);
  // Stops reads as well as writes after `cause` broke off `what` (see failure()). Called with
  // state_ held for writing where the exception left it changed, so that no snapshot is taken of
  // what it left. Makes no allocation before the stop is in force.
  void fail_stop_all(std::string_view what, const std::exception& cause) noexcept;
  // Runs `step`, which changes the state in memory; an exception out of it stops the engine
  // (fail_stop_all) and is answered with failure().
  template <typename Step>
  Status stop_on_exception(std::string_view what, Step&& step);
  // Refuses writes once a failure stands.
  Status check_usable() const;
  // Refuses reads once the engine stopped them; under state_ (either mode) when a snapshot follows.
  Status check_readable() const;
  // The failure that stands, or a fixed text when there was no memory to form it.
  VuqError stopped_error() const;
  uint64_t take_generation();

  const std::string path_;
  const std::string file_path_;
  const LsmOptions options_;
  Env& env_;
  const std::shared_ptr<BlockCache> block_cache_;  // every mapping of the store names it
  // What the last commits wrote, for readers bringing a tree's derived data up to date.
  const std::shared_ptr<CommitHistory> history_ = std::make_shared<CommitHistory>();
  // What readers derived from the store's contents; it goes with the store.
  const std::shared_ptr<StoreCaches> caches_ = std::make_shared<StoreCaches>();

  std::mutex writer_mutex_;
  std::condition_variable writer_free_;
  bool writer_active_ = false;  // Guarded by writer_mutex_.
  uint64_t epoch_ = 1;          // the last memtable edit epoch; only the writer touches it
  // Compaction back-off; only the writer touches these. While a failure stands, no compaction
  // is tried (nor a memtable flushed for its sake) below `compaction_retry_tables_` tables.
  std::optional<VuqError> compaction_failure_;
  size_t compaction_retry_tables_ = 0;
  size_t compaction_backoff_step_ = 0;

  mutable std::mutex container_mutex_;
  ContainerWriter container_;  // Guarded by container_mutex_.

  mutable std::shared_mutex state_mutex_;
  EngineState state_;  // Guarded by state_mutex_.

  // Set under state_ held for writing (or after the change that failed), and never cleared: read
  // without status_mutex_, so that a stop needs no allocation and a snapshot sees it under state_.
  std::atomic<bool> reads_stopped_{false};

  // Taken inside state_ by fail_stop_all, never the other way round.
  mutable std::mutex status_mutex_;
  std::optional<VuqError> maintenance_error_;  // Guarded by status_mutex_.
  std::optional<VuqError> failure_;            // Guarded by status_mutex_.
};

template <typename Step>
Status LsmStorageBackend::stop_on_exception(std::string_view what, Step&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    fail_stop_all(what, e);
  }
  return stopped_error();
}

static_assert(StorageBackend<LsmStorageBackend>);

}  // namespace vuqra
