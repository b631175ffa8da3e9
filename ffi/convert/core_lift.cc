#include "ffi/convert/core_lift.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/result.h"
#include "ffi/convert/types.h"

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 at -O2 and above reports the PropValue variants moved into `out` and into results as
// maybe uninitialized: a false positive of its analysis of nested std::variant moves (every path
// sets the value). Silenced for this file's decoders only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace vuqra::ffi {
namespace {

using F = FfiPropValue;

// The boundary tag of the FfiPropValue variant Alt: its index in the variant + 1.
template <typename Alt, typename Variant>
struct TagOf;
template <typename Alt, typename... Alts>
struct TagOf<Alt, std::variant<Alts...>> {
  static constexpr int32_t value = [] {
    int32_t index = 0;
    // Counts the alternatives before Alt; the fold stops at Alt.
    (void)((std::is_same_v<Alt, Alts> ? false : (++index, true)) && ...);
    return index + 1;
  }();
};
template <typename Alt>
inline constexpr int32_t kTag = TagOf<Alt, F::Variant>::value;

// Stands in for the map or value read where a pass only checks the bytes (the rows of a bulk
// write, read for real one at a time later): every check and error text is the building read's,
// and nothing is allocated.
struct Unkept {};

template <typename Out>
Expected<void, LiftError> read_value(BoundaryReader& r, Out& out);

// A map<string, FfiPropValue> into a core map: pairs in arrival order, a key met again taking the
// later value (as FfiMap::from_entries does).
template <typename Map>
Expected<void, LiftError> read_map(BoundaryReader& r, Map& out) {
  auto count = r.length();
  if (!count.ok()) return std::move(count).error();
  if constexpr (std::is_same_v<Map, Unkept>) {
    std::string_view key;
    Unkept value;
    for (size_t i = 0; i < *count; ++i) {
      VUQ_TRY(r.string_view_into(key));
      VUQ_TRY(read_value(r, value));
    }
    return {};
  } else {
    out.clear();
    // A row's entries live in one array: reserved once rather than regrown column by column.
    if constexpr (requires { out.reserve(size_t{}); }) {
      out.reserve(r.reserve_cap<typename Map::value_type>(
          *count, kLengthBytes + Codec<FfiPropValue>::kMinBytes));
    }
    std::string_view key;  // lent from the argument: the map copies it once, if new
    for (size_t i = 0; i < *count; ++i) {
      VUQ_TRY(r.string_view_into(key));
      auto [at, inserted] = [&] {
        // A std::map takes only its own key type.
        if constexpr (std::is_same_v<Map, ColumnMap>) {
          return out.try_emplace(key);
        } else {
          return out.try_emplace(std::string(key));
        }
      }();
      (void)inserted;  // a repeated key's value is read over the earlier one
      VUQ_TRY(read_value(r, at->second));
    }
    return {};
  }
}

// Sets `out` to `make()`, unless the value is not kept.
template <typename Out, typename Make>
void keep(Out& out, Make&& make) {
  if constexpr (!std::is_same_v<Out, Unkept>) out = std::forward<Make>(make)();
}

template <typename Out>
Expected<void, LiftError> read_value(BoundaryReader& r, Out& out) {
  NestingGuard nesting(r, "FfiPropValue");
  if (!nesting.status().ok()) return nesting.status().error();
  int32_t tag = 0;
  VUQ_TRY(r.integer_into(tag));
  switch (tag) {
    case kTag<F::Null>:
      keep(out, [] { return PropValue(); });
      return {};
    case kTag<F::Str>: {
      std::string_view text;
      VUQ_TRY(r.string_view_into(text));
      keep(out, [&] { return PropValue(std::string(text)); });
      return {};
    }
    case kTag<F::Int>: {
      int64_t v = 0;
      VUQ_TRY(r.integer_into(v));
      keep(out, [&] { return PropValue(v); });
      return {};
    }
    case kTag<F::Float>: {
      VUQ_ASSIGN_OR_RETURN(const double v, r.f64());
      keep(out, [&] { return PropValue(v); });
      return {};
    }
    case kTag<F::Bool>: {
      VUQ_ASSIGN_OR_RETURN(const bool v, r.boolean());
      keep(out, [&] { return PropValue(v); });
      return {};
    }
    case kTag<F::Bytes>: {
      VUQ_ASSIGN_OR_RETURN(const size_t n, r.length());
      VUQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> bytes, r.take(n));
      keep(out, [&] {
        return PropValue(
            Bytes{std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())});
      });
      return {};
    }
    case kTag<F::Timestamp>: {
      int64_t micros = 0;
      VUQ_TRY(r.integer_into(micros));
      keep(out, [&] { return PropValue(Timestamp{micros}); });
      return {};
    }
    case kTag<F::Uuid>: {
      uint64_t hi = 0;
      uint64_t lo = 0;
      VUQ_TRY(r.integer_into(hi));
      VUQ_TRY(r.integer_into(lo));
      keep(out, [&] { return PropValue(uuid_from_halves(hi, lo)); });
      return {};
    }
    case kTag<F::List>: {
      auto count = r.length();
      if (!count.ok()) return std::move(count).error();
      if constexpr (std::is_same_v<Out, Unkept>) {
        for (size_t i = 0; i < *count; ++i) VUQ_TRY(read_value(r, out));
      } else {
        PropValue::List items;
        items.reserve(r.reserve_cap<PropValue>(*count, Codec<CoreValue>::kMinBytes));
        for (size_t i = 0; i < *count; ++i) VUQ_TRY(read_value(r, items.emplace_back()));
        out = PropValue(std::move(items));
      }
      return {};
    }
    case kTag<F::Map>: {
      if constexpr (std::is_same_v<Out, Unkept>) {
        return read_map(r, out);
      } else {
        PropValue::Map entries;
        VUQ_TRY(read_map(r, entries));
        out = PropValue(std::move(entries));
        return {};
      }
    }
    default:
      return LiftError{fmt::format("Invalid FfiPropValue enum value: {}", tag)};
  }
}

}  // namespace

