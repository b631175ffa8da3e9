// VuqraTransaction: the exported explicit write transaction. Its operations run one at a time on
// the transaction's worker thread (ffi/runtime/worker.h) against one storage write transaction;
// nothing is visible to the engine's readers before commit. The first failed operation aborts it:
// later operations report TransactionAborted until rollback (or commit, which then rolls back).
// Thread-safety: any number of host threads may call one transaction; operations queue on the
// worker mutex. Lock order: worker_mu_, then what the operation takes on the worker thread, or
// then failure_mu_; nothing is taken while failure_mu_ is held.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ffi/objects/engine.h"
#include "ffi/runtime/error.h"
#include "ffi/runtime/handle.h"
#include "ffi/runtime/worker.h"

namespace vuqra::ffi {

// The worker over the database's storage engine, in the alternative matching VuqraEngine::Backend.
using TxWorker = WorkerVariant<VuqraEngine::Backend>::type;

// FfiResult<T> for an operation that gives Result<T>.
template <typename R>
struct FfiResultOf;
template <typename T>
struct FfiResultOf<Result<T>> {
  using type = FfiResult<T>;
};

class VuqraTransaction final : public FfiObject {
 public:
  static constexpr std::string_view kCallFailed = "transaction call failed unexpectedly";
  static constexpr std::string_view kExportedName = "VuqraTransaction";

  VuqraTransaction(std::shared_ptr<std::atomic<bool>> tx_active, TxWorker worker,
                   std::shared_ptr<GraphQueryCache> graph_queries,
                   std::shared_ptr<SqlStatementCache> sql_statements);
  // Rolls back if still open and waits for the worker thread; clears the flag. Allocates nothing.
  ~VuqraTransaction();

  // ---- methods of the interface ----

  // Commits and ends the transaction; an aborted one is rolled back and reports
  // TransactionAborted; an ended one reports TransactionClosed.
  FfiResult<void> commit();
  // Discards the writes and ends the transaction; succeeds in every state.
  FfiResult<void> rollback();
  // Whether the transaction has not ended (an aborted one is still active).
  bool is_active() const;

  // One SQL statement of any kind, parsed (or taken from the engine's kept parses) and run on the
  // worker inside the transaction: a SELECT sees the pending writes (ffi/objects/sql_methods.cc).
  FfiResult<Encoded<FfiQueryResult>> sql(std::string query, std::vector<FfiPropValue> positional,
                                         std::optional<FfiMap<FfiPropValue>> named);

  // One read-only graph query, parsed and run on the worker inside the transaction: it sees the
  // pending writes and adds none (ffi/objects/graph_query_methods.cc).
  FfiResult<Encoded<FfiQueryResult>> graph_query(std::string query,
                                                 std::vector<FfiPropValue> positional,
                                                 std::optional<FfiMap<FfiPropValue>> named);

  // ---- tables (ffi/objects/table_methods.h, shared with the database) ----
  // Each converts its query or schema on the calling thread first (a failure is recorded as the
  // transaction's failure, in every state, and returned), then runs one shared table operation
  // on the worker through run(); reads see the transaction's own writes.

  FfiResult<uint64_t> count(std::string table, FfiQuery query);
  // Rows are written straight into the boundary encoding on the worker
  // (ffi/convert/value_encoding.h).
  FfiResult<Encoded<Sequence<FfiRow>>> select(std::string table, FfiQuery query);
  FfiResult<Encoded<Optional<FfiRow>>> get_row(std::string table, FfiPropValue pk);
  FfiResult<bool> create_table(FfiTableSchema schema);
  FfiResult<void> ensure_table(FfiTableSchema schema);
  FfiResult<bool> drop_table(std::string name);
  FfiResult<FfiPropValue> insert(std::string table, ColumnMap values);
  FfiResult<FfiPropValue> upsert(std::string table, ColumnMap values);
  FfiResult<Encoded<Sequence<FfiPropValue>>> insert_many(std::string table,
                                                         std::vector<ColumnMap> rows);
  FfiResult<Encoded<Sequence<FfiPropValue>>> upsert_many(std::string table,
                                                         std::vector<ColumnMap> rows);
  FfiResult<uint64_t> update_rows(std::string table, FfiQuery query, FfiMap<FfiPropValue> set);
  FfiResult<uint64_t> delete_rows(std::string table, FfiQuery query);

