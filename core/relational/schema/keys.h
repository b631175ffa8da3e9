// Keys of the relational trees: the catalog and counter keys in "meta", the rows' pk keys and
// the secondary-index trees with their entries. The bytes are stored and must never change.
// Thread-safety: pure functions, except index_tree_name and index_table, which take the interning
// lock.
#pragma once

#include <string>
#include <string_view>

#include "core/keyspace.h"
#include "core/relational/schema/column_kind.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra {

// "relschema:" + table name: the key of the table's catalog entry in "meta".
std::string catalog_key(std::string_view table);

// "relnext:" + table name: the key of the table's auto-increment counter in "meta".
std::string row_counter_key(std::string_view table);

// The interned tree "{table}__idx_{column}" of a secondary index; it never equals a table name,
// which cannot hold "__".
std::string_view index_tree_name(std::string_view table, std::string_view column);

// index_tree_name of the schema's table; the name the schema holds for an indexed column.
std::string_view index_table(const TableSchema& schema, std::string_view column);

// An index entry's key: the sortable key of the value, then that of the primary key. The value's
// error is reported first.
Result<std::string> index_key(const PropValue& value, const PropValue& pk);

// Whether `key` is the entry index_key gives for `value` and `pk` (false where it gives an
// error), built without joining the two parts.
bool is_index_key(std::string_view key, const PropValue& value, const PropValue& pk);

// The length of the value part of an index entry whose value is of `value_kind`: the primary
// key's sortable bytes follow it.
Result<size_t> index_key_value_bytes(ColumnKind value_kind, std::string_view key);

// The primary key of an index entry whose value part is of `value_kind`.
Result<PropValue> pk_from_index_key(ColumnKind value_kind, ColumnKind pk_kind,
                                    std::string_view key);

}  // namespace vuqra
