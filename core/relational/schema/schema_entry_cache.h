// The schema a catalog entry decodes to, remembered per thread by the entry's exact bytes: every
// relational call reads its table's entry, and decoding it (with the index tree names it derives)
// cost as much as the row read itself. Equal bytes always decode to an equal schema, so the
// entry is still read from the transaction every time and a changed entry is simply a new key.
// Only entries that decoded are kept; a damaged entry fails the same way on every read.
// Thread-safety: each thread has its own cache; the schemas it hands out are immutable and may
// be shared.
#pragma once

#include <memory>
#include <string_view>

#include "core/relational/schema/schema.h"
#include "core/result.h"

namespace vuqra {

// The schema of `entry`, shared with the cache: a call copies no schema.
Result<std::shared_ptr<const TableSchema>> schema_from_entry(std::string_view entry);

}  // namespace vuqra
