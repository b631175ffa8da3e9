// Graph results written straight into the boundary encoding: the bytes that
// Codec<Sequence<FfiTraversalHit>> and Codec<Sequence<FfiHubRecord>> write for the converted
// records (traversal_hit_to_ffi, hub_to_ffi), without building those records first. Each result
// is sized for its largest form before anything is written, so it costs one output buffer.
// Thread-safety: pure functions.
#pragma once

#include <span>

#include "core/graph/hubs.h"
#include "core/graph/traversal.h"
#include "ffi/codec.h"
#include "ffi/encoded.h"
#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi {

Encoded<Sequence<FfiTraversalHit>> encode_traversal(std::span<const graph::TraversedNode> hits);
Encoded<Sequence<FfiHubRecord>> encode_hubs(std::span<const graph::HubEntry> hubs);

}  // namespace vuqra::ffi
