// Codecs that lift an argument straight into the core's inputs (a value, a row, a property map, a
// node or edge to create) from the encoding of its boundary type, so that a bulk write builds no
// boundary record on the way. Each reads exactly what Codec<Wire> reads, with the same checks in
// the same order and the same failure texts. WireOf<T> names that boundary type (the generated
// entry points check it against the interface). Read-only: arguments are lifted, never lowered,
// through these.
// Thread-safety: stateless.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/graph/ops.h"
#include "core/relational/rows/row.h"
#include "core/value.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/codec.h"

namespace vuqra::ffi {

struct CoreValue {};       // FfiPropValue -> PropValue
struct CoreProperties {};  // map<string, FfiPropValue> -> PropValue::Map (node, edge, nested map)
struct CoreRow {};         // map<string, FfiPropValue> -> ColumnMap
struct CoreNodeInput {};   // FfiNodeInput -> graph::NodeInput
struct CoreEdgeInput {};   // FfiEdgeInput -> graph::EdgeInput

// A whole argument that is a list of core inputs (sequence<Wire of T> -> std::vector).
template <typename T>
struct CoreList {};

// sequence<map<string, FfiPropValue>> -> RowStream: the rows of a bulk write, checked whole.
struct CoreRowStream {};

// FfiLinkedEdgeInput -> LinkedEdgeInput, FfiTableRows -> TableRowsInput,
// FfiSyncBatch -> SyncInput: a batch ingestion's records straight in core form.
struct CoreLinkedEdge {};
struct CoreTableRows {};
struct CoreSyncBatch {};

// The arguments of the bulk writes.
using CoreRows = CoreList<CoreRow>;
using CoreNodeInputs = CoreList<CoreNodeInput>;
using CoreEdgeInputs = CoreList<CoreEdgeInput>;

// The rows of a bulk write, read one at a time from the argument's bytes into one map that every
// row reuses, so that the rows are never all held in core form at once (a bulk load would
// otherwise allocate, touch and free a map per row beside the tree it builds). The lift has read
// and checked every row already, so reading one again cannot fail. Views the argument's buffer:
// valid for the call that lifted it.
class RowStream {
 public:
  RowStream() = default;
  // `rows`: the encoded rows after their count, `count` of them, each already read once.
  RowStream(std::span<const uint8_t> rows, size_t count) : rows_(rows), count_(count) {}

  size_t size() const { return count_; }
  // The next row, read into the stream's map (valid until the next call); nullptr after the last.
  ColumnMap* next();
  // Back before the first row.
  void rewind() {
    reader_ = BoundaryReader(rows_);
    read_ = 0;
  }

 private:
  std::span<const uint8_t> rows_;
  size_t count_ = 0;
  BoundaryReader reader_{rows_};
  size_t read_ = 0;
  ColumnMap row_;
};

// A linked edge in core form: its endpoints as the batch names them, and the edge input whose
// endpoints the ingestion fills in once the batch's nodes have ids.
struct LinkedEdgeInput {
  FfiNodeRef from;
  FfiNodeRef to;
  graph::EdgeInput edge;
};

// A row entry of a batch ingestion in core form.
struct TableRowsInput {
  std::string table;
  std::vector<ColumnMap> rows;
};

// A batch ingestion's argument in core form, its parts in FfiSyncBatch's order.
struct SyncInput {
  std::vector<graph::NodeInput> nodes;
  std::vector<graph::EdgeInput> edges;
  std::vector<TableRowsInput> rows;
  std::vector<LinkedEdgeInput> linked_edges;
};

namespace detail {
template <typename T>
struct WireOf {
  using type = T;
};
template <typename T>
requires requires { typename Codec<T>::Wire; }
struct WireOf<T> {
  using type = typename Codec<T>::Wire;
};
}  // namespace detail

// The boundary type whose encoding the codec of T reads (T itself for a boundary type).
template <typename T>
using WireOf = typename detail::WireOf<T>::type;

// What every codec here shares: the boundary type it reads, the core type it gives, and read()
// through the tag's read_into.
template <typename Tag, typename W, typename C>
struct CoreCodec {
  using Wire = W;
  using Cpp = C;
  static constexpr size_t kMinBytes = Codec<Wire>::kMinBytes;
  static LiftResult<C> read(BoundaryReader& r) {
    C out;
    auto done = Codec<Tag>::read_into(r, out);
    if (!done.ok()) return std::move(done).error();
    return out;
  }
};

template <>
struct Codec<CoreValue> : CoreCodec<CoreValue, FfiPropValue, PropValue> {
  static Expected<void, LiftError> read_into(BoundaryReader& r, PropValue& out);
};

template <>
struct Codec<CoreProperties> : CoreCodec<CoreProperties, StringMap<FfiPropValue>, PropValue::Map> {
  static Expected<void, LiftError> read_into(BoundaryReader& r, PropValue::Map& out);
};

template <>
struct Codec<CoreRow> : CoreCodec<CoreRow, StringMap<FfiPropValue>, ColumnMap> {
  static Expected<void, LiftError> read_into(BoundaryReader& r, ColumnMap& out);
};

template <>
struct Codec<CoreNodeInput> : CoreCodec<CoreNodeInput, FfiNodeInput, graph::NodeInput> {
  static Expected<void, LiftError> read_into(BoundaryReader& r, graph::NodeInput& out);
};

template <>
struct Codec<CoreEdgeInput> : CoreCodec<CoreEdgeInput, FfiEdgeInput, graph::EdgeInput> {
  static Expected<void, LiftError> read_into(BoundaryReader& r, graph::EdgeInput& out);
};

template <>
struct Codec<CoreRowStream>
    : CoreCodec<CoreRowStream, Sequence<StringMap<FfiPropValue>>, RowStream> {
  // Reads every row (into one scratch map), with the checks and texts of CoreList<CoreRow>.
  static Expected<void, LiftError> read_into(BoundaryReader& r, RowStream& out);
};

template <>
struct Codec<CoreLinkedEdge> : CoreCodec<CoreLinkedEdge, FfiLinkedEdgeInput, LinkedEdgeInput> {
  static Expected<void, LiftError> read_into(BoundaryReader& r, LinkedEdgeInput& out);
};

template <>
struct Codec<CoreTableRows> : CoreCodec<CoreTableRows, FfiTableRows, TableRowsInput> {
  static Expected<void, LiftError> read_into(BoundaryReader& r, TableRowsInput& out);
};

template <>
struct Codec<CoreSyncBatch> : CoreCodec<CoreSyncBatch, FfiSyncBatch, SyncInput> {
  static Expected<void, LiftError> read_into(BoundaryReader& r, SyncInput& out);
};

template <typename T>
struct Codec<CoreList<T>>
    : CoreCodec<CoreList<T>, Sequence<WireOf<T>>, std::vector<typename Codec<T>::Cpp>> {
  // Reserves once for every item the remaining bytes can hold: the argument is there whole, so
  // memory stays proportional to its size, and no item is moved by a regrowth.
  static Expected<void, LiftError> read_into(BoundaryReader& r,
                                             std::vector<typename Codec<T>::Cpp>& out) {
    auto count = r.length();
    if (!count.ok()) return std::move(count).error();
    out.clear();
    out.reserve(std::min(*count, r.remaining() / Codec<T>::kMinBytes));
    for (size_t i = 0; i < *count; ++i) {
      auto item = Codec<T>::read_into(r, out.emplace_back());
      if (!item.ok()) return item;
    }
    return {};
  }
};

}  // namespace vuqra::ffi