  // ---- graph (ffi/objects/graph_methods.h, shared with the database) ----
  // Each runs one graph store operation on the worker through run(): property maps are converted
  // there, stored records and id lists back on the calling thread. Reads see the transaction's
  // own writes, and a failed read aborts it like a write.

  FfiResult<uint64_t> create_node(std::string label, FfiMap<FfiPropValue> properties);
  FfiResult<uint64_t> create_edge(uint64_t from, std::string edge_type, uint64_t to,
                                  FfiMap<FfiPropValue> properties);
  FfiResult<std::vector<uint64_t>> create_nodes_bulk(std::vector<graph::NodeInput> nodes);
  FfiResult<std::vector<uint64_t>> create_edges_bulk(std::vector<graph::EdgeInput> edges);
  FfiResult<void> update_node_properties(uint64_t id, FfiMap<FfiPropValue> set,
                                         std::vector<std::string> unset);
  FfiResult<void> update_edge_properties(uint64_t id, FfiMap<FfiPropValue> set,
                                         std::vector<std::string> unset);
  FfiResult<void> delete_node(uint64_t id);
  FfiResult<bool> delete_edge(uint64_t id);
  FfiResult<std::optional<FfiNodeRecord>> get_node(uint64_t id);
  FfiResult<std::optional<FfiEdgeRecord>> get_edge(uint64_t id);
  FfiResult<std::vector<uint64_t>> nodes_by_label(std::string label);
  FfiResult<std::vector<uint64_t>> find_nodes(std::string label, std::string property,
                                              FfiPropValue value);
  // Written straight into the boundary encoding on the worker (ffi/convert/neighbor_listing.h).
  FfiResult<Encoded<Sequence<FfiTypedNeighbor>>> neighbors(uint64_t node, FfiDirection direction,
                                                           std::optional<std::string> edge_type);

  // ---- the shape of every transaction method ----

  // Runs `op(DbWriteBatch<WriteTx>&) -> Result<T>` (generic over the storage engines) on the
  // worker thread, after the argument conversions of the method: TransactionAborted when an
  // earlier operation failed, TransactionClosed once ended, else the operation's result with its
  // error mapped. An error aborts the transaction. `op` owns its inputs.
  template <typename Op>
  auto run(Op op) {
    using R = typename FfiResultOf<std::invoke_result_t<Op&, Batch&>>::type;
    return on_worker<R>([&](auto& worker) -> R {
      may_have_written_ = true;
      return to_ffi_result(worker.run(std::move(op)));
    });
  }

  // The shape of the methods the database has too (ffi/objects/table_methods.h,
  // ffi/objects/graph_methods.h), as on the database: a read `op(WriteTx&) -> Result<T>` on the
  // transaction's write transaction, so it sees the pending writes; a write
  // `op(DbWriteBatch<WriteTx>&) -> Result<T>`, which run() runs.
  // Until an operation that may write has been sent, a read runs on the calling thread against a
  // fresh snapshot instead: the worker's write transaction holds the store's one writer slot, so
  // nothing has committed since it began and the snapshot reads exactly what it reads, and the
  // write transaction itself stays on its thread. Otherwise it is run() on the worker.
  template <typename Op>
  auto read(Op op) {
    using R = typename FfiResultOf<
        std::invoke_result_t<Op&, decltype(std::declval<Batch&>().tx())>>::type;
    return on_worker<R>([&](auto& worker) -> R {
      if (may_have_written_) {
        // Moved into the command, so that the worker finds its inputs beside it.
        return to_ffi_result(
            worker.run([op = std::move(op)](auto& batch) mutable { return op(batch.tx()); }));
      }
      return to_ffi_result(worker.db().read_tx(op));
    });
  }
  template <typename Op>
  auto write(Op op) {
    return run(std::move(op));
  }

