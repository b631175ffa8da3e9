// Traversals and hub rankings written straight into the boundary encoding, byte for byte against
// the core's results converted to records and encoded by the generic record codec, on every
// storage engine through the database handle; and the decoder's reservation for a long sequence
// of small records.
#include "ffi/convert/graph_encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/hubs.h"
#include "ffi/convert/graph_ops.h"
#include "ffi/convert/graph_records.h"
#include "ffi/objects/engine.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/testing/core_inputs.h"
#include "ffi/testing/directions.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::graph_encoding_test {
namespace {

using graph::Direction;
using graph::NodeId;

// Encodes records that are already converted with the generic codec, which gives the expected side
// of the byte comparisons. The bytes are copied into a vector because the buffer ends with this
// function.
template <typename T>
std::vector<uint8_t> record_bytes(const CppOf<Sequence<T>>& records) {
  BoundaryWriter w;
  Codec<Sequence<T>>::write(w, records);
  OwnedBuffer buf = std::move(w).finish();
  return {buf.bytes().begin(), buf.bytes().end()};
}

// The actual side of the comparisons. A failed call is reported with its error and yields no
// bytes; ADD_FAILURE does not stop the test, so the remaining cases still run, and the test fails
// even where two failed reads compare equal.
template <typename T>
std::vector<uint8_t> bytes_of(FfiResult<Encoded<T>> written) {
  if (!written.ok()) {
    ADD_FAILURE() << display(written.error());
    return {};
  }
  return {written->bytes().begin(), written->bytes().end()};
}

struct Edge {
  uint64_t from;
  uint64_t to;
};

// The even ids 2 to 3000 make kNodes / 2 = 1500 nodes, the figure that the label case in
// walk_cases counts on.
constexpr uint64_t kNodes = 3001;

// Node 1 fans out to 2..kNodes; a short chain 2 -> 3 -> 4 hangs below it.
std::vector<Edge> fan_and_chain() {
  std::vector<Edge> out;
  for (uint64_t to = 2; to <= kNodes; ++to) out.push_back({1, to});
  // Nodes 3 and 4 now have two incoming edges each, one from node 1 and one from the chain, so a
  // walk from node 1 meets them twice and must report them once.
  out.push_back({2, 3});
  out.push_back({3, 4});
  return out;
}

// Edges name nodes by number, so this relies on a new database giving the ids 1 to kNodes in input
// order. Nodes go in before the edges that join them. Returns null when the engine does not open,
// which callers must check before use.
std::unique_ptr<VuqraEngine> open_with(const EngineKind& kind, const ScratchDir& dir,
                                       const std::vector<Edge>& edges) {
  std::unique_ptr<VuqraEngine> engine = kind.open(dir.path());
  if (engine == nullptr) return nullptr;
  std::vector<FfiNodeInput> nodes;
  // Even ids get the label E and odd ids O; the label filters of the walk and hub cases depend on
  // this split.
  for (uint64_t i = 1; i <= kNodes; ++i) nodes.push_back({i % 2 == 0 ? "E" : "O", {}});
  ok(engine->create_nodes_bulk(core_nodes(std::move(nodes))));
  std::vector<FfiEdgeInput> inputs;
  for (const Edge& e : edges) inputs.push_back({e.from, "t", e.to, {}});
  ok(engine->create_edges_bulk(core_edges(std::move(inputs))));
  return engine;
}

struct WalkCase {
  std::string name;
  uint64_t start;
  Direction direction;
  uint32_t max_depth;
  // Absent means no filter, so every edge is followed; an empty list is a filter that lets no edge
  // through and leaves only the start.
  std::optional<std::vector<std::string>> edge_types;
  std::optional<std::string> node_label;
  size_t expected;  // hits
};

// Expected counts include the start, even when it is missing from the graph or fails the label
// filter. "backwards" from 4 finds 3 and 1 at depth 1, then 2 through 3 at depth 2: four hits with
// the start, as node 1 is not counted again. The last case keeps node 1, labelled O, beside the
// 1500 nodes labelled E, which makes 1501.
std::vector<WalkCase> walk_cases() {
  return {
      {"start only", 4, Direction::Out, 3, std::nullopt, std::nullopt, 1},
      {"depth zero", 1, Direction::Out, 0, std::nullopt, std::nullopt, 1},
      {"missing start", 99999, Direction::Both, 3, std::nullopt, std::nullopt, 1},
      {"chain with via and parent", 2, Direction::Out, 5, std::nullopt, std::nullopt, 3},
      {"backwards", 4, Direction::In, 2, std::nullopt, std::nullopt, 4},
      {"no edge type", 1, Direction::Out, 3, std::vector<std::string>{}, std::nullopt, 1},
      {"a type listed twice", 2, Direction::Out, 5, std::vector<std::string>{"t", "t"},
       std::nullopt, 3},
      {"a type no edge has", 1, Direction::Both, 2, std::vector<std::string>{"x"}, std::nullopt, 1},
      {"many hits", 1, Direction::Out, 2, std::nullopt, std::nullopt, kNodes},
      {"many hits by label and the start", 1, Direction::Both, 2, std::nullopt, "E",
       1 + kNodes / 2},
  };
}

// Runs the same walk through the path that collects core hits in a vector, in a read transaction
// of its own, and converts them one by one. The result matches the encoded walk only while nothing
// is written to the graph between the two.
std::vector<FfiTraversalHit> walked_as_records(const VuqraEngine& engine, const WalkCase& c) {
  const std::vector<graph::TraversedNode> hits = ok(engine.with_db([&](const auto& db) {
    return to_ffi_result(db.read_tx([&](auto& tx) {
      return ops::traverse(tx, NodeId{c.start}, c.direction, c.max_depth, c.edge_types,
                           c.node_label);
    }));
  }));
  std::vector<FfiTraversalHit> out;
  for (const graph::TraversedNode& hit : hits) out.push_back(traversal_hit_to_ffi(hit));
  return out;
}

class GraphEncodingTest : public ::testing::TestWithParam<EngineKind> {};

TEST_P(GraphEncodingTest, TraversalWritesTheBytesOfTheRecords) {
  const ScratchDir dir;
  std::unique_ptr<VuqraEngine> engine = open_with(GetParam(), dir, fan_and_chain());
  ASSERT_NE(engine, nullptr);
  for (const WalkCase& c : walk_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<FfiTraversalHit> records = walked_as_records(*engine, c);
    // Checks the reference walk by itself, since two walks that went wrong in the same way would
    // still give equal bytes.
    EXPECT_EQ(records.size(), c.expected);
    EXPECT_EQ(bytes_of(engine->traverse(c.start, direction(c.direction), c.max_depth, c.edge_types,
                                        c.node_label)),
              record_bytes<FfiTraversalHit>(records));
  }
}

// The first read of a graph state walks storage and a later one walks the flat form it then
// builds (flat_adjacency_cache.h): both write the same bytes. Each case starts a new state by
// adding a node that no walk reaches.
TEST_P(GraphEncodingTest, TraversalBytesAreTheSameFromStorageAndFromTheFlatForm) {
  const ScratchDir dir;
  std::unique_ptr<VuqraEngine> engine = open_with(GetParam(), dir, fan_and_chain());
  ASSERT_NE(engine, nullptr);
  for (const WalkCase& c : walk_cases()) {
    SCOPED_TRACE(c.name);
    ok(engine->create_node("Lone", {}));
    const auto walk = [&] {
      return bytes_of(engine->traverse(c.start, direction(c.direction), c.max_depth, c.edge_types,
                                       c.node_label));
    };
    // These two reads must directly follow the write above, with the storage read first. The
    // reference walk is left until after both, because running it earlier would make it the first
    // read of the new state.
    const std::vector<uint8_t> from_storage = walk();
    const std::vector<uint8_t> from_flat = walk();
    EXPECT_EQ(from_storage, record_bytes<FfiTraversalHit>(walked_as_records(*engine, c)));
    EXPECT_EQ(from_flat, from_storage);
  }
}

// Every node of a clique reaches every other: the second level reads thousands of entries and
// finds no new node. The room sized from those entries is not kept with the result.
TEST_P(GraphEncodingTest, ATraversalKeepsLittleRoomBeyondItsHits) {
  // The clique has 150 * 149 = 22350 directed edges. From node 1 the first level finds the other
  // 149 nodes, and the second reads 149 * 149 = 22201 entries without a new one, so 150 hits
  // remain. The other nodes that open_with creates have no edges and are not reached.
  constexpr uint64_t kClique = 150;
  std::vector<Edge> edges;
  for (uint64_t from = 1; from <= kClique; ++from) {
    for (uint64_t to = 1; to <= kClique; ++to) {
      if (from != to) edges.push_back({from, to});
    }
  }
  const ScratchDir dir;
  std::unique_ptr<VuqraEngine> engine = open_with(GetParam(), dir, edges);
  ASSERT_NE(engine, nullptr);
  const WalkCase c{"clique", 1, Direction::Out, 2, std::nullopt, std::nullopt, kClique};
  for (int read = 0; read < 3; ++read) {  // the first read of a state walks storage
    SCOPED_TRACE(read);
    FfiResult<Encoded<Sequence<FfiTraversalHit>>> written =
        engine->traverse(c.start, direction(c.direction), c.max_depth, c.edge_types, c.node_label);
    ASSERT_TRUE(written.ok());
    const OwnedBuffer bytes = std::move(*written).take();
    // TraversalWriter::finish leaves spare room of at most the larger of the length and
    // kKeptSpareBytes, so length plus both is an upper bound for the capacity.
    EXPECT_LE(bytes.capacity(), 2 * bytes.len() + graph::detail::kKeptSpareBytes);
    const std::vector<graph::TraversedNode> hits = ok(engine->with_db([&](const auto& db) {
      return to_ffi_result(db.read_tx([&](auto& tx) {
        return ops::traverse(tx, NodeId{c.start}, c.direction, c.max_depth, c.edge_types,
                             c.node_label);
      }));
    }));
    EXPECT_EQ(hits.size(), kClique);
    // The vector form of the walk is held to the same limit, counted in bytes because
    // kKeptSpareBytes is a byte count and not a number of hits.
    EXPECT_LE(hits.capacity() * sizeof(graph::TraversedNode),
              2 * hits.size() * sizeof(graph::TraversedNode) + graph::detail::kKeptSpareBytes);
  }
}

TEST_P(GraphEncodingTest, HubsWriteTheBytesOfTheRecords) {
  const ScratchDir dir;
  std::unique_ptr<VuqraEngine> engine = open_with(GetParam(), dir, fan_and_chain());
  ASSERT_NE(engine, nullptr);
  struct HubCase {
    std::string name;
    uint32_t k;
    Direction direction;
    std::optional<std::string> label;
  };
  // Covers a k of zero, a k of 3006 against 3001 nodes, and a label that no node has, besides
  // ordinary rankings.
  const HubCase hub_cases[] = {
      {"none asked", 0, Direction::Out, std::nullopt},
      {"top ten", 10, Direction::Both, std::nullopt},
      {"every node", kNodes + 5, Direction::In, std::nullopt},
      {"by label", 3, Direction::Out, "E"},
      {"missing label", 3, Direction::Out, "nobody"},
  };
  for (const HubCase& c : hub_cases) {
    SCOPED_TRACE(c.name);
    const std::vector<graph::HubEntry> hubs = ok(engine->with_db([&](const auto& db) {
      return to_ffi_result(db.read_tx([&](auto& tx) {
        std::optional<std::string_view> label;
        // A view is enough here: the string belongs to the case array, which outlives the
        // transaction.
        if (c.label) label = *c.label;
        return graph::top_hubs_in(tx, c.k, c.direction, label);
      }));
    }));
    std::vector<FfiHubRecord> records;
    for (const graph::HubEntry& hub : hubs) records.push_back(hub_to_ffi(hub));
    // The bytes follow the ranking order, so both paths must also break ties alike. In the
    // incoming direction nearly all nodes tie at degree 1, which makes "every node" the strictest
    // case for this.
    EXPECT_EQ(bytes_of(engine->top_hubs(c.k, direction(c.direction), c.label)),
              record_bytes<FfiHubRecord>(records));
  }
}

// The engine's name becomes the test suffix, so names must be unique and hold only characters that
// GoogleTest accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, GraphEncodingTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

// A long sequence of small records is reserved once, at its declared length.
TEST(GraphEncodingDecodeTest, ALongResultIsReservedWhole) {
  constexpr size_t kHits = 5000;
  TraversalWriter out;
  out.start(NodeId{1});
  // Together with the start this makes 1 + 4999 = 5000 hits. The start has neither via edge nor
  // parent and the others have both, so the decoder meets records of two sizes.
  for (uint64_t i = 2; i <= kHits; ++i) out.reach(NodeId{i}, 1, graph::EdgeId{i}, NodeId{1});
  const Encoded<Sequence<FfiTraversalHit>> written = std::move(out).finish();
  BoundaryReader reader(written.bytes());
  std::vector<FfiTraversalHit> decoded;
  ASSERT_TRUE(Codec<Sequence<FfiTraversalHit>>::read_into(reader, decoded).ok());
  EXPECT_EQ(decoded.size(), kHits);
  // Equality shows that the room was reserved in one step: growing by doubling from one element
  // would end at 8192.
  EXPECT_EQ(decoded.capacity(), kHits);
}

// A count that the input cannot hold reserves no more than the input could carry.
TEST(GraphEncodingDecodeTest, AnUntrueCountReservesByTheInput) {
  BoundaryWriter w;
  // Declares the largest length but supplies only ten 8-byte integers, the 80 bytes that the
  // capacity check divides. Decoding must fail, and the declared count must not decide how much
  // memory is taken first.
  w.put_length(kMaxEncodedLength);
  for (int i = 0; i < 10; ++i) w.put_int(uint64_t{7});
  const OwnedBuffer bytes = std::move(w).finish();
  BoundaryReader reader(bytes.bytes());
  std::vector<FfiTraversalHit> decoded;
  EXPECT_FALSE(Codec<Sequence<FfiTraversalHit>>::read_into(reader, decoded).ok());
  // The smallest hit, with no via edge and no parent, takes 8 + 4 + 1 + 1 = 14 bytes, so 80 bytes
  // have room for at most 5.
  EXPECT_LE(decoded.capacity(), 80u / Codec<FfiTraversalHit>::kMinBytes);
}

}  // namespace
}  // namespace vuqra::ffi::graph_encoding_test
