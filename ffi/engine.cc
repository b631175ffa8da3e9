#include "ffi/engine.h"

namespace vuqra::ffi {

VuqraEngine::VuqraEngine(Backend backend)
    : tx_active_(std::make_shared<std::atomic<bool>>(false)), backend_(std::move(backend)) {}

std::unique_ptr<VuqraEngine> VuqraEngine::in_memory() {
  return std::make_unique<VuqraEngine>(MemDb(std::make_shared<MemoryStorageBackend>()));
}

FfiResult<void> VuqraEngine::close() {
  // The flag is tested before the lock, so a close never waits behind an open transaction.
  if (tx_active_->load(std::memory_order_acquire)) {
    return FfiVuqError{FfiVuqError::TransactionInProgress{}};
  }
  std::unique_lock lock(mu_);
  // Again under the lock: a begin_transaction that set the flag after the test above may have
  // taken the read lock first, and its transaction must not lose the store under it. One that
  // sets it from now on waits for this lock and finds the database closed.
  if (tx_active_->load(std::memory_order_acquire)) {
    return FfiVuqError{FfiVuqError::TransactionInProgress{}};
  }
  backend_.reset();  // drops this engine's share of the store while the lock is held
  return {};
}

bool VuqraEngine::is_closed() const {
  std::shared_lock lock(mu_);
  return !backend_.has_value();
}

}  // namespace vuqra::ffi