Expected<void, LiftError> Codec<CoreValue>::read_into(BoundaryReader& r, PropValue& out) {
  return read_value(r, out);
}

Expected<void, LiftError> Codec<CoreProperties>::read_into(BoundaryReader& r, PropValue::Map& out) {
  return read_map(r, out);
}

Expected<void, LiftError> Codec<CoreRow>::read_into(BoundaryReader& r, ColumnMap& out) {
  return read_map(r, out);
}

Expected<void, LiftError> Codec<CoreRowStream>::read_into(BoundaryReader& r, RowStream& out) {
  auto count = r.length();
  if (!count.ok()) return std::move(count).error();
  const uint8_t* const first = r.flat_cursor().at();
  // Only checked here: each row is read for real when the write takes it.
  Unkept unkept;
  for (size_t i = 0; i < *count; ++i) VUQ_TRY(read_map(r, unkept));
  out = RowStream(std::span<const uint8_t>(first, r.flat_cursor().at()), *count);
  return {};
}

ColumnMap* RowStream::next() {
  if (read_ == count_) return nullptr;
  if (!Codec<CoreRow>::read_into(reader_, row_).ok()) {
    throw std::logic_error("a bulk write's rows no longer read as they did when lifted");
  }
  ++read_;
  return &row_;
}

// Fields in FfiNodeInput's order: label, properties.
Expected<void, LiftError> Codec<CoreNodeInput>::read_into(BoundaryReader& r,
                                                          graph::NodeInput& out) {
  VUQ_TRY(r.string_into(out.label));
  return Codec<CoreProperties>::read_into(r, out.properties);
}

// Fields in FfiEdgeInput's order: from, edge_type, to, properties.
Expected<void, LiftError> Codec<CoreEdgeInput>::read_into(BoundaryReader& r,
                                                          graph::EdgeInput& out) {
  VUQ_TRY(r.integer_into(out.from.value));
  VUQ_TRY(r.string_into(out.edge_type));
  VUQ_TRY(r.integer_into(out.to.value));
  return Codec<CoreProperties>::read_into(r, out.properties);
}

// Fields in FfiLinkedEdgeInput's order: from, edge_type, to, properties.
Expected<void, LiftError> Codec<CoreLinkedEdge>::read_into(BoundaryReader& r,
                                                           LinkedEdgeInput& out) {
  VUQ_TRY(decode_into<FfiNodeRef>(r, out.from));
  VUQ_TRY(r.string_into(out.edge.edge_type));
  VUQ_TRY(decode_into<FfiNodeRef>(r, out.to));
  return Codec<CoreProperties>::read_into(r, out.edge.properties);
}

// Fields in FfiTableRows' order: table, rows.
Expected<void, LiftError> Codec<CoreTableRows>::read_into(BoundaryReader& r,
                                                          TableRowsInput& out) {
  VUQ_TRY(r.string_into(out.table));
  return Codec<CoreList<CoreRow>>::read_into(r, out.rows);
}

// Fields in FfiSyncBatch's order: nodes, edges, rows, linked_edges.
Expected<void, LiftError> Codec<CoreSyncBatch>::read_into(BoundaryReader& r, SyncInput& out) {
  VUQ_TRY(Codec<CoreList<CoreNodeInput>>::read_into(r, out.nodes));
  VUQ_TRY(Codec<CoreList<CoreEdgeInput>>::read_into(r, out.edges));
  VUQ_TRY(Codec<CoreList<CoreTableRows>>::read_into(r, out.rows));
  return Codec<CoreList<CoreLinkedEdge>>::read_into(r, out.linked_edges);
}

}  // namespace vuqra::ffi
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
