/*
 * Completes the boundary bytes of graph results: a walk's hits get their count patched in at the
 * end, while hubs, whose number is known, go out in one pass.
 */
#include "ffi/convert/graph_encoding.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "ffi/runtime/boundary_writer.h"

namespace vuqra::ffi {

Encoded<Sequence<FfiTraversalHit>> TraversalWriter::finish() && {
  out_.put_length_at(count_at_, count_);
  // Spare room up to the larger of the bytes used and kKeptSpareBytes stays, so small or
  // well-filled results skip the trim.
  if (out_.capacity() - out_.size() > std::max(out_.size(), graph::detail::kKeptSpareBytes)) {
    out_.shrink_to_fit();
  }
  return Encoded<Sequence<FfiTraversalHit>>(std::move(out_).finish());
}

Encoded<Sequence<FfiHubRecord>> encode_hubs(std::span<const graph::HubEntry> hubs) {
  BoundaryWriter w;
  w.reserve(kLengthBytes + hubs.size() * (sizeof(uint64_t) + sizeof(uint64_t)));
  w.put_length(hubs.size());
  for (const graph::HubEntry& hub : hubs) {
    w.put_int(hub.node.value);
    w.put_int(hub.degree);
  }
  return Encoded<Sequence<FfiHubRecord>>(std::move(w).finish());
}

}  // namespace vuqra::ffi
