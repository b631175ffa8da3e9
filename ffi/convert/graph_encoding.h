// Graph results written straight into the boundary encoding: the bytes that
// Codec<Sequence<FfiTraversalHit>> and Codec<Sequence<FfiHubRecord>> write for the converted
// records (traversal_hit_to_ffi, hub_to_ffi), without building those records first. A traversal
// is written hit by hit as the walk finds it (TraversalWriter), in room the walk sizes ahead.
// Thread-safety: pure functions; a TraversalWriter is a value type, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/graph/hubs.h"
#include "core/graph/model.h"
#include "core/graph/traversal.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/codec.h"
#include "ffi/runtime/encoded.h"

namespace vuqra::ffi {

// A traversal's hits (the graph walk's TraversalHits sink) written as Sequence<FfiTraversalHit>.
class TraversalWriter {
 public:
  // The count is known only at the end: a placeholder until finish().
  TraversalWriter() : count_at_(out_.put_length_placeholder()) {}

  void start(graph::NodeId node) {
    uint8_t* at = out_.spare(kHitBytes);
    at = store_big_endian(at, node.value);
    at = store_big_endian(at, uint32_t{0});
    *at++ = 0;  // no via edge
    *at++ = 0;  // no parent
    out_.commit(at);
    ++count_;
  }
  // Room for `n` more hits at once, so a walk that knows its bound grows the buffer once.
  void expect(size_t n) { out_.spare(n * kHitBytes); }
  void reach(graph::NodeId node, uint32_t depth, graph::EdgeId via, graph::NodeId parent) {
    uint8_t* at = out_.spare(kHitBytes);
    at = store_big_endian(at, node.value);
    at = store_big_endian(at, depth);
    *at++ = 1;
    at = store_big_endian(at, via.value);
    *at++ = 1;
    at = store_big_endian(at, parent.value);
    out_.commit(at);
    ++count_;
  }

  Encoded<Sequence<FfiTraversalHit>> finish() &&;

 private:
  static constexpr size_t kHitBytes = FlatCodec<FfiTraversalHit>::kMaxBytes;

  BoundaryWriter out_;
  size_t count_at_;
  size_t count_ = 0;
};

Encoded<Sequence<FfiHubRecord>> encode_hubs(std::span<const graph::HubEntry> hubs);

}  // namespace vuqra::ffi
