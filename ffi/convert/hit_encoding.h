// The hits of a vector search written as one Sequence<FfiScoredRow>. A hit the index found is a
// stored row record, whose columns are copied across into the boundary encoding (little-endian
// fixed-width to big-endian, u64 lengths to i32) without becoming values in between: the bytes
// are those put_row writes for the decoded row.
// Thread-safety: pure functions.
#pragma once

#include <span>
#include <string_view>

#include "core/relational/search/record_hit.h"
#include "core/result.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/encoded.h"

namespace vuqra::ffi {

// Writes the columns of `record` (one that passed record_intact) as the StringMap<FfiPropValue>
// put_props writes for decode_row(record), and gives true; or writes nothing and gives false
// when the record holds what this does not copy across (a Map value, names out of their
// ascending order, a length beyond the boundary's), for the caller to decode.
bool put_stored_columns(BoundaryWriter& w, std::string_view record);

// The hits, each its row then its score, in one buffer; an error only where decoding a hit's
// record fails.
Result<Encoded<Sequence<FfiScoredRow>>> encode_vector_hits(const VectorHits& hits);

}  // namespace vuqra::ffi
