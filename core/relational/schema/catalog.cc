/*
 * Ties a mismatch message to the table name held by the schema.
 */
#include "core/relational/schema/catalog.h"

namespace vuqra {

VuqError mismatch(const TableSchema& schema, std::string message) {
  return VuqError::schema_mismatch(schema.name(), std::move(message));
}

}  // namespace vuqra
