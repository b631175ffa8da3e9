// Db: the database object, one storage engine (its storage) behind a shared reference, with the
// two functions through which every operation reaches the store; DbWriteBatch: the write
// transaction an operation runs in. Thread-safety: a Db may be copied and used from any number of
// threads; write_tx calls on one storage run one at a time (the storage's writer slot).
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

template <typename T>
inline constexpr bool kIsResult = false;
template <typename T>
inline constexpr bool kIsResult<Result<T>> = true;

// The single write transaction as an operation sees it: a reader of its own writes and a writer.
// Operations never commit; whoever made the batch takes the transaction out and commits it.
// Destroying the batch with the transaction inside discards every pending write (rollback).
template <StorageWriteTx WriteTx>
class DbWriteBatch {
 public:
  explicit DbWriteBatch(WriteTx tx) : tx_(std::move(tx)) {}

  WriteTx& tx() { return tx_; }
  const WriteTx& tx() const { return tx_; }
  // Takes the transaction out, to commit it.
  WriteTx take() && { return std::move(tx_); }

 private:
  WriteTx tx_;
};

template <StorageBackend Storage>
class Db {
 public:
  using ReadTx = typename Storage::ReadTx;
  using WriteTx = typename Storage::WriteTx;
  using WriteBatch = DbWriteBatch<WriteTx>;

  explicit Db(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

  // The storage engine every transaction of this database begins on.
  const std::shared_ptr<Storage>& storage() const { return storage_; }

  // Runs `op(ReadTx&) -> Result<T>` on one fresh snapshot and gives its result, or the error of
  // beginning the snapshot (then `op` does not run).
  template <typename Op>
    requires std::invocable<Op, ReadTx&> && kIsResult<std::invoke_result_t<Op, ReadTx&>>
  std::invoke_result_t<Op, ReadTx&> read_tx(Op&& op) const {
    Result<ReadTx> tx = storage_->begin_read();
    if (!tx.ok()) return std::move(tx).error();
    return std::invoke(std::forward<Op>(op), *tx);
  }

  // Runs `op(WriteBatch&) -> Result<T>` in the one write transaction (waiting while another
  // lives) and commits when it succeeds: the value, or the first error of beginning, the
  // operation or the commit. On an error or an exception out of `op` the pending writes are
  // discarded and the writer slot is freed.
  template <typename Op>
    requires std::invocable<Op, WriteBatch&> && kIsResult<std::invoke_result_t<Op, WriteBatch&>>
  std::invoke_result_t<Op, WriteBatch&> write_tx(Op&& op) const {
    Result<WriteTx> tx = storage_->begin_write();
    if (!tx.ok()) return std::move(tx).error();
    WriteBatch batch(std::move(*tx));
    std::invoke_result_t<Op, WriteBatch&> result = std::invoke(std::forward<Op>(op), batch);
    if (!result.ok()) return result;
    Status committed = std::move(batch).take().commit();
    if (!committed.ok()) return std::move(committed).error();
    return result;
  }

 private:
  std::shared_ptr<Storage> storage_;
};

}  // namespace vuqra
