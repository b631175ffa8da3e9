// A stored row written into the boundary encoding of FfiRow straight from its record, without
// decoding it into a column map first: the bytes put_row writes for the decoded row.
// Thread-safety: pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/value.h"
#include "ffi/runtime/boundary_writer.h"

namespace vuqra::ffi {

// Appends the FfiRow of the row with key `pk` and stored record `record`, keeping only the
// columns `keep` names (every column when `keep_all`), as put_row writes the decoded and projected
// row. True only for an intact record of scalar and text values whose names ascend strictly;
// otherwise false with nothing appended, and the caller decodes the record as before (which
// also gives a damaged record's error).
bool put_record_row(BoundaryWriter& w, const PropValue& pk, std::string_view record,
                    bool keep_all, std::span<const std::string> keep);

}  // namespace vuqra::ffi
