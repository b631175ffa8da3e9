// The catalog entry of a table: one version byte, then the TableDef record. Stored in "meta"
// under catalog_key, so the layout binds every build that reads the store.
// Thread-safety: pure functions.
//
// ColumnSchema record:               TableDef record:
//   name      u64 length + UTF-8       name              u64 length + UTF-8
//   kind      u32 variant 0..9         columns           u64 count + ColumnSchema records
//   nullable  u8 0/1                   primary_key       u64 length + UTF-8
//   unique    u8 0/1                   auto_increment_pk u8 0/1
//   default   u8 0, or u8 1 + value    indexed_columns   u64 count + (u64 length + UTF-8) each
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/relational/schema/schema.h"
#include "core/result.h"

namespace vuqra {

inline constexpr uint8_t kCatalogEntryVersion = 1;

// The version byte and the record; Encoding carrying the record writer's message on failure.
Result<std::string> encode_table_def(const TableDef& def);

// The definition of an entry; bytes after the record are ignored. Encoding for an empty entry, an
// unknown version or a record that cannot be read.
Result<TableDef> decode_table_def(std::string_view entry);

}  // namespace vuqra
