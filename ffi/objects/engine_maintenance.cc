// The engine's maintenance methods: stats, verify_integrity, backup and compact. An in-memory
// database answers them without asking its storage engine; an on-disk one asks its storage.
#include <string>
#include <utility>

#include "core/stats/db_stats.h"
#include "ffi/objects/engine.h"
#include "storage-lsm/db/lsm_reports.h"

namespace vuqra::ffi {

namespace {

// The wording is part of the error callers see, and engine_maintenance_test.cc compares it in
// full, so a change here needs the same change there.
constexpr std::string_view kBackupNeedsDisk =
    "backup needs an on-disk database; this one is in memory";

// Taken by value so that the table names can be moved into the boundary record instead of copied;
// the counts are plain numbers.
FfiDbStats to_ffi_stats(DbStats stats) {
  FfiDbStats out;
  out.nodes = stats.nodes;
  out.edges = stats.edges;
  out.tables.reserve(stats.tables.size());
  // The reference must stay non-const, or std::move(table) would quietly copy each name. The order
  // of the tables is kept as the core gives it.
  for (auto& [table, rows] : stats.tables) {
    out.tables.push_back(FfiTableCount{std::move(table), rows});
  }
  return out;  // no storage figures: those belong to an on-disk database
}

FfiStorageStats to_ffi_storage(const LsmStats& lsm) {
  FfiStorageStats out;
  out.file_bytes = lsm.file_bytes;
  // The cast keeps the value modulo 2^32: a count of 7 stays 7, while 4294967301 would arrive as
  // 5.
  out.sstable_count = static_cast<uint32_t>(lsm.sstable_count);  // low 32 bits, as documented
  out.legacy_sstable_count = static_cast<uint32_t>(lsm.legacy_sstable_count);
  out.sstable_bytes = lsm.sstable_bytes;
  out.sstable_entries = lsm.sstable_entries;
  out.memtable_entries = lsm.memtable_entries;
  out.memtable_bytes = lsm.memtable_bytes;
  out.wal_bytes = lsm.wal_bytes;
  out.reclaimable_bytes = lsm.reclaimable_bytes;
  return out;
}

}  // namespace

FfiResult<FfiDbStats> VuqraEngine::stats() const {
  // with_db hands Answer the database the engine holds, and overload resolution on its type picks
  // the branch. Both overloads must return the same type. The closed test is with_db's work, so
  // none is needed here; the other methods below follow this pattern.
  struct Answer {
    FfiResult<FfiDbStats> operator()(const MemDb& db) const {
      Result<DbStats> counts = db_stats(db);
      if (!counts.ok()) return to_ffi_error(std::move(counts).error());
      return to_ffi_stats(std::move(counts).value());
    }
    FfiResult<FfiDbStats> operator()(const LsmDb& db) const {
      Result<DbStats> counts = db_stats(db);
      if (!counts.ok()) return to_ffi_error(std::move(counts).error());
      // The storage is asked only after the row counts succeeded, and a failure of either call
      // fails the whole method, so a caller never receives counts with the storage figures missing
      // by error.
      Result<LsmStats> storage = db.storage()->stats();
      if (!storage.ok()) return to_ffi_error(std::move(storage).error());
      FfiDbStats out = to_ffi_stats(std::move(counts).value());
      // Filling this optional is what tells an on-disk answer from an in-memory one.
      out.storage = to_ffi_storage(storage.value());
      return out;
    }
  };
  return with_db(Answer{});
}

FfiResult<FfiIntegrityReport> VuqraEngine::verify_integrity() const {
  struct Answer {
    FfiResult<FfiIntegrityReport> operator()(const MemDb&) const {
      return FfiIntegrityReport{};  // nothing is stored that could be damaged
    }
    FfiResult<FfiIntegrityReport> operator()(const LsmDb& db) const {
      Result<IntegrityReport> checked = db.storage()->verify_integrity();
      // An error from the storage is returned in place of a report, so no partial counts reach the
      // caller.
      if (!checked.ok()) return to_ffi_error(std::move(checked).error());
      const IntegrityReport& report = checked.value();
      FfiIntegrityReport out;
      out.sstables_checked = static_cast<uint32_t>(report.sstables_checked);  // low 32 bits
      out.blocks_verified = report.blocks_verified;
      out.legacy_blocks_unchecked = report.legacy_blocks_unchecked;
      out.entries = report.entries;
      out.wal_records = report.wal_records;
      return out;
    }
  };
  return with_db(Answer{});
}

FfiResult<void> VuqraEngine::backup(std::string dest) const {
  struct Answer {
    // Refers to backup's own parameter, which outlives the with_db call, so the path is not copied
    // again.
    const std::string& dest;
    FfiResult<void> operator()(const MemDb&) const {
      // The refusal does not look at dest. A closed in-memory database reports that it is closed
      // instead, since with_db tests that before it calls Answer.
      return FfiVuqError{FfiVuqError::InvalidArgument{std::string(kBackupNeedsDisk)}};
    }
    FfiResult<void> operator()(const LsmDb& db) const {
      Status copied = db.storage()->backup_to(dest);
      if (!copied.ok()) return to_ffi_error(std::move(copied).error());
      return {};
    }
  };
  return with_db(Answer{dest});
}

FfiResult<void> VuqraEngine::compact() const {
  // Of the four methods only compact tests the flag, and it does so before with_db: with a
  // transaction flagged on a closed engine the answer is TransactionInProgress, not
  // DatabaseClosed.
  if (tx_active_->load(std::memory_order_acquire)) {
    return FfiVuqError{FfiVuqError::TransactionInProgress{}};
  }
  struct Answer {
    // This success is reached only past the flag and closed tests, so an in-memory compact can
    // still be refused.
    FfiResult<void> operator()(const MemDb&) const { return {}; }  // nothing to merge in memory
    FfiResult<void> operator()(const LsmDb& db) const {
      Status compacted = db.storage()->force_compact();
      if (!compacted.ok()) return to_ffi_error(std::move(compacted).error());
      return {};
    }
  };
  return with_db(Answer{});
}

}  // namespace vuqra::ffi
