/*
 * Settles a row's key and checks and completes its column map, without touching storage. On an
 * insert, explicit_pk and allocates_pk look at the map first, because complete_stored_map then
 * erases the key column. validate_row runs on the completed map, so defaults count towards NOT
 * NULL, and it takes the key as a separate argument.
 */
#include "core/relational/db/write.h"

#include "core/relational/schema/column_kind.h"

namespace vuqra {

const PropValue* explicit_pk(const TableSchema& schema, const ColumnMap& values) {
  auto it = values.find(schema.def().primary_key);
  // A Null key counts as no key, so an auto-increment table generates an id for it.
  if (it == values.end() || it->second.is_null()) return nullptr;
  return &it->second;
}

bool allocates_pk(const TableSchema& schema, const ColumnMap& values) {
  return schema.def().auto_increment_pk && explicit_pk(schema, values) == nullptr;
}

namespace {

// A non-Null value must be of exactly its column's kind: no conversion, not even Int to Float.
Status check_kind(const TableSchema& schema, const ColumnSchema& column, const PropValue& value) {
  if (value.is_null() || value.kind() == column.kind) return ok_status();
  return VuqError::schema_mismatch(schema.name(),
                                   fmt::format("column '{}' expects {}, got {}", column.name,
                                               kind_name(column.kind), kind_name(value.kind())));
}

}  // namespace

Status validate_row(const TableSchema& schema, const PropValue& pk, const ColumnMap& values) {
  const TableDef& def = schema.def();
  if (pk.is_null()) {
    return VuqError::schema_mismatch(
        def.name, fmt::format("primary key '{}' cannot be null", def.primary_key));
  }
  VUQ_TRY(check_kind(schema, schema.primary_key_column(), pk));
  for (const auto& [name, value] : values) {
    const ColumnSchema* column = schema.column(name);
    if (column == nullptr) {
      return VuqError::schema_mismatch(
          def.name, fmt::format("column '{}' is not declared in the schema", name));
    }
    VUQ_TRY(check_kind(schema, *column, value));
  }
  // The loop above sees only entries that exist, so omitted columns are found by walking the
  // schema. The key column is skipped: it was checked through `pk` and is normally absent from the
  // map.
  for (const ColumnSchema& column : def.columns) {
    if (column.nullable || column.name == def.primary_key) continue;
    auto it = values.find(column.name);
    if (it == values.end() || it->second.is_null()) {
      return VuqError::constraint_violation(def.name,
                                            fmt::format("column '{}' is NOT NULL", column.name));
    }
  }
  return ok_status();
}

namespace write_detail {

void complete_stored_map(const TableSchema& schema, ColumnMap& values) {
  const TableDef& def = schema.def();
  values.erase(def.primary_key);
  for (const ColumnSchema& column : def.columns) {
    if (!column.default_value || column.name == def.primary_key) continue;
    // try_emplace leaves an existing entry alone, Null included. With a default of 5, an omitted
    // column becomes 5 but an explicit Null stays Null, which validate_row then rejects if the
    // column is NOT NULL.
    values.try_emplace(column.name, *column.default_value);
  }
}

const PropValue* old_value(const Row& old, const TableSchema& schema, std::string_view column) {
  // Stored maps lack the key column, so a lookup there would wrongly report it absent.
  if (column == schema.def().primary_key) return &old.pk;
  auto it = old.values.find(column);
  return it == old.values.end() ? nullptr : &it->second;
}

}  // namespace write_detail

}  // namespace vuqra
