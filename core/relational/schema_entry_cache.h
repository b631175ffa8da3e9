// The schema a catalog entry decodes to, remembered per thread by the entry's exact bytes: every
// relational call reads its table's entry, and decoding it (with the index tree names it derives)
// cost as much as the row read itself. Equal bytes always decode to an equal schema, so the
// entry is still read from the transaction every time and a changed entry is simply a new key.
// Only entries that decoded are kept; a damaged entry fails the same way on every read.
// Thread-safety: each thread has its own cache.
#pragma once

#include <string_view>

#include "core/relational/schema.h"
#include "core/result.h"

namespace vuqra {

Result<TableSchema> schema_from_entry(std::string_view entry);

}  // namespace vuqra
