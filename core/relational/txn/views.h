// The per-transaction relational views: the doorway through which the handle methods reach the
// tables. RelBatchView sits on the store's write transaction and opens BatchTables; RelReadView
// sits on one read snapshot and opens ReadTables. They borrow the transaction, add nothing but
// the table lookup, and never commit, roll back or retry.
// Thread-safety: used on the thread that holds the transaction, never beyond it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/relational/ann/vector_metric.h"
#include "core/relational/db/table_ref.h"
#include "core/relational/rows/expr.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/search/scored_row.h"
#include "core/relational/search/text_search.h"
#include "core/relational/search/vector_search.h"
#include "core/relational/txn/batch_table.h"
#include "core/relational/txn/read_table.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

template <StorageWriteTx Tx>
class RelBatchView {
 public:
  explicit RelBatchView(Tx& tx) : tx_(&tx) {}

  // ReservedTableName before any read, a catalog error, or TableNotFound.
  Result<BatchTable<Tx>> table_named(std::string_view name) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(*tx_, name));
    return BatchTable<Tx>(*tx_, TableRef(std::move(schema)));
  }

  // The borrowed write transaction, for the statements the query languages run through the view.
  Tx& tx() const { return *tx_; }

 private:
  Tx* tx_;
};

template <StorageReadTx Tx>
class RelReadView {
 public:
  explicit RelReadView(Tx& tx) : tx_(&tx) {}

  // ReservedTableName before any read, a catalog error, or TableNotFound.
  Result<ReadTable<Tx>> table_named(std::string_view name) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(*tx_, name));
    return ReadTable<Tx>(*tx_, TableRef(std::move(schema)));
  }

  // The borrowed snapshot, for the queries the query languages run through the view.
  Tx& tx() const { return *tx_; }

  // Full-text search of one indexed column of the table (see fulltext::search_text_in); the
  // table is resolved first (ReservedTableName, TableNotFound).
  Result<std::vector<ScoredRow>> search_text(std::string_view table, std::string_view column,
                                             std::string_view query, uint64_t limit, bool match_all,
                                             const Expr* filter) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(*tx_, table));
    return fulltext::search_text_in(*tx_, schema, column, query, limit, match_all, filter);
  }

  // The nearest rows of the table to `query` in `column` (search_vector_in), after the same
  // table lookup as table_named.
  Result<std::vector<ScoredRow>> search_vector_with(std::string_view table, std::string_view column,
                                                    std::span<const float> query, uint64_t limit,
                                                    ann::VectorMetric metric, const Expr* filter,
                                                    VectorSearchOptions options) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(*tx_, table));
    return search_vector_in(*tx_, schema, column, query, limit, metric, filter, options);
  }
  // The same, the index's hits left as their stored records (search_vector_hits_in).
  Result<VectorHits> search_vector_hits_with(std::string_view table, std::string_view column,
                                             std::span<const float> query, uint64_t limit,
                                             ann::VectorMetric metric, const Expr* filter,
                                             VectorSearchOptions options) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(*tx_, table));
    return search_vector_hits_in(*tx_, schema, column, query, limit, metric, filter, options);
  }

 private:
  Tx* tx_;
};

}  // namespace vuqra
