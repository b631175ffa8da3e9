// The engine's maintenance methods: stats, verify_integrity, backup and compact. An in-memory
// database answers them without asking its storage engine.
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

}  // namespace

FfiResult<FfiDbStats> VuqraEngine::stats() const {
  return with_backend([](const MemDb& db) -> FfiResult<FfiDbStats> {
    Result<DbStats> counts = db_stats(db);
    if (!counts.ok()) return to_ffi_error(std::move(counts).error());
    return to_ffi_stats(std::move(counts).value());
  });
}

FfiResult<FfiIntegrityReport> VuqraEngine::verify_integrity() const {
  return with_backend([](const MemDb&) -> FfiResult<FfiIntegrityReport> {
    return FfiIntegrityReport{};  // nothing is stored that could be damaged
  });
}

FfiResult<void> VuqraEngine::backup(std::string dest) const {
  static_cast<void>(dest);  // only an on-disk database has somewhere to copy from
  return with_backend([](const MemDb&) -> FfiResult<void> {
    return FfiVuqError{FfiVuqError::InvalidArgument{std::string(kBackupNeedsDisk)}};
  });
}

FfiResult<void> VuqraEngine::compact() const {
  if (tx_active_->load(std::memory_order_acquire)) {
    return FfiVuqError{FfiVuqError::TransactionInProgress{}};
  }
  return with_backend([](const MemDb&) -> FfiResult<void> { return {}; });
}

}  // namespace vuqra::ffi
