// VuqraEngine's transactions: starting one. The transaction's own methods are in transaction.cc.
#include "ffi/objects/transaction.h"

namespace vuqra::ffi {

FfiResult<std::unique_ptr<VuqraTransaction>> VuqraEngine::begin_transaction() {
  bool idle = false;
  if (!tx_active_->compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    return FfiVuqError{FfiVuqError::TransactionInProgress{}};  // the flag is the open one's
  }
  // Under the read lock from the closed test until the worker is ready: close waits for it, and
  // the worker's begin waits for an engine write still in progress (none can start now).
  FfiResult<TxWorker> started = with_db([](const auto& db) -> FfiResult<TxWorker> {
    using StartedWorker = Worker<std::remove_cvref_t<decltype(*db.storage())>>;
    Result<StartedWorker> worker = StartedWorker::start(db);
    if (!worker.ok()) return to_ffi_error(std::move(worker).error());
    return TxWorker(std::in_place_type<StartedWorker>, std::move(worker).value());
  });
  if (!started.ok()) {
    tx_active_->exchange(false, std::memory_order_acq_rel);
    return std::move(started).error();
  }
  return std::make_unique<VuqraTransaction>(tx_active_, std::move(started).value(), graph_queries_,
                                            sql_statements_);
}

}  // namespace vuqra::ffi
