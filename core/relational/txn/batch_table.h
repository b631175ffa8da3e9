// BatchTable: a table handle on the store's write transaction. Every operation resolves the
// table again, then hands the current schema to the row reader, the row writer or the query
// executor; results and errors pass through unchanged, and the transaction's owner decides its
// fate. Thread-safety: used on the thread that holds the write transaction, never beyond it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/relational/db/read.h"
#include "core/relational/db/table_ref.h"
#include "core/relational/db/write.h"
#include "core/relational/query/modify.h"
#include "core/relational/query/query.h"
#include "core/relational/query/select.h"
#include "core/relational/row.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra {

template <StorageWriteTx Tx>
class BatchTable {
 public:
  BatchTable(Tx& tx, TableRef table) : tx_(&tx), table_(std::move(table)) {}

  const TableRef& table() const { return table_; }

  Result<std::optional<Row>> get(const PropValue& pk) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, table_.resolve(*tx_));
    return get_in(*tx_, schema, pk);
  }
  Result<std::vector<Row>> find(const Query& query) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, table_.resolve(*tx_));
    return select_in(*tx_, schema, query);
  }
  Result<uint64_t> count(const Query& query) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, table_.resolve(*tx_));
    return count_in(*tx_, schema, query);
  }
  // The row's primary key; an existing key is a DuplicateKey.
  Result<PropValue> insert(ColumnMap row) { return put_one(std::move(row), false); }
  // The row's primary key; an existing row is replaced whole.
  Result<PropValue> upsert(ColumnMap row) { return put_one(std::move(row), true); }
  // One primary key per row, in input order.
  Result<std::vector<PropValue>> insert_bulk(std::vector<ColumnMap> rows) {
    return put_many(std::move(rows), false);
  }
  Result<std::vector<PropValue>> upsert_bulk(std::vector<ColumnMap> rows) {
    return put_many(std::move(rows), true);
  }
  // Rows deleted.
  Result<uint64_t> delete_where(const Query& query) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, table_.resolve(*tx_));
    return delete_in(*tx_, schema, query);
  }
  // Rows rewritten.
  Result<uint64_t> update_where(const Query& query, std::span<const ColumnAssignment> set) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, table_.resolve(*tx_));
    return update_in(*tx_, schema, query, std::vector<ColumnAssignment>(set.begin(), set.end()));
  }

 private:
  Result<PropValue> put_one(ColumnMap row, bool replace) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, table_.resolve(*tx_));
    return insert_in(*tx_, schema, std::move(row), replace);
  }
  Result<std::vector<PropValue>> put_many(std::vector<ColumnMap> rows, bool replace) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, table_.resolve(*tx_));
    return insert_bulk_in(*tx_, schema, std::move(rows), replace);
  }

  Tx* tx_;
  TableRef table_;
};

}  // namespace vuqra
