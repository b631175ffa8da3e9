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
#include "core/relational/rows/row.h"
#include "core/relational/txn/table_reads.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra {

template <StorageWriteTx Tx>
class BatchTable : public TableReads<Tx> {
 public:
  using TableReads<Tx>::TableReads;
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
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, this->resolve());
    return delete_in(this->tx(), schema, query);
  }
  // Rows rewritten.
  Result<uint64_t> update_where(const Query& query, std::span<const ColumnAssignment> set) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, this->resolve());
    return update_in(this->tx(), schema, query,
                     std::vector<ColumnAssignment>(set.begin(), set.end()));
  }

 private:
  Result<PropValue> put_one(ColumnMap row, bool replace) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, this->resolve());
    return insert_in(this->tx(), schema, std::move(row), replace);
  }
  Result<std::vector<PropValue>> put_many(std::vector<ColumnMap> rows, bool replace) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, this->resolve());
    return insert_bulk_in(this->tx(), schema, std::move(rows), replace);
  }
};

}  // namespace vuqra