  // TransactionAborted with the stored failure text, if there is one.
  FfiResult<void> check_usable() const;

  // Stores the display text of an error (other than TransactionClosed) as the transaction's
  // failure, the latest winning; passes the result through. A method also passes the failed
  // conversion of an argument through here.
  template <typename T>
  FfiResult<T> note_failure(FfiResult<T> result) {
    if (!result.ok()) store_failure(result.error());
    return result;
  }

 private:
  // The batch type of the first engine: the operations are generic, so one names their results.
  using Batch = typename std::variant_alternative_t<0, TxWorker>::Batch;

  // The frame of run() and read(): `body(worker) -> R` under the worker mutex, unless the
  // transaction was aborted (TransactionAborted, the stored text kept) or has ended
  // (TransactionClosed); a failure is noted as the transaction's. An exception out of the body
  // (a read failing on the calling thread as it would end the worker; the outcome of an
  // operation that ran, lost for want of memory) leaves what the transaction holds unknown: it
  // aborts the transaction, with Backend "transaction call failed unexpectedly", on its way out.
  template <typename R, typename Body>
  R on_worker(Body&& body) {
    if (FfiResult<void> usable = check_usable(); !usable.ok()) {
      return R(std::move(usable).error());  // the stored text stays that of the first failure
    }
    // The failure is noted before the worker mutex is let go, so that a commit from another
    // thread, which takes the mutex first, cannot slip in between.
    std::lock_guard lock(worker_mu_);
    if (!worker_) return FfiVuqError{FfiVuqError::TransactionClosed{}};
    try {
      return note_failure(std::visit(body, *worker_));
    } catch (...) {
      failed_.store(true, std::memory_order_release);  // even if the text cannot be stored
      store_failure(call_failed());
      throw;
    }
  }

  // Backend "transaction call failed unexpectedly".
  static FfiVuqError call_failed() {
    return FfiVuqError{FfiVuqError::Backend{std::string(kCallFailed)}};
  }
  void store_failure(const FfiVuqError& error);
  // Takes the worker out (the slot stays empty for good) and commits or discards on it; clears
  // the flag once the thread has finished. TransactionClosed when already ended. A discard
  // allocates nothing.
  FfiResult<void> end(bool commit);

  // The worker that end() took out of the slot, released on every way out of end(), a failed
  // allocation in the commit's exchange included: the thread discards what it has not committed
  // and is waited for, and only then is the flag cleared.
  class EndingWorker {
   public:
    explicit EndingWorker(std::atomic<bool>& tx_active) : tx_active_(tx_active) {}
    EndingWorker(const EndingWorker&) = delete;
    EndingWorker& operator=(const EndingWorker&) = delete;
    ~EndingWorker();

    std::optional<TxWorker> worker;

   private:
    std::atomic<bool>& tx_active_;
  };

  std::shared_ptr<std::atomic<bool>> tx_active_;       // the engine's flag
  std::shared_ptr<GraphQueryCache> graph_queries_;     // the engine's parsed graph queries
  std::shared_ptr<SqlStatementCache> sql_statements_;  // the engine's parsed SQL statements
  mutable std::mutex worker_mu_;
  std::optional<TxWorker> worker_;  // guarded by worker_mu_; empty once ended
  // Whether an operation other than a read has been sent to the worker; guarded by worker_mu_.
  bool may_have_written_ = false;
  mutable std::mutex failure_mu_;
  std::optional<std::string> failure_;  // guarded by failure_mu_; never cleared
  // Set as a failure is stored (failure_ then holds its text, unless forming it failed).
  std::atomic<bool> failed_{false};
};

}  // namespace vuqra::ffi
