// The neighbour listing written straight into the boundary encoding, byte for byte against the
// listing built as records by the graph store's reads and encoded by the generic record codec,
// on every storage engine, through the database handle and inside a transaction.
#include "ffi/convert/neighbor_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/neighbors.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/testing/core_inputs.h"
#include "ffi/testing/directions.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::neighbor_listing_test {
namespace {

using graph::Direction;
using graph::NodeId;

// The listing as records, from the graph store's reads: each side's typed entries, or its
// (neighbour, edge) pairs of the one type, Out before In.
template <StorageReadTx Tx>
Result<std::vector<FfiTypedNeighbor>> listed_as_records(Tx& tx, NodeId node, Direction direction,
                                                        const std::optional<std::string>& type) {
  std::vector<FfiTypedNeighbor> out;
  for (const Direction side : {Direction::Out, Direction::In}) {
    // Both skips neither side, so a self-loop is met twice, once in each pass.
    if (direction != Direction::Both && direction != side) continue;
    // Without a filter each entry brings its own type. With one, the pairs hold only ids, so the
    // type is filled in from the filter.
    if (!type) {
      VUQ_ASSIGN_OR_RETURN(std::vector<graph::TypedNeighbor> all,
                           graph::neighbors_any_in(tx, ops::adjacency_tree(side), node));
      for (graph::TypedNeighbor& n : all) {
        out.push_back({n.neighbor.value, n.edge.value, std::move(n.edge_type)});
      }
      continue;
    }
    VUQ_ASSIGN_OR_RETURN(const std::vector<graph::NeighborPair> pairs,
                         ops::neighbor_pairs(tx, node, side, *type));
    for (const graph::NeighborPair& p : pairs)
      out.push_back({p.neighbor.value, p.edge.value, *type});
  }
  return out;
}

// Uses the generic sequence codec on finished records, so the expected bytes are reached without
// write_neighbors.
std::vector<uint8_t> record_bytes(const std::vector<FfiTypedNeighbor>& listed) {
  BoundaryWriter w;
  Codec<Sequence<FfiTypedNeighbor>>::write(w, listed);
  OwnedBuffer buf = std::move(w).finish();
  return {buf.bytes().begin(), buf.bytes().end()};
}

// An error is recorded as a failure and gives no bytes. Even an empty listing has a four-byte
// count, so the two cannot be confused.
std::vector<uint8_t> bytes_of(FfiResult<Encoded<Sequence<FfiTypedNeighbor>>> written) {
  if (!written.ok()) {
    ADD_FAILURE() << display(written.error());
    return {};
  }
  return {written->bytes().begin(), written->bytes().end()};
}

struct Edge {
  uint64_t from;
  std::string type;
  uint64_t to;
};

struct Case {
  std::string name;
  std::vector<Edge> edges;  // between nodes 1..kNodes
  uint64_t node;
  Direction direction;
  // Absent means no filter. That differs from an empty string, which is itself a type one of the
  // edges below uses.
  std::optional<std::string> type;
  // Checked against the record listing, since otherwise two listings that both missed the same
  // entries would agree and pass.
  size_t expected;  // entries listed
};

constexpr uint64_t kNodes = 4;
// A multiple of 4, so kMany / 4 is exact: 750 edges of each type.
constexpr uint64_t kMany = 3000;

std::vector<Edge> many_edges() {
  const char* const types[] = {"t", "long type", "t2", "ü"};
  std::vector<Edge> out;
  for (uint64_t i = 0; i < kMany; ++i) {
    // With i % 4 equal to 0 this is a self-loop on node 1 of type "t", and with 2 an edge from 1
    // to 3. The odd remainders come in to node 1 from nodes 2 and 4. Every edge thus touches node
    // 1, and the 750 self-loops are listed twice under Both: 3000 + 750 = 3750 entries.
    out.push_back(i % 2 == 0 ? Edge{1, types[i % 4], 1 + i % kNodes}
                             : Edge{1 + i % kNodes, types[i % 4], 1});
  }
  return out;
}

std::vector<Case> cases() {
  // The type "größe" is the start of "größer", so a filter that matched by prefix would list two
  // entries instead of one. Node 99 does not exist and must give an empty list, not an error.
  return {
      {"empty list", {{2, "t", 3}}, 1, Direction::Both, std::nullopt, 0},
      {"missing node", {}, 99, Direction::Both, std::nullopt, 0},
      {"one neighbour", {{1, "t", 2}}, 1, Direction::Out, std::nullopt, 1},
      {"one neighbour in", {{1, "t", 2}}, 2, Direction::In, std::nullopt, 1},
      {"self-loop under Both", {{1, "self", 1}}, 1, Direction::Both, std::nullopt, 2},
      {"self-loop typed", {{1, "self", 1}, {1, "x", 1}}, 1, Direction::Both, "self", 2},
      {"unicode types",
       {{1, "größer", 2}, {3, "関係", 1}, {1, "", 3}},
       1,
       Direction::Both,
       std::nullopt,
       3},
      {"unicode type filter", {{1, "größer", 2}, {1, "größe", 3}}, 1, Direction::Out, "größer", 1},
      {"type filter misses", {{1, "t", 2}}, 1, Direction::Both, "u", 0},
      {"many", many_edges(), 1, Direction::Both, std::nullopt, kMany + kMany / 4},
      {"many typed", many_edges(), 1, Direction::Both, "ü", kMany / 4},
  };
}

// A new database holding kNodes nodes and `edges`.
std::unique_ptr<VuqraEngine> open_with(const EngineKind& kind, const ScratchDir& dir,
                                       const std::vector<Edge>& edges) {
  std::unique_ptr<VuqraEngine> engine = kind.open(dir.path());
  if (engine == nullptr) return nullptr;
  // The nodes go in first because the edges refer to them by id, and the cases rely on a new
  // database numbering them from 1.
  ok(engine->create_nodes_bulk(
      core_nodes(std::vector<FfiNodeInput>(kNodes, FfiNodeInput{"N", {}}))));
  std::vector<FfiEdgeInput> inputs;
  for (const Edge& e : edges) inputs.push_back({e.from, e.type, e.to, {}});
  ok(engine->create_edges_bulk(core_edges(std::move(inputs))));
  return engine;
}

// The generic lambdas let one body serve whichever database and transaction types the engine
// passes in. The listing is read in a read transaction of its own.
std::vector<FfiTypedNeighbor> reference(const VuqraEngine& engine, const Case& c) {
  return ok(engine.with_db([&](const auto& db) {
    return to_ffi_result(db.read_tx(
        [&](auto& tx) { return listed_as_records(tx, NodeId{c.node}, c.direction, c.type); }));
  }));
}

class NeighborListingTest : public ::testing::TestWithParam<EngineKind> {};

TEST_P(NeighborListingTest, WritesTheBytesOfTheRecordListing) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Declared before the engine, so it is destroyed after it. A new directory for each case also
    // keeps one case's nodes and edges out of the next.
    const ScratchDir dir;
    std::unique_ptr<VuqraEngine> engine = open_with(GetParam(), dir, c.edges);
    ASSERT_NE(engine, nullptr);
    const std::vector<FfiTypedNeighbor> listed = reference(*engine, c);
    EXPECT_EQ(listed.size(), c.expected);
    const std::vector<uint8_t> expected = record_bytes(listed);
    EXPECT_EQ(bytes_of(engine->neighbors(c.node, direction(c.direction), c.type)), expected);

