// VuqraEngine: the exported database object. It owns the database's Db over one storage engine
// behind a reader-writer lock whose empty slot means "closed", and shares one transaction-open
// flag with the explicit transactions it begins. Every method follows one skeleton (read, write,
// with_db below): fallible conversions first, then the flag test (writes only), the read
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
#include <vector>

#include "core/db.h"
#include "core/graph/ops.h"
#include "core/lang/graph/query.h"
#include "core/lang/parse_cache.h"
#include "core/lang/sql/statement.h"
#include "core/relational/rows/row.h"
#include "ffi/convert/core_lift.h"
#include "ffi/runtime/codec.h"
#include "ffi/runtime/encoded.h"
#include "ffi/runtime/error.h"
#include "ffi/runtime/handle.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::ffi {

class VuqraTransaction;

// Parsed graph query texts, per database.
using GraphQueryCache = lang::ParseCache<lang::graph::MatchQuery>;
// Parsed SQL statement texts, per database. Only the parse is kept: the executor still looks its
// table up in the catalog on every call.
using SqlStatementCache = lang::ParseCache<lang::sql::Statement>;

class VuqraEngine final : public FfiObject {
 public:
  static constexpr std::string_view kExportedName = "VuqraEngine";

  using LsmDb = Db<LsmStorageBackend>;
  using MemDb = Db<MemoryStorageBackend>;
  // The database, one alternative per storage engine: on disk (`Lsm`), in memory (`Mem`).
  using Backend = std::variant<LsmDb, MemDb>;

  // Builds the engine around a backend: a new, clear transaction flag; the slot holding it.
  explicit VuqraEngine(Backend backend);

  // ---- constructors and methods of the interface ----

  // A new, empty in-memory database. Never fails.
  static std::unique_ptr<VuqraEngine> in_memory();
  // The database file at `path` (handed to the on-disk engine unchanged: it creates the file and
  // its missing directories, takes the file's lock and recovers the store), with the default
  // tuning. DatabaseLocked while another engine, here or in another process, holds the file.
  static FfiResult<std::unique_ptr<VuqraEngine>> open(std::string path);
  // As open, tuned by `options` (absent fields defaulted, two raised to their minimums).
  static FfiResult<std::unique_ptr<VuqraEngine>> open_with_options(std::string path,
                                                                   FfiLsmOptions options);
  // As open_with_options with `options.tuning` (open when absent); `options.recover` lets the
  // open cut a log it would refuse at its damage, keeping the cut bytes beside the file.
  static FfiResult<std::unique_ptr<VuqraEngine>> open_configured(std::string path,
                                                                 FfiOpenOptions options);
  // Refused while a transaction is open; waits for the calls in flight, then empties the slot,
  // releasing this engine's share of the store. Closing a closed engine succeeds.
  FfiResult<void> close();
  bool is_closed() const;

  // Opens the explicit write transaction: TransactionInProgress while one is open (this one
  // untouched), DatabaseClosed, or the error of starting its worker (the flag cleared again).
  // Waits while an engine write is still committing (ffi/objects/engine_transaction.cc).
  FfiResult<std::unique_ptr<VuqraTransaction>> begin_transaction();

  // Maintenance: reads that run beside an open transaction on the last commit, except compact,
  // which is refused while one is open. An in-memory database answers without its storage.
  FfiResult<FfiDbStats> stats() const;
  FfiResult<FfiIntegrityReport> verify_integrity() const;
  FfiResult<void> backup(std::string dest) const;
  FfiResult<void> compact() const;

  // ---- SQL (ffi/objects/sql_methods.cc) ----

  // Parses once (or takes the parse kept in sql_statements_) to learn the statement's kind and to
  // run it: a parse error comes first, before the flag, the lock and the closed test. A SELECT
  // runs on one snapshot of the last commit; any other statement in a storage write transaction
  // of its own, refused while a transaction is open.
  FfiResult<Encoded<FfiQueryResult>> sql(std::string query, std::vector<FfiPropValue> positional,
                                         std::optional<FfiMap<FfiPropValue>> named) const;

  // ---- graph queries (ffi/objects/graph_query_methods.cc) ----

  // One read-only graph query on one snapshot of the last commit, beside an open transaction.
  // The closed test comes before the parse, so a closed engine reports DatabaseClosed for any text.
  FfiResult<Encoded<FfiQueryResult>> graph_query(std::string query,
                                                 std::vector<FfiPropValue> positional,
                                                 std::optional<FfiMap<FfiPropValue>> named) const;

  // ---- tables (ffi/objects/engine_tables.cc; those the transaction has too,
  //      ffi/objects/table_methods.h) ----
  // Each converts its schema, query or aggregate requests first (a failure is the result, before
  // the flag, the lock and the closed test), then runs one shared table operation: a write in one
  // storage write transaction (refused while a transaction is open), a read on one snapshot of
  // the last commit.

