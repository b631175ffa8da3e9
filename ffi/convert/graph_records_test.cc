/*
 * Tests the graph records at the boundary from three sides: reading them from bytes, writing them
 * to bytes, and converting them to and from the graph store's own types. Reader tests assemble
 * their input from big-endian pieces with be32, be64, str and cat, then hand it to lift, directly
 * or through failure when the error text is what counts. Writer tests encode a value with lowered
 * and compare bytes. Conversion tests touch no bytes and compare structs. The only shared state is
 * three constant byte strings, so the tests can run in any order.
 */
#include "ffi/convert/graph_records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ffi/convert/graph_ops.h"
#include "ffi/runtime/lift.h"
#include "ffi/testing/raw_bytes.h"

namespace vuqra::ffi::graph_records_test {
namespace {

using F = FfiPropValue;
using Bytes = std::vector<uint8_t>;

// The bytes a result of type T is lowered to.
template <typename T>
Bytes lowered(const CppOf<T>& value) {
  // Calling finish on an rvalue spends the writer. The bytes are then copied out, so the result
  // does not depend on buf, which ends with this function.
  BoundaryWriter w;
  Codec<T>::write(w, value);
  OwnedBuffer buf = std::move(w).finish();
  return Bytes(buf.bytes().begin(), buf.bytes().end());
}

// Lifts bytes that must be refused and gives the error message. If the lift succeeds, that is
// recorded as a test failure and an empty string comes back, so error() is not read on a good
// result.
template <typename T>
std::string failure(const Bytes& bytes) {
  auto result = lift<T>(bytes);
  EXPECT_FALSE(result.ok());
  return result.ok() ? std::string() : result.error().message;
}

// The shift falls from 56 to 0, so the most significant byte comes first: be64(258) is six zero
// bytes, then 1, then 2. The cast keeps the low eight bits of each shifted value.
Bytes be64(uint64_t v) {
  Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  return out;
}

// Text is an i32 count of bytes, not characters, followed by the bytes with no terminator:
// str("w") is 0, 0, 0, 1, 0x77.
Bytes str(std::string_view s) {
  Bytes out = be32(static_cast<int32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// A map opens with its i32 entry count, so a count of zero is the whole encoding.
const Bytes kEmptyMap = be32(0);
// An optional opens with one byte: 0 ends it, 1 means the value follows.
const Bytes kAbsent = {0};
const Bytes kPresent = {1};

// ---- readers ----

TEST(GraphRecordsTest, DirectionReadsTheThreeTagsAndNothingElse) {
  struct Case {
    Bytes bytes;
    std::string error;  // empty: reads as `direction`
    // Left at its default in the failing cases, where it is not compared.
    graph::Direction direction = graph::Direction::Out;
  };
  // The tag is a signed i32 and the valid ones run from 1 to 3, so 0 and 4 are the nearest misses
  // on each side. In the five-byte case the tag itself is good, but lift also demands that the
  // input be used up.
  const std::vector<Case> cases = {
      {be32(1), "", graph::Direction::Out},
      {be32(2), "", graph::Direction::In},
      {be32(3), "", graph::Direction::Both},
      {be32(0), "Invalid FfiDirection enum value: 0"},
      {be32(4), "Invalid FfiDirection enum value: 4"},
      {be32(-1), "Invalid FfiDirection enum value: -1"},
      {cat({be32(1), {0}}), "junk data left in buffer after lifting (count: 1)"},
      {{0, 0, 1}, "not enough bytes remaining in buffer (3 < 4)"},
      {{}, "not enough bytes remaining in buffer (0 < 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.empty() ? "valid" : c.error);
    auto result = lift<FfiDirection>(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(direction_from_ffi(*result), c.direction);
    } else {
      EXPECT_EQ(failure<FfiDirection>(c.bytes), c.error);
    }
  }
}

TEST(GraphRecordsTest, NodeRefNewCarriesAFourByteIndex) {
  // The tag decides the width of what follows: 2 is New with a four-byte index, 1 is Existing with
  // an eight-byte id. If the index were read as eight bytes, this input would run out halfway.
  auto fresh = lift<FfiNodeRef>(cat({be32(2), be32(7)}));
  ASSERT_TRUE(fresh.ok()) << fresh.error().message;
  EXPECT_EQ(*fresh, (FfiNodeRef{FfiNodeRef::New{7}}));
  auto existing = lift<FfiNodeRef>(cat({be32(1), be64(9)}));
  ASSERT_TRUE(existing.ok());
  EXPECT_EQ(*existing, (FfiNodeRef{FfiNodeRef::Existing{9}}));
  EXPECT_EQ(failure<FfiNodeRef>(cat({be32(3), be32(0)})), "Invalid FfiNodeRef enum value: 3");
}

TEST(GraphRecordsTest, EdgeInputsReadInTheirWireOrder) {
  // from, edge_type, to, properties: the type sits between the two ids.
  const Bytes one = cat({be64(5), str("knows"), be64(6), be32(1), str("w"), be32(3), be64(2)});
  // The leading be32(1) is the number of edges. Inside the edge, the properties are a count of 1,
  // the key "w", the tag 3 for Int and the value 2 in eight bytes.
  auto edges = lift<Sequence<FfiEdgeInput>>(cat({be32(1), one}));
  ASSERT_TRUE(edges.ok()) << edges.error().message;
  // A fatal check, because indexing an empty list on the next line would be undefined.
  ASSERT_EQ(edges->size(), 1u);
  const FfiEdgeInput& e = (*edges)[0];
  EXPECT_EQ(e.from, 5u);
  EXPECT_EQ(e.edge_type, "knows");
  EXPECT_EQ(e.to, 6u);
  EXPECT_EQ(e.properties, FfiMap<F>::from_entries({"w"}, {F{F::Int{2}}}));
}

TEST(GraphRecordsTest, NodeInputListsFailAtTheirFirstBadField) {
  struct Case {
    Bytes bytes;
    std::string error;
  };
  // A node is read as label, then properties, and the first bad field ends the read with its own
  // message. The second case has a label but no map count, hence 0 bytes left of the 4 needed. In
  // the third, the label's length of 1 is fine but 0xFF cannot start a UTF-8 sequence. The byte 2
  // after tag 5 is neither false nor true.
  const std::vector<Case> cases = {
      {be32(-1), "out of range integral type conversion attempted"},
      {cat({be32(1), str("a")}), "not enough bytes remaining in buffer (0 < 4)"},
      {cat({be32(1), be32(1), {0xFF}, kEmptyMap}),
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {cat({be32(1), str("a"), be32(1), str("k"), be32(11)}),
       "Invalid FfiPropValue enum value: 11"},
      {cat({be32(1), str("a"), be32(1), str("k"), be32(5), {2}}), "unexpected byte for Boolean"},
      {cat({be32(0), {0}}), "junk data left in buffer after lifting (count: 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(failure<Sequence<FfiNodeInput>>(c.bytes), c.error);
  }
  // A count of zero is a valid list and needs no further bytes.
  auto empty = lift<Sequence<FfiNodeInput>>(be32(0));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(GraphRecordsTest, RepeatedPropertyKeyKeepsTheLaterValue) {
  // The map count is 2 because it counts entries on the wire, not distinct keys. Keeping the first
  // value would give 1 here instead of 2.
  const Bytes node =
      cat({str("a"), be32(2), str("k"), be32(3), be64(1), str("k"), be32(3), be64(2)});
  auto nodes = lift<Sequence<FfiNodeInput>>(cat({be32(1), node}));
  ASSERT_TRUE(nodes.ok());
  EXPECT_EQ((*nodes)[0].properties, FfiMap<F>::from_entries({"k"}, {F{F::Int{2}}}));
}

TEST(GraphRecordsTest, SyncBatchCarriesItsEmptySequences) {
  // An empty sequence still takes its four-byte count, so an empty batch is sixteen bytes. With
  // only two counts, the read fails at the third.
  auto batch = lift<FfiSyncBatch>(cat({be32(0), be32(0), be32(0), be32(0)}));
  ASSERT_TRUE(batch.ok()) << batch.error().message;
  EXPECT_EQ(*batch, FfiSyncBatch{});
  EXPECT_EQ(failure<FfiSyncBatch>(cat({be32(0), be32(0)})),
            "not enough bytes remaining in buffer (0 < 4)");
}

// ---- writers ----

TEST(GraphRecordsTest, ResultRecordsWriteTheirFieldsInWireOrder) {
  // The three ids go out together and the type follows them, unlike FfiEdgeInput, where the type
  // lies between two ids.
  EXPECT_EQ(lowered<Optional<FfiEdgeRecord>>(FfiEdgeRecord{4, 1, 2, "t", {}}),
            cat({kPresent, be64(4), be64(1), be64(2), str("t"), kEmptyMap}));
  EXPECT_EQ(lowered<Optional<FfiNodeRecord>>(std::nullopt), kAbsent);
  EXPECT_EQ(lowered<Optional<FfiNodeRecord>>(FfiNodeRecord{3, "L", {}}),
            cat({kPresent, be64(3), str("L"), kEmptyMap}));
  EXPECT_EQ(lowered<Sequence<FfiTypedNeighbor>>({FfiTypedNeighbor{2, 9, "x"}}),
            cat({be32(1), be64(2), be64(9), str("x")}));
  // An optional id takes one byte when absent and nine when present, so the first hit is 8 + 4 + 1
  // + 1 = 14 bytes and the second 8 + 4 + 9 + 9 = 30.
  EXPECT_EQ(lowered<Sequence<FfiTraversalHit>>(
                {FfiTraversalHit{1, 0, std::nullopt, std::nullopt}, FfiTraversalHit{2, 1, 7, 1}}),
            cat({be32(2), be64(1), be32(0), kAbsent, kAbsent, be64(2), be32(1), kPresent, be64(7),
                 kPresent, be64(1)}));
  // A neighbour list and a hub list have the same form: a count, then pairs of u64.
  EXPECT_EQ(lowered<Sequence<FfiNeighbor>>({FfiNeighbor{5, 6}}),
            lowered<Sequence<FfiHubRecord>>({FfiHubRecord{5, 6}}));
  EXPECT_EQ(lowered<Sequence<FfiHubRecord>>({}), be32(0));
  EXPECT_EQ(lowered<Sequence<FfiPropertyIndex>>({FfiPropertyIndex{"L", "p"}}),
            cat({be32(1), str("L"), str("p")}));
}

TEST(GraphRecordsTest, WeightedPathWritesItsCostAsBits) {
  FfiWeightedPath path{path_to_ffi(graph::PathResult{{graph::PathStep{graph::NodeId{1}, {}, {}}}}),
                       0.5};
  // After the presence byte come the step list, the node list and an edge list with a count of 0,
  // since a single step has no edge. The cost is the double's bit pattern, 0x3FE0000000000000 for
  // 0.5, so the check is exact.
  EXPECT_EQ(lowered<Optional<FfiWeightedPath>>(path),
            cat({kPresent, be32(1), be64(1), kAbsent, kAbsent, be32(1), be64(1), be32(0),
                 be64(std::bit_cast<uint64_t>(0.5))}));
}

// ---- conversions ----

TEST(GraphRecordsTest, PathConversionListsNodesAndTheEdgesOfLaterSteps) {
  using graph::EdgeId;
  using graph::NodeId;
  // The first step has no edge leading to it, so it adds a node id but no edge id: one node and no
  // edges here, nodes 4 and 6 with edge 8 below.
  const graph::PathResult one{{graph::PathStep{NodeId{4}, std::nullopt, std::nullopt}}};
  EXPECT_EQ(path_to_ffi(one),
            (FfiPathResult{{FfiPathStep{4, std::nullopt, std::nullopt}}, {4}, {}}));
  const graph::PathResult two{{graph::PathStep{NodeId{4}, std::nullopt, std::nullopt},
                               graph::PathStep{NodeId{6}, EdgeId{8}, "e"}}};
  EXPECT_EQ(
      path_to_ffi(two),
      (FfiPathResult{
          {FfiPathStep{4, std::nullopt, std::nullopt}, FfiPathStep{6, 8, "e"}}, {4, 6}, {8}}));
}

TEST(GraphRecordsTest, TraversalHitsKeepEveryField) {
  // Four different numbers, so that any two swapped fields would show.
  EXPECT_EQ(traversal_hit_to_ffi(
                graph::TraversedNode{graph::NodeId{2}, 3, graph::EdgeId{5}, graph::NodeId{1}}),
            (FfiTraversalHit{2, 3, 5, 1}));
  EXPECT_EQ(traversal_hit_to_ffi(graph::TraversedNode{graph::NodeId{1}, 0, {}, {}}),
            (FfiTraversalHit{1, 0, std::nullopt, std::nullopt}));
}

TEST(GraphRecordsTest, ApplyChangesUnsetsFirstThenSets) {
  graph::PropertyMap props{
      {"a", PropValue(int64_t{9})}, {"b", PropValue(std::string("x"))}, {"c", PropValue(true)}};
  // The key a is both unset and set, which reveals the order: the unset removes 9 and the set then
  // puts in 1, while the reverse would leave no a. Unsetting b twice, or z, which is not there,
  // does no harm. Neither argument names c, so it stays.
  ops::apply_changes(props, FfiMap<F>::from_entries({"a"}, {F{F::Int{1}}}), {"a", "b", "b", "z"});
  EXPECT_EQ(props, (graph::PropertyMap{{"a", PropValue(int64_t{1})}, {"c", PropValue(true)}}));

  graph::PropertyMap same{{"k", PropValue(int64_t{1})}};
  ops::apply_changes(same, {}, {});
  EXPECT_EQ(same, (graph::PropertyMap{{"k", PropValue(int64_t{1})}}));
}

TEST(GraphRecordsTest, InputsConvertInListOrder) {
  // The two edges differ in both ends and in type, so a reordered list or swapped ends would show.
  std::vector<FfiEdgeInput> edges = {
      FfiEdgeInput{1, "a", 2, FfiMap<F>::from_entries({"w"}, {F{F::Float{1.5}}})},
      FfiEdgeInput{3, "b", 1, {}}};
  // The list is given up to the conversion, so edges must not be relied on after this call.
  const std::vector<graph::EdgeInput> converted = ops::create_edges(std::move(edges));
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_EQ(converted[0].from, graph::NodeId{1});
  EXPECT_EQ(converted[0].to, graph::NodeId{2});
  EXPECT_EQ(converted[0].properties, (graph::PropertyMap{{"w", PropValue(1.5)}}));
  EXPECT_EQ(converted[1].edge_type, "b");

  std::vector<FfiNodeInput> nodes = {FfiNodeInput{"L", {}}, FfiNodeInput{"M", {}}};
  const std::vector<graph::NodeInput> converted_nodes = ops::create_nodes(std::move(nodes));
  ASSERT_EQ(converted_nodes.size(), 2u);
  EXPECT_EQ(converted_nodes[1].label, "M");
}

}  // namespace
}  // namespace vuqra::ffi::graph_records_test
