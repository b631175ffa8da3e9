// A plain SQL SELECT's rows written straight into the boundary encoding of FfiQueryResult as
// they are found: rows read in place go from their stored records to the output without being
// decoded (RecordValuesWriter), the others as select_values_in resolves them. The bytes are those
// encode_query_result writes for execute_select's result. The encoding is held to the bound on
// a SQL result's bytes (lang::sql::kMaxResultBytes): the row that passes it fails the SELECT;
// the rows a sort keeps before the first is written are held to it as execute_select holds them.
// The database and a transaction both answer a plain SELECT through here.
// Thread-safety: none of its own; it runs on the thread that holds the transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/lang/sql/exec.h"
#include "core/lang/sql/result_budget.h"
#include "core/relational/query/select.h"
#include "core/relational/rows/expr.h"
#include "core/relational/rows/row.h"
#include "core/relational/rows/row_reader.h"
#include "core/result.h"
#include "core/storage.h"
#include "ffi/convert/record_encoding.h"
#include "ffi/convert/value_encoding.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/encoded.h"

namespace vuqra::ffi {

// The bytes a streamed SQL result starts with room for: a few short rows.
inline constexpr size_t kStreamedQueryReserve = 1024;

template <StorageReadTx Tx>
Result<Encoded<FfiQueryResult>> encode_plain_select(Tx& tx, const lang::sql::BoundSelect& bound) {
  const TableSchema& schema = *bound.schema;
  std::vector<NameResolver> resolvers;
  resolvers.reserve(bound.paths.size());
  bool plain = true;  // every path a declared column: the records can be copied out
  for (const std::string& path : bound.paths) {
    resolvers.emplace_back(schema, path);
    plain = plain && schema.column(path) != nullptr;
  }
  BoundaryWriter w;
  w.reserve(kStreamedQueryReserve);
  w.put_length(bound.columns.size());
  for (const std::string& column : bound.columns) w.put_string(column);
  const size_t count_at = w.put_length_placeholder();
  size_t count = 0;
  // Checked after each row: the encoding passes the bound by one row at most.
  const auto within_bound = [&]() -> Status {
    if (w.size() > lang::sql::kMaxResultBytes) return lang::sql::result_too_large();
    return ok_status();
  };
  const auto put_resolved = [&](const Row& row) -> Status {
    w.put_length(resolvers.size());
    for (const NameResolver& resolved : resolvers) {
      const PropValue* found = resolved(row);
      put_value(w, found != nullptr ? *found : PropValue());
    }
    ++count;
    return within_bound();
  };
  // The rows that need decoding read only the columns `paths` name, as select_values_in does.
  const std::vector<std::string_view> projected(bound.paths.begin(), bound.paths.end());
  std::optional<RowReader> projector;
  RecordValuesWriter copier(bound.paths, schema.def().primary_key);
  HeldBytes held = lang::sql::held_rows_budget();
  const Status selected = select_each_in(
      tx, schema, bound.query,
      [&](Candidate& c) -> Status {
        const std::string_view* record = c.record();
        if (plain && record != nullptr && copier.put(w, c.row().pk, *record)) {
          // The walk made every check a whole decode makes.
          c.mark_checked();
          ++count;
          return within_bound();
        }
        if (!projector) projector.emplace(schema, projected);
        VUQ_ASSIGN_OR_RETURN(const Row* row, c.read_with(*projector));
        return put_resolved(*row);
      },
      // Each sorted row is let go once written, so that the rows and their encoding are not
      // held twice over.
      [&](std::vector<Row> rows) -> Status {
        for (Row& row : rows) {
          VUQ_TRY(put_resolved(row));
          row = Row();
        }
        return ok_status();
      },
      &held);
  VUQ_TRY(selected);
  w.put_length_at(count_at, count);
  w.put_int(uint64_t{0});  // affected: none, for a query
  return Encoded<FfiQueryResult>(std::move(w).finish());
}

}  // namespace vuqra::ffi
