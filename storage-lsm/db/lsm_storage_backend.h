// LsmStorageBackend: the on-disk storage engine, one object per open store file (a
// StorageBackend). Commits append one log frame and sync it, then apply to the active memtable;
// full memtables are flushed into sorted tables at the end of the file, and once enough tables
// exist they are compacted into a fresh file moved over the store. All of it runs on the
// committing thread.
// Thread-safety: shared by any number of threads. Locks nest writer slot -> container_ ->
// state_; state_ is never held across file input or output. Readers wait only for state_.
#pragma once

#include <condition_variable>
#include <cstdint>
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

// Opens the store file at `path` (creating it when missing) and takes its exclusive lock, then
// confirms that the path still names the locked file, starting again when it does not: only
// then may the caller read, cut or write the store, or remove its temporaries. DatabaseLocked
// while another open holds it.
Result<std::shared_ptr<File>> open_locked_store_file(Env& env, const std::string& path);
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
  // too), removes a leftover compaction temporary, replays the log into the active memtable
  // (cutting a torn tail off the file) and opens the sorted tables. Nothing is flushed. Damage
  // that valid frames follow (in the log, or in a header slot passed over) is no torn tail: the
  // open fails with Corruption and leaves the file as it is; with `options.recover` it copies the
  // bytes from the damage on into a new file beside the store (copy_cut_bytes), cuts them off
  // and opens what stands.
  static Result<std::shared_ptr<LsmStorageBackend>> open_with_options(std::string_view path,
                                                                      const LsmOptions& options,
                                                                      Env& env);
  static Result<std::shared_ptr<LsmStorageBackend>> open_with_options(std::string_view path,
                                                                      const LsmOptions& options);

  LsmStorageBackend(const LsmStorageBackend&) = delete;
  LsmStorageBackend& operator=(const LsmStorageBackend&) = delete;

  // Never fail. A transaction keeps the engine (and so the file and its lock) alive.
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
  std::optional<VuqError> failure() const;

  const std::string& path() const { return path_; }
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

  LsmStorageBackend(std::string path, LsmOptions options, Env& env, EngineState state,
                    ContainerWriter container);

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

  // Under container_: wal::append_frame, then what its failure asks of the engine (fresh
  // mappings after a cut, a fail-stop).
  Status append_frame(const WalOpSource& ops);
  // Under container_: cuts the file back to `end` and syncs, or fail-stops.
  void cut_back(uint64_t end);
  // Under container_: after the file was cut, mappings are taken afresh.
  void forget_cut_bytes();
  void fail_stop(const VuqError& cause);
  Status check_usable() const;
  uint64_t take_generation();

  const std::string path_;
  const LsmOptions options_;
  Env& env_;
  const std::shared_ptr<BlockCache> block_cache_;  // every mapping of the store names it
  // What the last commits wrote, for readers bringing a tree's derived data up to date.
  const std::shared_ptr<CommitHistory> history_ = std::make_shared<CommitHistory>();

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

  mutable std::mutex status_mutex_;
  std::optional<VuqError> maintenance_error_;  // Guarded by status_mutex_.
  std::optional<VuqError> failure_;            // Guarded by status_mutex_.
};

static_assert(StorageBackend<LsmStorageBackend>);

}  // namespace vuqra
