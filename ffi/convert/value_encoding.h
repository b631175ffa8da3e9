// Core values, rows and search hits written straight into the boundary encoding: the bytes that
// Codec<FfiPropValue> and Codec<FfiRow> write for the converted records (core_value_to_ffi,
// row_to_ffi), without building those records first. A result of many rows then costs one
// output buffer, sized exactly before anything is written.
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/relational/rows/row.h"
#include "core/relational/search/scored_row.h"
#include "core/value.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/codec.h"
#include "ffi/runtime/encoded.h"

namespace vuqra::ffi {

namespace detail {
template <typename Alt, typename... Ts>
constexpr int32_t tag_in(std::type_identity<std::variant<Ts...>>) {
  int32_t index = 0;
  bool found = false;
  ((found = found || std::is_same_v<Alt, Ts>, index += found ? 0 : 1), ...);
  return index + 1;
}
}  // namespace detail

// The wire tag of the FfiPropValue alternative Alt (FfiPropValue::Str, ...): its index in the
// generated variant, plus one.
template <typename Alt>
inline constexpr int32_t kPropValueTag =
    detail::tag_in<Alt>(std::type_identity<FfiPropValue::Variant>{});

// The number of bytes put_value writes for `value`.
size_t encoded_value_size(const PropValue& value);
// `value` as one FfiPropValue.
void put_value(BoundaryWriter& w, const PropValue& value);

// A core map of column or property names as one StringMap<FfiPropValue>, in the map's order.
template <typename Map>
size_t encoded_props_size(const Map& props) {
  size_t n = kLengthBytes;
  for (const auto& [key, value] : props) n += kLengthBytes + key.size() + encoded_value_size(value);
  return n;
}
template <typename Map>
void put_props(BoundaryWriter& w, const Map& props) {
  w.put_length(props.size());
  for (const auto& [key, value] : props) {
    w.put_string(key);
    put_value(w, value);
  }
}

// `row` as one FfiRow: its primary key, then its other columns in ascending name order.
size_t encoded_row_size(const Row& row);
void put_row(BoundaryWriter& w, const Row& row);

// `items` as one sequence of Wire, in one buffer of the exact size: `size_of` gives the bytes
// `put` writes for one item.
template <typename Wire, typename Item>
Encoded<Sequence<Wire>> encode_sequence(std::span<const Item> items, size_t (*size_of)(const Item&),
                                        void (*put)(BoundaryWriter&, const Item&)) {
  size_t size = kLengthBytes;
  for (const Item& item : items) size += size_of(item);
  BoundaryWriter w;
  w.reserve(size);
  w.put_length(items.size());
  for (const Item& item : items) put(w, item);
  return Encoded<Sequence<Wire>>(std::move(w).finish());
}

// The whole result of a point read or a query, in one buffer of the exact size.
Encoded<Optional<FfiRow>> encode_optional_row(const std::optional<Row>& row);
Encoded<Sequence<FfiRow>> encode_rows(std::span<const Row> rows);
// The hits of a search, each its row then its score, in one buffer of the exact size.
Encoded<Sequence<FfiScoredRow>> encode_scored_rows(std::span<const ScoredRow> hits);
// The keys of a bulk write, in one buffer of the exact size.
Encoded<Sequence<FfiPropValue>> encode_values(std::span<const PropValue> values);

}  // namespace vuqra::ffi
