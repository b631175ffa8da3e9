#include "ffi/graph_encoding.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "ffi/boundary_writer.h"

namespace vuqra::ffi {
namespace {

// An optional id: its presence tag, then the id when present.
template <typename Id>
uint8_t* store_optional_id(uint8_t* out, const std::optional<Id>& id) {
  *out++ = id.has_value() ? 1 : 0;
  return id ? store_big_endian(out, id->value) : out;
}

}  // namespace

Encoded<Sequence<FfiTraversalHit>> encode_traversal(std::span<const graph::TraversedNode> hits) {
  // Room for every hit at its largest (all but the start carry both ids, so this is at most one
  // hit's ids over), written in one pass with no check per field.
  BoundaryWriter w;
  w.reserve(kLengthBytes + hits.size() * FlatCodec<FfiTraversalHit>::kMaxBytes);
  w.put_length(hits.size());
  uint8_t* out = w.spare(hits.size() * FlatCodec<FfiTraversalHit>::kMaxBytes);
  for (const graph::TraversedNode& hit : hits) {
    out = store_big_endian(out, hit.node.value);
    out = store_big_endian(out, hit.depth);
    out = store_optional_id(out, hit.via_edge);
    out = store_optional_id(out, hit.parent);
  }
  w.commit(out);
  return Encoded<Sequence<FfiTraversalHit>>(std::move(w).finish());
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