  FfiResult<bool> create_table(FfiTableSchema schema) const;
  FfiResult<void> ensure_table(FfiTableSchema schema) const;
  FfiResult<bool> drop_table(std::string name) const;
  FfiResult<std::vector<FfiTableSchema>> list_tables() const;
  FfiResult<std::optional<FfiTableSchema>> table_schema(std::string name) const;
  FfiResult<void> create_index(std::string table, std::string column) const;
  // Also drops the column's UNIQUE constraint, which lives in its index.
  FfiResult<void> drop_index(std::string table, std::string column) const;
  FfiResult<FfiPropValue> insert(std::string table, ColumnMap values) const;
  FfiResult<FfiPropValue> upsert(std::string table, ColumnMap values) const;
  FfiResult<Encoded<Sequence<FfiPropValue>>> insert_many(std::string table, RowStream rows) const;
  FfiResult<Encoded<Sequence<FfiPropValue>>> upsert_many(std::string table, RowStream rows) const;
  // Rows are written straight into the boundary encoding (ffi/convert/value_encoding.h).
  FfiResult<Encoded<Optional<FfiRow>>> get_row(std::string table, FfiPropValue pk) const;
  FfiResult<Encoded<Sequence<FfiRow>>> select(std::string table, FfiQuery query) const;
  FfiResult<uint64_t> count(std::string table, FfiQuery query) const;
  FfiResult<std::vector<FfiAggregateRow>> aggregate(std::string table, FfiQuery query,
                                                    std::vector<std::string> group_by,
                                                    std::vector<FfiAgg> aggregates) const;
  FfiResult<uint64_t> update_rows(std::string table, FfiQuery query,
                                  FfiMap<FfiPropValue> set) const;
  FfiResult<uint64_t> delete_rows(std::string table, FfiQuery query) const;

  // ---- graph (ffi/objects/engine_graph.cc; those the transaction has too,
  //      ffi/objects/graph_methods.h) ----
  // Writes convert their property maps inside their one storage write transaction (refused while
  // a transaction is open); the bulk creates take theirs lifted into core form already. Reads run
  // on one snapshot of the last commit and convert their results after the lock is released. A
  // missing node or edge is no error for a read.

  FfiResult<uint64_t> create_node(std::string label, FfiMap<FfiPropValue> properties) const;
  FfiResult<uint64_t> create_edge(uint64_t from, std::string edge_type, uint64_t to,
                                  FfiMap<FfiPropValue> properties) const;
  FfiResult<std::vector<uint64_t>> create_nodes_bulk(std::vector<graph::NodeInput> nodes) const;
  FfiResult<std::vector<uint64_t>> create_edges_bulk(std::vector<graph::EdgeInput> edges) const;
  FfiResult<void> update_node_properties(uint64_t id, FfiMap<FfiPropValue> set,
                                         std::vector<std::string> unset) const;
  FfiResult<void> update_edge_properties(uint64_t id, FfiMap<FfiPropValue> set,
                                         std::vector<std::string> unset) const;
  FfiResult<void> delete_node(uint64_t id) const;
  FfiResult<bool> delete_edge(uint64_t id) const;
  FfiResult<std::vector<uint64_t>> cascade_delete(uint64_t root,
                                                  std::string containment_edge) const;
  FfiResult<bool> create_node_index(std::string label, std::string property) const;
  FfiResult<bool> drop_node_index(std::string label, std::string property) const;
  FfiResult<void> rebuild_graph_indexes() const;

  FfiResult<std::optional<FfiNodeRecord>> get_node(uint64_t id) const;
  FfiResult<std::optional<FfiEdgeRecord>> get_edge(uint64_t id) const;
  // Written straight into the boundary encoding (ffi/convert/neighbor_listing.h).
  FfiResult<Encoded<Sequence<FfiTypedNeighbor>>> neighbors(
      uint64_t node, FfiDirection direction, std::optional<std::string> edge_type) const;
  FfiResult<std::vector<FfiNeighbor>> neighbors_in(uint64_t node, std::string edge_type) const;
  FfiResult<std::vector<FfiNeighbor>> neighbors_out(uint64_t node, std::string edge_type) const;
  // The length of the `neighbors` listing, counted without building it.
  FfiResult<uint64_t> degree(uint64_t node, FfiDirection direction,
                             std::optional<std::string> edge_type) const;
  FfiResult<std::vector<uint64_t>> nodes_by_label(std::string label) const;
  FfiResult<uint64_t> count_nodes(std::string label) const;
  FfiResult<std::vector<uint64_t>> find_nodes(std::string label, std::string property,
                                              FfiPropValue value) const;
  FfiResult<std::vector<FfiPropertyIndex>> list_node_indexes() const;

  FfiResult<Encoded<Sequence<FfiTraversalHit>>> traverse(
      uint64_t start, FfiDirection direction, uint32_t max_depth,
      std::optional<std::vector<std::string>> edge_types,
      std::optional<std::string> node_label) const;
  FfiResult<std::optional<FfiPathResult>> find_shortest_path(
      uint64_t start, uint64_t target, FfiDirection direction,
      std::optional<std::vector<std::string>> edge_types) const;
  FfiResult<std::optional<FfiWeightedPath>> find_weighted_path(
      uint64_t start, uint64_t target, FfiDirection direction,
      std::optional<std::vector<std::string>> edge_types, std::string weight_property,
      double default_weight) const;
  // `edge_type` names a node label (the name is the interface's): only nodes with it are ranked.
  FfiResult<Encoded<Sequence<FfiHubRecord>>> top_hubs(uint32_t k, FfiDirection direction,
                                                      std::optional<std::string> edge_type) const;

