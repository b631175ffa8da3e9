// The table methods of the explicit transaction: the conversion on the calling thread (recorded
// when it fails), then VuqraTransaction::run (the stored-failure test, the worker mutex, the
// ended test, the operation on the worker thread, the recording of its error), then the
// conversion of returned keys.
#include <utility>

#include "core/relational/catalog.h"
#include "core/relational/migrate.h"
#include "ffi/table_ops.h"
#include "ffi/table_records.h"
#include "ffi/transaction.h"
#include "ffi/types.h"

namespace vuqra::ffi {
// Queries and schemas are converted before run is called, because that conversion can fail:
// note_failure takes its result, and on an error the method returns without reaching run. Primary
// keys and the values of an update are instead carried into the lambda in boundary form, and row
// writes arrive already as ColumnMap. The lambdas pass the batch itself to the row operations, but
// batch.tx() to the functions that create or drop tables. Keys returned by row writes are
// converted after run has returned.
FfiResult<uint64_t> VuqraTransaction::count(std::string table, FfiQuery query) {
  VUQ_ASSIGN_OR_RETURN(Query converted, note_failure(query_from_ffi(std::move(query))));
  return run([table = std::move(table), query = std::move(converted)](auto& batch) {
    return ops::tx_count(batch, table, query);
  });
}

FfiResult<Encoded<Sequence<FfiRow>>> VuqraTransaction::select(std::string table, FfiQuery query) {
  VUQ_ASSIGN_OR_RETURN(Query converted, note_failure(query_from_ffi(std::move(query))));
  return run([table = std::move(table), query = std::move(converted)](auto& batch) {
    return ops::tx_select(batch, table, query);
  });
}

FfiResult<Encoded<Optional<FfiRow>>> VuqraTransaction::get_row(std::string table, FfiPropValue pk) {
  // The key is captured in boundary form and converted inside the lambda, which must be mutable
  // for the move out of pk to work.
  return run([table = std::move(table), pk = std::move(pk)](auto& batch) mutable {
    return ops::tx_get_row(batch, table, ffi_value_to_core(std::move(pk)));
  });
}

FfiResult<bool> VuqraTransaction::create_table(FfiTableSchema schema) {
  // A schema that does not convert ends the call here, before any table work is queued.
  VUQ_ASSIGN_OR_RETURN(TableSchema converted, note_failure(schema_from_ffi(std::move(schema))));
  return run(
      [schema = std::move(converted)](auto& batch) { return create_table_in(batch.tx(), schema); });
}

FfiResult<void> VuqraTransaction::ensure_table(FfiTableSchema schema) {
  VUQ_ASSIGN_OR_RETURN(TableSchema converted, note_failure(schema_from_ffi(std::move(schema))));
  // The call differs from create_table in its result: success carries no value, so the caller is
  // not told whether a table was made.
  return run(
      [schema = std::move(converted)](auto& batch) { return ensure_table_in(batch.tx(), schema); });
}

FfiResult<bool> VuqraTransaction::drop_table(std::string name) {
  return run([name = std::move(name)](auto& batch) { return drop_table_in(batch.tx(), name); });
}

FfiResult<FfiPropValue> VuqraTransaction::insert(std::string table, ColumnMap values) {
  // key_to_ffi receives the whole result of run, failure included, so no separate error test is
  // needed here.
  return key_to_ffi(
      run([table = std::move(table), values = std::move(values)](auto& batch) mutable {
        // The last argument is what separates the two single-row writes: false here, true in
        // upsert. Both otherwise take the same path.
        return ops::insert(batch, table, std::move(values), false);
      }));
}

FfiResult<FfiPropValue> VuqraTransaction::upsert(std::string table, ColumnMap values) {
  return key_to_ffi(
      run([table = std::move(table), values = std::move(values)](auto& batch) mutable {
        return ops::insert(batch, table, std::move(values), true);
      }));
}

FfiResult<Encoded<Sequence<FfiPropValue>>> VuqraTransaction::insert_many(
    std::string table, std::vector<ColumnMap> rows) {
  // As with a single row, the result is converted outside the operation, here into one encoded
  // sequence of keys.
  return keys_to_ffi(run([table = std::move(table), rows = std::move(rows)](auto& batch) mutable {
    return ops::insert_many(batch, table, std::move(rows), false);
  }));
}

FfiResult<Encoded<Sequence<FfiPropValue>>> VuqraTransaction::upsert_many(
    std::string table, std::vector<ColumnMap> rows) {
  return keys_to_ffi(run([table = std::move(table), rows = std::move(rows)](auto& batch) mutable {
    // The flag has the same meaning as for one row: true selects upsert for the whole batch of
    // rows.
    return ops::insert_many(batch, table, std::move(rows), true);
  }));
}

FfiResult<uint64_t> VuqraTransaction::update_rows(std::string table, FfiQuery query,
                                                  FfiMap<FfiPropValue> set) {
  VUQ_ASSIGN_OR_RETURN(Query converted, note_failure(query_from_ffi(std::move(query))));
  // The query is used as a constant reference would be, while set is given up to the operation by
  // the move, hence mutable.
  return run([table = std::move(table), query = std::move(converted),
              set = std::move(set)](auto& batch) mutable {
    return ops::update_rows(batch, table, query, std::move(set));
  });
}

FfiResult<uint64_t> VuqraTransaction::delete_rows(std::string table, FfiQuery query) {
  VUQ_ASSIGN_OR_RETURN(Query converted, note_failure(query_from_ffi(std::move(query))));
  return run([table = std::move(table), query = std::move(converted)](auto& batch) {
    return ops::delete_rows(batch, table, query);
  });
}

}  // namespace vuqra::ffi