    // Begun only after the reads through the engine are finished, and rolled back at the end of
    // the case, since it has nothing to keep.
    std::unique_ptr<VuqraTransaction> tx = ok(engine->begin_transaction());
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(bytes_of(tx->neighbors(c.node, direction(c.direction), c.type)), expected);
    ok(tx->rollback());
  }
}

TEST_P(NeighborListingTest, AnOverlongTypeIsAnEncodingError) {
  const ScratchDir dir;
  std::unique_ptr<VuqraEngine> engine = open_with(GetParam(), dir, {{1, "t", 2}});
  ASSERT_NE(engine, nullptr);
  // 65536 bytes, more than an index key accepts for a type. Node 1 does have an edge, so the error
  // comes from the type and not from an empty listing.
  const std::string overlong(size_t{1} << 16, 'x');
  const FfiResult<Encoded<Sequence<FfiTypedNeighbor>>> written =
      engine->neighbors(1, direction(Direction::Both), overlong);
  ASSERT_FALSE(written.ok());
  // Checks which kind of error it is, not its wording, so the message can change without breaking
  // the test.
  EXPECT_TRUE(std::holds_alternative<FfiVuqError::Encoding>(written.error().variant))
      << display(written.error());
}

// Runs each test above once per engine kind. The kind's name becomes part of the test name, so
// names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, NeighborListingTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi::neighbor_listing_test
