// The stored value of a row: the record of its column map (every column but the primary key),
// u64 entry count, then each name and value in ascending byte order of the names.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/record.h"
#include "core/relational/rows/column_map.h"
#include "core/result.h"

namespace vuqra {

// The row value of a column map; Encoding carrying the record writer's message on failure.
Result<std::string> encode_row(const ColumnMap& columns);

// encode_row into `out`, which it clears first: a writer kept from row to row encodes each in
// one pass into memory it already has. The bytes are out.bytes(); the error as encode_row's.
Status encode_row_into(const ColumnMap& columns, RecordWriter& out);

// The column map of a row value; entries out of order are sorted and of two equal names the later
// stays. Encoding carrying the record reader's message on failure.
Result<ColumnMap> decode_row(std::string_view bytes);

}  // namespace vuqra
