// Codecs that lift an argument straight into the core's inputs (a value, a row, a property map, a
// node or edge to create) from the encoding of its boundary type, so that a bulk write builds no
// boundary record on the way. Each reads exactly what Codec<Wire> reads, with the same checks in
// the same order and the same failure texts; Codec<T>::Wire names that boundary type, and
// WireOf<T> the one of a compound tag (the generated entry points check it against the
// interface). Read-only: arguments are lifted, never lowered, through these.
// Thread-safety: stateless.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/graph/ops.h"
#include "core/relational/row.h"
#include "core/value.h"
#include "ffi/codec.h"
#include "ffi/generated/ffi_types.h"

namespace vuqra::ffi {

struct CoreValue {};       // FfiPropValue -> PropValue
struct CoreProperties {};  // map<string, FfiPropValue> -> PropValue::Map (node, edge, nested map)
struct CoreRow {};         // map<string, FfiPropValue> -> ColumnMap
struct CoreNodeInput {};   // FfiNodeInput -> graph::NodeInput
struct CoreEdgeInput {};   // FfiEdgeInput -> graph::EdgeInput

// A whole argument that is a list of core inputs (sequence<Wire of T> -> std::vector).
template <typename T>
struct CoreList {};

// The arguments of the bulk writes.
using CoreRows = CoreList<CoreRow>;
using CoreNodeInputs = CoreList<CoreNodeInput>;
using CoreEdgeInputs = CoreList<CoreEdgeInput>;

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

template <>
struct Codec<CoreValue> {
  using Wire = FfiPropValue;
  using Cpp = PropValue;
  static constexpr size_t kMinBytes = Codec<Wire>::kMinBytes;
  static Expected<void, LiftError> read_into(BoundaryReader& r, PropValue& out);
  static LiftResult<PropValue> read(BoundaryReader& r);
};

template <>
struct Codec<CoreProperties> {
  using Wire = StringMap<FfiPropValue>;
  using Cpp = PropValue::Map;
  static constexpr size_t kMinBytes = Codec<Wire>::kMinBytes;
  static Expected<void, LiftError> read_into(BoundaryReader& r, PropValue::Map& out);
  static LiftResult<PropValue::Map> read(BoundaryReader& r);
};

template <>
struct Codec<CoreRow> {
  using Wire = StringMap<FfiPropValue>;
  using Cpp = ColumnMap;
  static constexpr size_t kMinBytes = Codec<Wire>::kMinBytes;
  static Expected<void, LiftError> read_into(BoundaryReader& r, ColumnMap& out);
  static LiftResult<ColumnMap> read(BoundaryReader& r);
};

template <>
struct Codec<CoreNodeInput> {
  using Wire = FfiNodeInput;
  using Cpp = graph::NodeInput;
  static constexpr size_t kMinBytes = Codec<Wire>::kMinBytes;
  static Expected<void, LiftError> read_into(BoundaryReader& r, graph::NodeInput& out);
  static LiftResult<graph::NodeInput> read(BoundaryReader& r);
};

template <typename T>
struct Codec<CoreList<T>> {
  using Wire = Sequence<WireOf<T>>;
  using Cpp = std::vector<CppOf<T>>;
  static constexpr size_t kMinBytes = kLengthBytes;
  // Reserves once for every item the remaining bytes can hold: the argument is there whole, so
  // memory stays proportional to its size, and no item is moved by a regrowth.
  static Expected<void, LiftError> read_into(BoundaryReader& r, Cpp& out) {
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
  static LiftResult<Cpp> read(BoundaryReader& r) {
    Cpp out;
    auto done = read_into(r, out);
    if (!done.ok()) return std::move(done).error();
    return out;
  }
};

template <>
struct Codec<CoreEdgeInput> {
  using Wire = FfiEdgeInput;
  using Cpp = graph::EdgeInput;
  static constexpr size_t kMinBytes = Codec<Wire>::kMinBytes;
  static Expected<void, LiftError> read_into(BoundaryReader& r, graph::EdgeInput& out);
  static LiftResult<graph::EdgeInput> read(BoundaryReader& r);
};

}  // namespace vuqra::ffi
