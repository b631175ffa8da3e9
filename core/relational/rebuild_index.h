// rebuild_index: writes one secondary index from scratch from a list of rows. It is how a UNIQUE
// constraint is first enforced on rows already stored (registration over existing rows, a
// migration that adds an index or makes a column UNIQUE). Thread-safety: runs on the thread
// holding the write transaction.
#pragma once

#include <fmt/format.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/relational/clear_table.h"
#include "core/relational/db/read.h"
#include "core/relational/keys.h"
#include "core/relational/row.h"
#include "core/relational/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra {

// Empties the column's index tree, then writes one entry per row that holds a value (absent and
// Null are skipped). When the schema declares the column UNIQUE, a second row with the same
// sortable key fails with ConstraintViolation; entries already written stay pending in `tx`.
template <StorageWriteTx Tx>
Status rebuild_index(Tx& tx, const TableSchema& schema, std::string_view column,
                     const std::vector<Row>& rows) {
  const std::string_view tree = index_table(schema, column);
  VUQ_TRY(clear_table(tx, tree));
  const ColumnSchema* declared = schema.column(column);
  const bool unique = declared != nullptr && declared->unique;
  std::set<std::string, std::less<>> seen;
  for (const Row& row : rows) {
    const PropValue* value = indexable(row, schema, column);
    if (value == nullptr) continue;
    if (unique) {
      VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(*value));
      if (!seen.insert(std::move(key)).second) {
        return VuqError::constraint_violation(
            schema.name(), fmt::format("cannot make '{}' UNIQUE: value {} appears more than once",
                                       column, value->debug()));
      }
    }
    VUQ_ASSIGN_OR_RETURN(std::string entry, index_key(*value, row.pk));
    tx.put(tree, std::move(entry), std::string());
  }
  return ok_status();
}

}  // namespace vuqra
