// The engine's maintenance methods: verify_integrity, backup and compact. An in-memory
// database answers them without asking its storage engine.
#include <string>
#include <utility>

#include "ffi/engine.h"

namespace vuqra::ffi {

namespace {

constexpr std::string_view kBackupNeedsDisk =
    "backup needs an on-disk database; this one is in memory";

}  // namespace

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
