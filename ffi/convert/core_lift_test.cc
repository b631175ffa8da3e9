// Lifting the bulk writes' arguments straight into core inputs, against lifting the boundary
// records and converting them: the same core inputs for the same bytes, and the same failure text
// for every broken buffer (each byte of a sample changed, every truncation, junk at the end,
// another type's bytes, values nested past the bound).
#include "ffi/convert/core_lift.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/lift.h"
#include "ffi/runtime/owned_buffer.h"
#include "ffi/testing/core_inputs.h"
#include "ffi/testing/prop_values.h"

namespace vuqra::ffi::core_lift_test {
namespace {

using F = FfiPropValue;
using Buffer = std::vector<uint8_t>;

template <typename T>
Buffer encode(const CppOf<T>& value) {
  BoundaryWriter w;
  Codec<T>::write(w, value);
  OwnedBuffer buf = std::move(w).finish();
  return Buffer(buf.bytes().begin(), buf.bytes().end());
}

// What an entry point lifts from `bytes` as arg type T: the value, or the failure text. The
// argument's buffer is kept until the next lift, as an entry point keeps it for its call: a
// lifted RowStream reads from it.
template <typename T>
LiftResult<CppOf<T>> lift(const Buffer& bytes) {
  static OwnedBuffer buf;
  buf = OwnedBuffer::with_capacity(bytes.size());
  if (!bytes.empty()) std::memcpy(buf.data(), bytes.data(), bytes.size());
  buf.set_len(bytes.size());
  return lift_buffer<T>(buf);
}

// A text form of core inputs that tells every two different ones apart (NaN payloads aside).
template <typename Map>
std::string render_entries(const Map& props) {
  std::string out = "{";
  for (const auto& [key, value] : props) out += key + ": " + value.debug() + ", ";
  return out + "}";
}
std::string render(const PropValue::Map& props) { return render_entries(props); }
std::string render(const ColumnMap& row) { return render_entries(row); }
std::string render(const std::vector<ColumnMap>& rows) {
  std::string out;
  for (const ColumnMap& row : rows) out += render(row) + "\n";
  return out;
}
// The stream's rows read through twice, so that a rewind that lost its place shows.
std::string render(const RowStream& stream) {
  RowStream rows = stream;
  std::string out;
  for (int pass = 0; pass < 2; ++pass) {
    rows.rewind();
    size_t count = 0;
    while (const ColumnMap* row = rows.next()) {
      if (pass == 0) out += render(*row) + "\n";
      ++count;
    }
    if (count != rows.size()) out += "read " + std::to_string(count) + " rows\n";
  }
  return out;
}
std::string render(const std::vector<graph::NodeInput>& nodes) {
  std::string out;
  for (const graph::NodeInput& n : nodes) out += n.label + " " + render(n.properties) + "\n";
  return out;
}
std::string render(const std::vector<graph::EdgeInput>& edges) {
  std::string out;
  for (const graph::EdgeInput& e : edges) {
    out += std::to_string(e.from.value) + " " + e.edge_type + " " + std::to_string(e.to.value) +
           " " + render(e.properties) + "\n";
  }
  return out;
}

std::string render(const FfiNodeRef& ref) {
  if (const auto* existing = std::get_if<FfiNodeRef::Existing>(&ref.variant)) {
    return "existing " + std::to_string(existing->id);
  }
  return "new " + std::to_string(std::get<FfiNodeRef::New>(ref.variant).index);
}
std::string render(const SyncInput& batch) {
  std::string out = "nodes:\n" + render(batch.nodes) + "edges:\n" + render(batch.edges);
  for (const TableRowsInput& entry : batch.rows) {
    out += "rows of " + entry.table + ":\n" + render(entry.rows);
  }
  out += "linked:\n";
  for (const LinkedEdgeInput& linked : batch.linked_edges) {
    out += render(linked.from) + " " + render(linked.to) + " " + render({linked.edge});
  }
  return out;
}

// The old lift of boundary records (type Records) followed by `convert`, and the lift into
// core inputs (tag Core), agree on `bytes`.
template <typename Records, typename Core, typename Convert>
void expect_same_lift(const Buffer& bytes, Convert convert) {
  auto records = lift<Records>(bytes);
  auto core = lift<Core>(bytes);
  ASSERT_EQ(records.ok(), core.ok())
      << (records.ok() ? core.error().message : records.error().message);
  if (records.ok()) {
    EXPECT_EQ(render(convert(std::move(*records))), render(*core));
  } else {
    EXPECT_EQ(records.error().message, core.error().message);
  }
}

// Every sound and broken variation of `sample`: each byte set to a few telling values, every
// prefix, one byte too many.
template <typename Records, typename Core, typename Convert>
void expect_same_lift_of_variations(const Buffer& sample, Convert convert) {
  expect_same_lift<Records, Core>(sample, convert);
  for (size_t at = 0; at < sample.size(); ++at) {
    for (const uint8_t b :
         {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x0B}, uint8_t{0x7F}, uint8_t{0x80},
          uint8_t{0xC3}, uint8_t{0xFF}, static_cast<uint8_t>(sample[at] ^ 1)}) {
      Buffer changed = sample;
      changed[at] = b;
      SCOPED_TRACE(testing::Message() << "byte " << at << " set to " << int{b});
      expect_same_lift<Records, Core>(changed, convert);
    }
  }
  for (size_t len = 0; len < sample.size(); ++len) {
    SCOPED_TRACE(testing::Message() << "cut to " << len << " bytes");
    expect_same_lift<Records, Core>(Buffer(sample.begin(), sample.begin() + len), convert);
  }
  Buffer longer = sample;
  longer.push_back(0);
  expect_same_lift<Records, Core>(longer, convert);
}

FfiMap<F> props(std::vector<std::string> keys, std::vector<F> values) {
  // Not deduplicated, so that a repeated key reaches the encoding as two pairs.
  return FfiMap<F>::from_unique_entries(std::move(keys), std::move(values));
}

// Rows with every value kind, nested lists and maps, non-ASCII text, keys out of order, a key
// given twice and an empty row.
std::vector<FfiMap<F>> sample_rows() {
  return {
      props({"name", "id", "score", "ok"},
            {str_value("ann"), int_value(1), F{F::Float{2.5}}, F{F::Bool{true}}}),
      props({"b", "t", "u", "n", "\xC3\xA9"},
            {F{F::Bytes{std::string("\xFF\x00", 2)}}, F{F::Timestamp{-5}},
             F{F::Uuid{0x0123456789ABCDEFULL, 42}}, F{F::Null{}}, str_value("\xC3\xBC")}),
      props({"l", "m"},
            {F{F::List{{int_value(1), F{F::List{{str_value("x")}}},
                        F{F::Map{props({"k"}, {int_value(2)})}}}}},
             F{F::Map{props({"z", "a", "z"}, {F{F::Null{}}, F{F::Float{-0.0}}, int_value(3)})}}}),
      props({"k", "j", "k"}, {int_value(1), int_value(2), int_value(3)}),
      // Keys given three times among others; wider rows with keys in reverse order.
      props({"x", "a", "x", "a", "x"},
            {int_value(1), str_value("p"), int_value(2), F{F::Null{}}, str_value("q")}),
      props({"h", "g", "f", "e", "d", "c", "b", "a"},
            {int_value(8), int_value(7), int_value(6), int_value(5), int_value(4), int_value(3),
             int_value(2), int_value(1)}),
      props({"i", "h", "g", "f", "e", "d", "c", "b", "a", "e"},
            {int_value(9), int_value(8), int_value(7), int_value(6), int_value(5), int_value(4),
             int_value(3), int_value(2), int_value(1), int_value(0)}),
      props({}, {}),
  };
}

std::vector<FfiNodeInput> sample_nodes() {
  return {
      {"Person", props({"name", "age"}, {str_value("ann"), int_value(31)})},
      {"", props({}, {})},
      {"\xC3\xA9t\xC3\xA9", props({"tags", "tags"}, {F{F::List{{str_value("a")}}}, F{F::Null{}}})}};
}

std::vector<FfiEdgeInput> sample_edges() {
  return {{1, "knows", 2, props({"since"}, {int_value(2020)})},
          {UINT64_MAX, "", 0, props({}, {})},
          {7, "\xC3\xBC", 7, props({"w", "v"}, {F{F::Float{0.5}}, F{F::Bool{false}}})}};
}

// A batch with every part filled: two row entries (one empty), linked edges naming new and
// existing nodes at the ends of their ranges.
FfiSyncBatch sample_batch() {
  FfiSyncBatch batch;
  batch.nodes = sample_nodes();
  batch.edges = sample_edges();
  batch.rows = {{"t", sample_rows()}, {"", {}}};
  batch.linked_edges = {
      {FfiNodeRef{FfiNodeRef::New{0}}, "a", FfiNodeRef{FfiNodeRef::Existing{5}},
       props({"w"}, {int_value(3)})},
      {FfiNodeRef{FfiNodeRef::Existing{UINT64_MAX}}, "", FfiNodeRef{FfiNodeRef::New{UINT32_MAX}},
       props({}, {})},
      {FfiNodeRef{FfiNodeRef::New{2}}, "\xC3\xA9", FfiNodeRef{FfiNodeRef::New{1}},
       props({"x", "x"}, {F{F::Null{}}, str_value("y")})}};
  return batch;
}

// The batch's records converted part by part, as the ingestion converted them before it lifted
// its argument straight into core form.
SyncInput batch_of(FfiSyncBatch batch) {
  SyncInput out{core_nodes(std::move(batch.nodes)), core_edges(std::move(batch.edges)), {}, {}};
  for (FfiTableRows& entry : batch.rows) {
    out.rows.push_back({std::move(entry.table), core_rows(std::move(entry.rows))});
  }
  for (FfiLinkedEdgeInput& linked : batch.linked_edges) {
    out.linked_edges.push_back(
        {linked.from, linked.to,
         graph::EdgeInput{graph::NodeId{0}, std::move(linked.edge_type), graph::NodeId{0},
                          ffi_props_to_core(std::move(linked.properties))}});
  }
  return out;
}

const auto rows_of = [](std::vector<FfiMap<F>> rows) { return core_rows(std::move(rows)); };
const auto nodes_of = [](std::vector<FfiNodeInput> nodes) { return core_nodes(std::move(nodes)); };
const auto edges_of = [](std::vector<FfiEdgeInput> edges) { return core_edges(std::move(edges)); };

using RowRecords = Sequence<StringMap<F>>;
using NodeRecords = Sequence<FfiNodeInput>;
using EdgeRecords = Sequence<FfiEdgeInput>;

TEST(CoreLiftTest, RowsLiftAsTheirRecordsConvert) {
  expect_same_lift_of_variations<RowRecords, CoreRows>(encode<RowRecords>(sample_rows()), rows_of);
  expect_same_lift_of_variations<RowRecords, CoreRowStream>(encode<RowRecords>(sample_rows()),
                                                            rows_of);
}

TEST(CoreLiftTest, NodesLiftAsTheirRecordsConvert) {
  expect_same_lift_of_variations<NodeRecords, CoreNodeInputs>(encode<NodeRecords>(sample_nodes()),
                                                              nodes_of);
}

TEST(CoreLiftTest, EdgesLiftAsTheirRecordsConvert) {
  expect_same_lift_of_variations<EdgeRecords, CoreEdgeInputs>(encode<EdgeRecords>(sample_edges()),
                                                              edges_of);
}

TEST(CoreLiftTest, SyncBatchLiftsAsItsRecordsConvert) {
  expect_same_lift_of_variations<FfiSyncBatch, CoreSyncBatch>(encode<FfiSyncBatch>(sample_batch()),
                                                              batch_of);
  expect_same_lift<FfiSyncBatch, CoreSyncBatch>(encode<FfiSyncBatch>({}), batch_of);
}

TEST(CoreLiftTest, EmptyListsLift) {
  expect_same_lift<RowRecords, CoreRows>(encode<RowRecords>({}), rows_of);
  expect_same_lift<RowRecords, CoreRowStream>(encode<RowRecords>({}), rows_of);
  expect_same_lift<NodeRecords, CoreNodeInputs>(encode<NodeRecords>({}), nodes_of);
  expect_same_lift<EdgeRecords, CoreEdgeInputs>(encode<EdgeRecords>({}), edges_of);
}

TEST(CoreLiftTest, AnotherTypesBytesFailAlike) {
  const std::vector<std::pair<std::string, Buffer>> others = {
      {"rows", encode<RowRecords>(sample_rows())},
      {"nodes", encode<NodeRecords>(sample_nodes())},
      {"edges", encode<EdgeRecords>(sample_edges())},
      {"one row", encode<StringMap<F>>(sample_rows().front())},
      {"one value", encode<F>(int_value(7))},
      {"empty", {}},
  };
  for (const auto& [name, bytes] : others) {
    SCOPED_TRACE(name);
    expect_same_lift<RowRecords, CoreRows>(bytes, rows_of);
    expect_same_lift<RowRecords, CoreRowStream>(bytes, rows_of);
    expect_same_lift<NodeRecords, CoreNodeInputs>(bytes, nodes_of);
    expect_same_lift<EdgeRecords, CoreEdgeInputs>(bytes, edges_of);
    expect_same_lift<FfiSyncBatch, CoreSyncBatch>(bytes, batch_of);
  }
}

// One row {"v": a list nested `depth` values deep}.
Buffer row_nested(size_t depth) {
  F value = int_value(1);
  for (size_t i = 1; i < depth; ++i) value = F{F::List{{std::move(value)}}};
  return encode<RowRecords>({props({"v"}, {std::move(value)})});
}

TEST(CoreLiftTest, NestingStopsAtTheSameDepth) {
  expect_same_lift<RowRecords, CoreRows>(row_nested(kMaxValueDepth), rows_of);
  ASSERT_TRUE(lift<CoreRows>(row_nested(kMaxValueDepth)).ok());
  const auto deeper = lift<CoreRows>(row_nested(kMaxValueDepth + 1));
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error().message, "FfiPropValue nests deeper than 128 levels");
  expect_same_lift<RowRecords, CoreRows>(row_nested(kMaxValueDepth + 1), rows_of);
  expect_same_lift<RowRecords, CoreRowStream>(row_nested(kMaxValueDepth), rows_of);
  expect_same_lift<RowRecords, CoreRowStream>(row_nested(kMaxValueDepth + 1), rows_of);
}

}  // namespace
}  // namespace vuqra::ffi::core_lift_test
