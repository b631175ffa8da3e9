#include "ffi/objects/transaction.h"

namespace vuqra::ffi {

VuqraTransaction::VuqraTransaction(std::shared_ptr<std::atomic<bool>> tx_active, TxWorker worker,
                                   std::shared_ptr<GraphQueryCache> graph_queries,
                                   std::shared_ptr<SqlStatementCache> sql_statements)
    : tx_active_(std::move(tx_active)),
      graph_queries_(std::move(graph_queries)),
      sql_statements_(std::move(sql_statements)),
      worker_(std::move(worker)) {}

VuqraTransaction::~VuqraTransaction() {
  // Deliberately ignored: a discard has nothing to report, and an ended transaction is no error.
  // It allocates nothing, so releasing a transaction cannot fail for want of memory.
  static_cast<void>(end(false));
}

FfiResult<void> VuqraTransaction::commit() { return end(true); }

FfiResult<void> VuqraTransaction::rollback() {
  FfiResult<void> ended = end(false);
  if (!ended.ok() &&
      std::holds_alternative<FfiVuqError::TransactionClosed>(ended.error().variant)) {
    return {};
  }
  return ended;
}

bool VuqraTransaction::is_active() const {
  std::lock_guard lock(worker_mu_);
  return worker_.has_value();
}

FfiResult<void> VuqraTransaction::check_usable() const {
  // Every call passes here: the flag spares it the lock until a failure has been stored.
  if (!failed_.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(failure_mu_);
  if (failure_) return FfiVuqError{FfiVuqError::TransactionAborted{*failure_}};
  return FfiVuqError{FfiVuqError::TransactionAborted{display(call_failed())}};
}

void VuqraTransaction::store_failure(const FfiVuqError& error) {
  if (std::holds_alternative<FfiVuqError::TransactionClosed>(error.variant)) return;
  // Aborted first: a text that cannot be formed for want of memory loses only the text.
  failed_.store(true, std::memory_order_release);
  std::string text = display(error);  // formed before the lock
  std::lock_guard lock(failure_mu_);
  failure_ = std::move(text);
}

FfiResult<void> VuqraTransaction::end(bool commit) {
  EndingWorker ending(*tx_active_);
  {
    std::lock_guard lock(worker_mu_);
    if (!worker_) return FfiVuqError{FfiVuqError::TransactionClosed{}};
    ending.worker.emplace(std::move(*worker_));
    worker_.reset();
  }
  if (!commit) return {};  // the discard is the release of the worker, without allocation
  if (FfiResult<void> usable = check_usable(); !usable.ok()) return usable;  // aborted
  return to_ffi_result(std::visit([](auto& w) { return w.commit(); }, *ending.worker));
}

VuqraTransaction::EndingWorker::~EndingWorker() {
  if (!worker) return;
  worker.reset();  // discards if the thread still runs, and waits for it
  // The thread has finished, so the storage write slot is free for whoever sees the flag clear.
  tx_active_.exchange(false, std::memory_order_acq_rel);
}

}  // namespace vuqra::ffi
