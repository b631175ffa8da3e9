// TableRef: the table a handle works on, by name. Every operation resolves it again against the
// catalog, so a handle always works with the current definition and fails once the table is gone.
// Thread-safety: a value type; resolve runs on the thread that holds the transaction.
#pragma once

#include <optional>
#include <utility>

#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

class TableRef {
 public:
  // `schema` is what the catalog held when the handle was opened; only its name is used later.
  explicit TableRef(TableSchema schema) : schema_(std::move(schema)) {}

  const TableSchema& schema() const { return schema_; }

  // The stored definition of the table now (whatever the reference's schema says), a catalog
  // error unchanged, or TableNotFound when the table has no entry.
  template <StorageReadTx Tx>
  Result<TableSchema> resolve(Tx& tx) const {
    VUQ_ASSIGN_OR_RETURN(std::optional<TableSchema> stored, load_schema_in(tx, schema_.name()));
    if (!stored) return VuqError::table_not_found(schema_.name());
    return std::move(*stored);
  }

 private:
  TableSchema schema_;
};

}  // namespace vuqra
