#include "ffi/convert/value_encoding.h"

#include <cstdint>
#include <utility>
#include <variant>

#include "core/overloaded.h"

namespace vuqra::ffi {
namespace {

constexpr size_t kTagBytes = sizeof(int32_t);
constexpr size_t kUuidBytes = 16;

}  // namespace

size_t encoded_value_size(const PropValue& value) {
  return kTagBytes +
         std::visit(Overloaded{
                        [](const NullValue&) -> size_t { return 0; },
                        [](bool) -> size_t { return 1; },
                        [](int64_t) -> size_t { return sizeof(int64_t); },
                        [](double) -> size_t { return sizeof(double); },
                        [](const std::string& s) -> size_t { return kLengthBytes + s.size(); },
                        [](const Bytes& b) -> size_t { return kLengthBytes + b.data.size(); },
                        [](const Timestamp&) -> size_t { return sizeof(int64_t); },
                        [](const Uuid&) -> size_t { return kUuidBytes; },
                        [](const PropValue::List& l) -> size_t {
                          size_t n = kLengthBytes;
                          for (const PropValue& item : l) n += encoded_value_size(item);
                          return n;
                        },
                        [](const PropValue::Map& m) -> size_t { return encoded_props_size(m); },
                    },
                    value.variant());
}

void put_value(BoundaryWriter& w, const PropValue& value) {
  using F = FfiPropValue;
  std::visit(Overloaded{
                 [&](const NullValue&) { w.put_int(kPropValueTag<F::Null>); },
                 [&](bool b) {
                   w.put_int(kPropValueTag<F::Bool>);
                   w.put_bool(b);
                 },
                 [&](int64_t i) {
                   w.put_int(kPropValueTag<F::Int>);
                   w.put_int(i);
                 },
                 [&](double d) {
                   w.put_int(kPropValueTag<F::Float>);
                   w.put_f64(d);
                 },
                 [&](const std::string& s) {
                   w.put_int(kPropValueTag<F::Str>);
                   w.put_string(s);
                 },
                 [&](const Bytes& b) {
                   w.put_int(kPropValueTag<F::Bytes>);
                   w.put_string(b.data);
                 },
                 [&](const Timestamp& t) {
                   w.put_int(kPropValueTag<F::Timestamp>);
                   w.put_int(t.micros);
                 },
                 [&](const Uuid& u) {
                   // The two big-endian halves of the record are the bytes in textual order.
                   w.put_int(kPropValueTag<F::Uuid>);
                   w.put_raw(std::span<const uint8_t>(u.bytes));
                 },
                 [&](const PropValue::List& l) {
                   w.put_int(kPropValueTag<F::List>);
                   w.put_length(l.size());
                   for (const PropValue& item : l) put_value(w, item);
                 },
                 [&](const PropValue::Map& m) {
                   w.put_int(kPropValueTag<F::Map>);
                   put_props(w, m);
                 },
             },
             value.variant());
}

size_t encoded_row_size(const Row& row) {
  return encoded_value_size(row.pk) + encoded_props_size(row.values);
}

void put_row(BoundaryWriter& w, const Row& row) {
  put_value(w, row.pk);
  put_props(w, row.values);
}

Encoded<Optional<FfiRow>> encode_optional_row(const std::optional<Row>& row) {
  BoundaryWriter w;
  w.reserve(1 + (row ? encoded_row_size(*row) : 0));
  w.put_bool(row.has_value());
  if (row) put_row(w, *row);
  return Encoded<Optional<FfiRow>>(std::move(w).finish());
}

Encoded<Sequence<FfiRow>> encode_rows(std::span<const Row> rows) {
  return encode_sequence<FfiRow>(rows, encoded_row_size, put_row);
}

namespace {

size_t encoded_scored_row_size(const ScoredRow& hit) {
  return encoded_row_size(hit.row) + sizeof(double);
}

void put_scored_row(BoundaryWriter& w, const ScoredRow& hit) {
  put_row(w, hit.row);
  w.put_f64(hit.score);
}

}  // namespace

Encoded<Sequence<FfiScoredRow>> encode_scored_rows(std::span<const ScoredRow> hits) {
  return encode_sequence<FfiScoredRow>(hits, encoded_scored_row_size, put_scored_row);
}

Encoded<Sequence<FfiPropValue>> encode_values(std::span<const PropValue> values) {
  return encode_sequence<FfiPropValue>(values, encoded_value_size, put_value);
}

}  // namespace vuqra::ffi