  // ---- batch ingestion (ffi/objects/engine_sync.cc) ----

  // Nodes, edges and table rows (upserted) in one storage write transaction: all of it commits
  // or none of it does. Refused while a transaction is open.
  FfiResult<FfiSyncResult> sync_batch(SyncInput batch) const;

  // ---- search (ffi/objects/engine_search.cc) ----
  // Index writes run in one storage write transaction (refused while a transaction is open);
  // listings and searches run on one snapshot of the last commit and convert their results after
  // the lock is released. The searches convert their filter first, before anything else.

  FfiResult<bool> create_fulltext_index(std::string table, std::string column) const;
  FfiResult<bool> drop_fulltext_index(std::string table, std::string column) const;
  FfiResult<std::vector<std::string>> list_fulltext_indexes(std::string table) const;
  FfiResult<bool> create_vector_index(std::string table, std::string column, FfiVectorMetric metric,
                                      uint32_t m, uint32_t ef_construction) const;
  FfiResult<bool> drop_vector_index(std::string table, std::string column) const;
  FfiResult<std::vector<FfiVectorIndexInfo>> list_vector_indexes(std::string table) const;
  // The hits are written straight into the boundary encoding.
  FfiResult<Encoded<Sequence<FfiScoredRow>>> search_text(std::string table, std::string column,
                                                         std::string query, uint32_t limit,
                                                         bool match_all,
                                                         std::vector<FfiExprNode> filter) const;
  FfiResult<Encoded<Sequence<FfiScoredRow>>> search_vector(std::string table, std::string column,
                                                           std::vector<float> vector,
                                                           uint32_t limit, FfiVectorMetric metric,
                                                           std::vector<FfiExprNode> filter,
                                                           bool exact,
                                                           std::optional<uint32_t> ef_search) const;

  // ---- the method skeleton ----

  // Runs `fn(db)` on the open database (whichever Db alternative of Backend it is) under the
  // read lock, or reports DatabaseClosed. `fn` returns an FfiResult; the lock is held until it
  // returns.
  template <typename Fn>
  auto with_db(Fn&& fn) const {
    using R = decltype(std::visit(fn, std::declval<const Backend&>()));
    std::shared_lock lock(mu_);
    if (!backend_) return R(FfiVuqError{FfiVuqError::DatabaseClosed{}});
    return std::visit(fn, *backend_);
  }

  // A read method's operation: `op(ReadTx&) -> Result<T>` for each storage's read transaction,
  // run on one snapshot. Reads ignore the transaction flag and see the last committed state.
  template <typename Op>
  auto read(Op&& op) const {
    return with_db([&](const auto& db) { return to_ffi_result(db.read_tx(op)); });
  }

  // A write method's operation: `op(DbWriteBatch<WriteTx>&) -> Result<T>` for each storage,
  // run in one storage write transaction that commits when it succeeds and is discarded when it
  // fails (also when it throws). Refused with TransactionInProgress while a transaction is open.
  template <typename Op>
  auto write(Op&& op) const {
    auto run = [&](const auto& db) { return to_ffi_result(db.write_tx(op)); };
    using R = decltype(std::visit(run, std::declval<const Backend&>()));
    if (tx_active_->load(std::memory_order_acquire)) {
      return R(FfiVuqError{FfiVuqError::TransactionInProgress{}});
    }
    return with_db(run);
  }

  // The methods the transaction has too are written once over the object
  // (ffi/objects/table_methods.h, ffi/objects/graph_methods.h), which reads, writes and passes its
  // failed conversions through here: the database keeps no failure of its own.
  template <typename T>
  FfiResult<T> note_failure(FfiResult<T> result) const {
    return result;
  }

  // The parsed graph queries of this database, shared with the transaction it begins.
  const std::shared_ptr<GraphQueryCache>& graph_queries() const { return graph_queries_; }
  // The parsed SQL statements of this database, shared with the transaction it begins.
  const std::shared_ptr<SqlStatementCache>& sql_statements() const { return sql_statements_; }

  // The transaction-open flag this engine shares with the transaction it begins.
  const std::shared_ptr<std::atomic<bool>>& tx_active() const { return tx_active_; }

 private:
  std::shared_ptr<std::atomic<bool>> tx_active_;
  std::shared_ptr<GraphQueryCache> graph_queries_ = std::make_shared<GraphQueryCache>();
  std::shared_ptr<SqlStatementCache> sql_statements_ = std::make_shared<SqlStatementCache>();
  mutable std::shared_mutex mu_;
  std::optional<Backend> backend_;  // guarded by mu_; empty once closed
};

}  // namespace vuqra::ffi
