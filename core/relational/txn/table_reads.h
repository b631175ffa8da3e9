// TableReads: the reads that the snapshot and write-side table handles share. Every operation
// resolves the table again, then hands the current schema to the row reader or the query
// executor. Thread-safety: used on the thread that holds the transaction, never beyond it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/relational/db/read.h"
#include "core/relational/db/table_ref.h"
#include "core/relational/query/query.h"
#include "core/relational/query/select.h"
#include "core/relational/rows/row.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/value.h"

namespace vuqra {

template <StorageReadTx Tx>
class TableReads {
 public:
  TableReads(Tx& tx, TableRef table) : tx_(&tx), table_(std::move(table)) {}

  const TableRef& table() const { return table_; }

  Result<std::optional<Row>> get(const PropValue& pk) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, resolve());
    return get_in(*tx_, schema, pk);
  }
  Result<std::vector<Row>> find(const Query& query) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, resolve());
    return select_in(*tx_, schema, query);
  }
  Result<uint64_t> count(const Query& query) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, resolve());
    return count_in(*tx_, schema, query);
  }

 protected:
  Result<TableSchema> resolve() { return table_.resolve(*tx_); }
  Tx& tx() { return *tx_; }

 private:
  Tx* tx_;
  TableRef table_;
};

}  // namespace vuqra
