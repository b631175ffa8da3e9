// VuqraEngine: the exported database object. It owns the database's Db over one storage engine
// behind a reader-writer lock whose empty slot means "closed", and shares one transaction-open
// flag with the explicit transactions it begins. Every method follows one skeleton (read, write,
// with_backend below): fallible conversions first, then the flag test (writes only), the read
// lock for the whole operation, the closed test, and Db::read_tx / Db::write_tx.
// Thread-safety: any number of host threads may call one engine at once; only close takes the
// lock in write mode.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/db.h"
#include "ffi/error.h"
#include "ffi/handle.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::ffi {

class VuqraTransaction;

class VuqraEngine final : public FfiObject {
 public:
  static constexpr std::string_view kExportedName = "VuqraEngine";

  using MemDb = Db<MemoryStorageBackend>;
  // The database, one alternative per storage engine (the on-disk engine joins as the first,
  // `Lsm`, with its constructors).
  using Backend = std::variant<MemDb>;

  // Builds the engine around a backend: a new, clear transaction flag; the slot holding it.
  explicit VuqraEngine(Backend backend);

  // ---- constructors and methods of the interface ----

  // A new, empty in-memory database. Never fails.
  static std::unique_ptr<VuqraEngine> in_memory();
  // Refused while a transaction is open; waits for the calls in flight, then empties the slot,
  // releasing this engine's share of the store. Closing a closed engine succeeds.
  FfiResult<void> close();
  bool is_closed() const;

  // Opens the explicit write transaction: TransactionInProgress while one is open (this one
  // untouched), DatabaseClosed, or the error of starting its worker (the flag cleared again).
  // Waits while an engine write is still committing. Defined with the transaction.
  FfiResult<std::unique_ptr<VuqraTransaction>> begin_transaction();

  // Maintenance: reads that run beside an open transaction on the last commit, except compact,
  // which is refused while one is open. An in-memory database answers without its engine.
  FfiResult<FfiDbStats> stats() const;
  FfiResult<FfiIntegrityReport> verify_integrity() const;
  FfiResult<void> backup(std::string dest) const;
  FfiResult<void> compact() const;

  // ---- the method skeleton ----

  // Runs `fn(const Backend&)` under the read lock, or reports DatabaseClosed. `fn` returns an
  // FfiResult; the lock is held until it returns.
  template <typename Fn>
  auto with_backend(Fn&& fn) const {
    using R = decltype(std::visit(fn, std::declval<const Backend&>()));
    std::shared_lock lock(mu_);
    if (!backend_) return R(FfiVuqError{FfiVuqError::DatabaseClosed{}});
    return std::visit(fn, *backend_);
  }

  // A read method's operation: `op(ReadTx&) -> Result<T>` for each engine's read transaction,
  // run on one snapshot. Reads ignore the transaction flag and see the last committed state.
  template <typename Op>
  auto read(Op&& op) const {
    return with_backend([&](const auto& db) { return to_ffi_result(db.read_tx(op)); });
  }

  // A write method's operation: `op(DbWriteBatch<WriteTx>&) -> Result<T>` for each engine,
  // run in one storage write transaction that commits when it succeeds and is discarded when it
  // fails (also when it throws). Refused with TransactionInProgress while a transaction is open.
  template <typename Op>
  auto write(Op&& op) const {
    auto run = [&](const auto& db) { return to_ffi_result(db.write_tx(op)); };
    using R = decltype(std::visit(run, std::declval<const Backend&>()));
    if (tx_active_->load(std::memory_order_acquire)) {
      return R(FfiVuqError{FfiVuqError::TransactionInProgress{}});
    }
    return with_backend(run);
  }

  // The transaction-open flag this engine shares with the transaction it begins.
  const std::shared_ptr<std::atomic<bool>>& tx_active() const { return tx_active_; }

 private:
  std::shared_ptr<std::atomic<bool>> tx_active_;
  mutable std::shared_mutex mu_;
  std::optional<Backend> backend_;  // guarded by mu_; empty once closed
};

}  // namespace vuqra::ffi
