/*
 * Builds and takes apart the byte keys of the relational trees. An index entry is two sortable
 * keys joined without a length or separator of its own, so reading one back depends on knowing the
 * value's kind: index_key_value_bytes finds where the value part ends and pk_from_index_key
 * decodes the rest. Tree names go through intern, which lets callers hold them as views.
 */
#include "core/relational/schema/keys.h"

#include <fmt/format.h>

#include "core/intern.h"
#include "core/sortable_key.h"

namespace vuqra {

std::string catalog_key(std::string_view table) {
  std::string key;
  key.reserve(kCatalogKeyPrefix.size() + table.size());
  key.append(kCatalogKeyPrefix).append(table);
  return key;
}

std::string row_counter_key(std::string_view table) {
  std::string key;
  key.reserve(kRowCounterKeyPrefix.size() + table.size());
  key.append(kRowCounterKeyPrefix).append(table);
  return key;
}

std::string_view index_tree_name(std::string_view table, std::string_view column) {
  // The formatted string is a temporary; the returned view stays valid because it refers to the
  // interned copy.
  return intern(fmt::format("{}{}{}", table, kSecondaryIndexTreeInfix, column));
}

// Scans the names held by the schema first, which avoids formatting and interning. A column
// without an index still gets a name from the fallback.
std::string_view index_table(const TableSchema& schema, std::string_view column) {
  for (const TableSchema::IndexTree& index : schema.index_trees()) {
    if (index.column == column) return index.tree;
  }
  return index_tree_name(schema.name(), column);
}

Result<std::string> index_key(const PropValue& value, const PropValue& pk) {
  VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(value));
  VUQ_ASSIGN_OR_RETURN(std::string pk_key, sortable_encode(pk));
  key.append(pk_key);
  return key;
}

bool is_index_key(std::string_view key, const PropValue& value, const PropValue& pk) {
  Result<std::string> value_key = sortable_encode(value);
  // The prefix test also guarantees that the substr below starts within the key.
  if (!value_key.ok() || !key.starts_with(*value_key)) return false;
  Result<std::string> pk_key = sortable_encode(pk);
  return pk_key.ok() && key.substr(value_key->size()) == *pk_key;
}

Result<size_t> index_key_value_bytes(ColumnKind value_kind, std::string_view key) {
  size_t value_len = 0;
  switch (value_kind) {
    case ColumnKind::Int:
    case ColumnKind::Timestamp:
      value_len = kSortableIntBytes;
      break;
    case ColumnKind::Uuid:
      value_len = kSortableUuidBytes;
      break;
    case ColumnKind::Str: {
      // The first terminator ends the value, since a Str with a NUL byte cannot be encoded; later
      // zero bytes belong to the primary key. For "ab" with an Int key, end is 2 and the value
      // part is 3 bytes.
      const size_t end = key.find(kSortableStrTerminator);
      if (end == std::string_view::npos) {
        return VuqError::encoding("index key missing str terminator");
      }
      value_len = end + 1;
      break;
    }
    default:
      return VuqError::encoding("only Int/Str/Timestamp/Uuid columns support indexing");
  }
  // Only a damaged store holds such a key.
  if (key.size() < value_len) {
    return VuqError::encoding(fmt::format("index key of {} bytes is shorter than its {} value part",
                                          key.size(), kind_name(value_kind)));
  }
  return value_len;
}

Result<PropValue> pk_from_index_key(ColumnKind value_kind, ColumnKind pk_kind,
                                    std::string_view key) {
  VUQ_ASSIGN_OR_RETURN(size_t value_len, index_key_value_bytes(value_kind, key));
  // A key that ends right after its value part passes the length check and leaves an empty primary
  // key for decode_sortable to judge.
  return decode_sortable(pk_kind, key.substr(value_len));
}

}  // namespace vuqra
