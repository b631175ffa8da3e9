// The engine's maintenance methods: stats, verify_integrity, backup and compact. An in-memory
// database answers them without asking its storage engine; an on-disk one asks its engine.
#include <string>
#include <utility>

#include "core/stats/db_stats.h"
#include "ffi/engine.h"

namespace vuqra::ffi {

namespace {

constexpr std::string_view kBackupNeedsDisk =
    "backup needs an on-disk database; this one is in memory";

FfiDbStats to_ffi_stats(DbStats stats) {
  FfiDbStats out;
  out.nodes = stats.nodes;
  out.edges = stats.edges;
  out.tables.reserve(stats.tables.size());
  for (auto& [table, rows] : stats.tables) {
    out.tables.push_back(FfiTableCount{std::move(table), rows});
  }
  return out;  // no storage figures: those belong to an on-disk database
}

// The on-disk engine's storage figures, integrity check and backup are not wired through here
// yet: until they are, the on-disk answers of stats, verify_integrity and backup report this
// instead of inventing figures. The one place to replace when they land.
FfiVuqError lsm_maintenance_unavailable(std::string_view method) {
  return FfiVuqError{FfiVuqError::Backend{
      std::string(method) + " is not available for an on-disk database in this build"}};
}

}  // namespace

FfiResult<FfiDbStats> VuqraEngine::stats() const {
  struct Answer {
    FfiResult<FfiDbStats> operator()(const MemDb& db) const {
      Result<DbStats> counts = db_stats(db);
      if (!counts.ok()) return to_ffi_error(std::move(counts).error());
      return to_ffi_stats(std::move(counts).value());
    }
    FfiResult<FfiDbStats> operator()(const LsmDb&) const {
      return lsm_maintenance_unavailable("stats");
    }
  };
  return with_backend(Answer{});
}

FfiResult<FfiIntegrityReport> VuqraEngine::verify_integrity() const {
  struct Answer {
    FfiResult<FfiIntegrityReport> operator()(const MemDb&) const {
      return FfiIntegrityReport{};  // nothing is stored that could be damaged
    }
    FfiResult<FfiIntegrityReport> operator()(const LsmDb&) const {
      return lsm_maintenance_unavailable("verify_integrity");
    }
  };
  return with_backend(Answer{});
}

FfiResult<void> VuqraEngine::backup(std::string dest) const {
  static_cast<void>(dest);  // read by the on-disk answer once it is wired
  struct Answer {
    FfiResult<void> operator()(const MemDb&) const {
      return FfiVuqError{FfiVuqError::InvalidArgument{std::string(kBackupNeedsDisk)}};
    }
    FfiResult<void> operator()(const LsmDb&) const { return lsm_maintenance_unavailable("backup"); }
  };
  return with_backend(Answer{});
}

FfiResult<void> VuqraEngine::compact() const {
  if (tx_active_->load(std::memory_order_acquire)) {
    return FfiVuqError{FfiVuqError::TransactionInProgress{}};
  }
  struct Answer {
    FfiResult<void> operator()(const MemDb&) const { return {}; }  // nothing to merge in memory
    FfiResult<void> operator()(const LsmDb& db) const {
      Status compacted = db.backend()->force_compact();
      if (!compacted.ok()) return to_ffi_error(std::move(compacted).error());
      return {};
    }
  };
  return with_backend(Answer{});
}

}  // namespace vuqra::ffi
