// rebuild_index: writes one secondary index from scratch from a list of rows. It is how a UNIQUE
// constraint is first enforced on rows already stored (registration over existing rows, a
// migration that adds an index or makes a column UNIQUE). Thread-safety: runs on the thread
// holding the write transaction.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/relational/db/read.h"
#include "core/relational/rows/clear_table.h"
#include "core/relational/rows/index_run.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra {

// Bytes reserved per gathered entry up front: a short text value and an Int key.
inline constexpr size_t kIndexRunKeyBytesGuess = 32;

// Empties the column's index tree, then writes one entry per row that holds a value (absent and
// Null are skipped). When the schema declares the column UNIQUE, a second row with the same
// sortable key fails with ConstraintViolation naming that row's value, the first such row in
// input order. The entries are gathered, sorted and written in key order only once every row has
// passed; a failure writes none of them.
template <StorageWriteTx Tx>
Status rebuild_index(Tx& tx, const TableSchema& schema, std::string_view column,
                     const std::vector<Row>& rows) {
  const std::string_view tree = index_table(schema, column);
  VUQ_TRY(clear_table(tx, tree));
  const ColumnSchema* declared = schema.column(column);
  const bool unique = declared != nullptr && declared->unique;
  auto repeated = [&](size_t position) {
    return VuqError::constraint_violation(
        schema.name(), fmt::format("cannot make '{}' UNIQUE: value {} appears more than once",
                                   column, indexable(rows[position], schema, column)->debug()));
  };
  IndexRun run;
  run.reserve(rows.size(), rows.size() * kIndexRunKeyBytesGuess);
  // A row whose value or key has no sortable key ends the gathering. A row-by-row build would
  // first have met any repeat among the rows before it, and, for a UNIQUE column, that row's own
  // value repeating an earlier one.
  std::optional<VuqError> failed;
  std::optional<std::string> failed_value_key;
  size_t failed_position = 0;
  for (size_t position = 0; position < rows.size(); ++position) {
    const Row& row = rows[position];
    const PropValue* value = indexable(row, schema, column);
    if (value == nullptr) continue;
    Result<std::string> value_key = sortable_encode(*value);
    if (!value_key.ok()) {
      failed = std::move(value_key).error();
      break;
    }
    Result<std::string> pk_key = sortable_encode(row.pk);
    if (!pk_key.ok()) {
      failed = std::move(pk_key).error();
      failed_value_key = std::move(*value_key);
      failed_position = position;
      break;
    }
    run.add(*value_key, *pk_key, position);
  }
  run.sort();
  if (unique) {
    if (std::optional<size_t> repeat = run.first_repeat()) return repeated(*repeat);
    if (failed_value_key && run.holds(*failed_value_key)) return repeated(failed_position);
  }
  if (failed) return std::move(*failed);
  run.write(tx, tree);
  return ok_status();
}

}  // namespace vuqra
