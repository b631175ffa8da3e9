// The table methods of the database handle that the transaction does not have: conversions, then
// VuqraEngine::write or ::read (the flag test, the read lock, the closed test and one storage
// transaction) around one shared table operation, then the conversion of the result outside the
// lock. The methods both objects have are in ffi/objects/table_methods.h.
#include <utility>

#include "core/relational/ddl/migrate.h"
#include "core/relational/schema/catalog.h"
#include "ffi/convert/table_ops.h"
#include "ffi/convert/table_records.h"
#include "ffi/convert/types.h"
#include "ffi/objects/engine.h"

namespace vuqra::ffi {
FfiResult<std::vector<FfiTableSchema>> VuqraEngine::list_tables() const {
  VUQ_ASSIGN_OR_RETURN(std::vector<TableSchema> schemas,
                       read([](auto& tx) { return list_schemas_in(tx); }));
  std::vector<FfiTableSchema> out;
  out.reserve(schemas.size());
  for (const TableSchema& schema : schemas) {
    VUQ_ASSIGN_OR_RETURN(FfiTableSchema converted, schema_to_ffi(schema));
    out.push_back(std::move(converted));
  }
  return out;
}

FfiResult<std::optional<FfiTableSchema>> VuqraEngine::table_schema(std::string name) const {
  VUQ_ASSIGN_OR_RETURN(std::optional<TableSchema> schema,
                       read([&](auto& tx) { return load_schema_in(tx, name); }));
  if (!schema) return std::optional<FfiTableSchema>();
  VUQ_ASSIGN_OR_RETURN(FfiTableSchema converted, schema_to_ffi(*schema));
  return std::optional<FfiTableSchema>(std::move(converted));
}

FfiResult<void> VuqraEngine::create_index(std::string table, std::string column) const {
  return write([&](auto& batch) { return ops::set_index(batch, table, column, true); });
}

FfiResult<void> VuqraEngine::drop_index(std::string table, std::string column) const {
  return write([&](auto& batch) { return ops::set_index(batch, table, column, false); });
}

FfiResult<std::vector<FfiAggregateRow>> VuqraEngine::aggregate(
    std::string table, FfiQuery query, std::vector<std::string> group_by,
    std::vector<FfiAgg> aggregates) const {
  VUQ_ASSIGN_OR_RETURN(Query converted, query_from_ffi(std::move(query)));
  VUQ_ASSIGN_OR_RETURN(std::vector<Agg> aggs, aggs_from_ffi(std::move(aggregates)));
  return read([&](auto& tx) { return ops::aggregate(tx, table, converted, group_by, aggs); });
}

}  // namespace vuqra::ffi
