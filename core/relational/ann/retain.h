// Pruning of a table's vector indexes after a migration or a drop: an index stays only while its
// column is a non-key Bytes or List column of the table's new definition.
// Thread-safety: runs on the thread holding the write transaction.
#pragma once

#include <string>
#include <string_view>

#include "core/relational/ann/registry.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::ann {

// `schema` is the table's new definition, or nullptr when the table is dropped (nothing stays).
// Drops the data of every index that goes, in registry order, then rewrites the registry (or
// deletes it when empty). Writes nothing when every index stays.
template <StorageWriteTx Tx>
Status retain_valid_in(Tx& tx, std::string_view table, const TableSchema* schema) {
  return prune_column_registry(
      tx, registry_key(table),
      [&](const std::string& column) {
        return schema != nullptr && is_vector_column(*schema, column);
      },
      [&](const std::string& column) { return drop_data(tx, table, column); });
}

}  // namespace vuqra::ann
