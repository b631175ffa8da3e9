#include "ffi/convert/types.h"

#include <type_traits>
#include <utility>
#include <vector>

#include "core/overloaded.h"

namespace vuqra::ffi {
namespace {

constexpr int kUuidHalf = 8;

uint64_t read_be64(const uint8_t* bytes) {
  uint64_t v = 0;
  for (int i = 0; i < kUuidHalf; ++i) v = (v << 8) | bytes[i];
  return v;
}

void write_be64(uint64_t v, uint8_t* out) {
  for (int i = kUuidHalf; i-- > 0;) {
    out[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace

PropValue ffi_value_to_core(FfiPropValue value) {
  using F = FfiPropValue;
  return std::visit(Overloaded{
                        [](F::Null&) { return PropValue(); },
                        [](F::Str& v) { return PropValue(std::move(v.value)); },
                        [](F::Int& v) { return PropValue(v.value); },
                        [](F::Float& v) { return PropValue(v.value); },
                        [](F::Bool& v) { return PropValue(v.value); },
                        [](F::Bytes& v) { return PropValue(Bytes{std::move(v.value)}); },
                        [](F::Timestamp& v) { return PropValue(Timestamp{v.value}); },
                        [](F::Uuid& v) { return PropValue(uuid_from_halves(v.hi, v.lo)); },
                        [](F::List& v) {
                          PropValue::List out;
                          out.reserve(v.value.size());
                          for (auto& item : v.value)
                            out.push_back(ffi_value_to_core(std::move(item)));
                          return PropValue(std::move(out));
                        },
                        [](F::Map& v) { return PropValue(ffi_props_to_core(std::move(v.value))); },
                    },
                    value.variant);
}

Uuid uuid_from_halves(uint64_t hi, uint64_t lo) {
  Uuid u;
  write_be64(hi, u.bytes.data());
  write_be64(lo, u.bytes.data() + kUuidHalf);
  return u;
}

FfiPropValue core_value_to_ffi(const PropValue& value) {
  using F = FfiPropValue;
  return std::visit(
      Overloaded{
          [](const NullValue&) { return F{F::Null{}}; },
          [](bool b) { return F{F::Bool{b}}; },
          [](int64_t i) { return F{F::Int{i}}; },
          [](double d) { return F{F::Float{d}}; },
          [](const std::string& s) { return F{F::Str{s}}; },
          [](const Bytes& b) { return F{F::Bytes{b.data}}; },
          [](const Timestamp& t) { return F{F::Timestamp{t.micros}}; },
          [](const Uuid& u) {
            return F{F::Uuid{read_be64(u.bytes.data()), read_be64(u.bytes.data() + kUuidHalf)}};
          },
          [](const PropValue::List& l) {
            std::vector<FfiPropValue> out;
            out.reserve(l.size());
            for (const auto& item : l) out.push_back(core_value_to_ffi(item));
            return F{F::List{std::move(out)}};
          },
          [](const PropValue::Map& m) { return F{F::Map{core_props_to_ffi(m)}}; },
      },
      value.variant());
}

PropValue::Map ffi_props_to_core(FfiMap<FfiPropValue> props) {
  PropValue::Map out;
  for (auto [key, value] : props) {
    // Keys are unique in an FfiMap, so no pair is dropped here.
    out.emplace(std::move(key), ffi_value_to_core(std::move(value)));
  }
  return out;
}

FfiMap<FfiPropValue> core_props_to_ffi(const PropValue::Map& props) {
  std::vector<std::string> keys;
  std::vector<FfiPropValue> values;
  keys.reserve(props.size());
  values.reserve(props.size());
  for (const auto& [key, value] : props) {
    keys.push_back(key);
    values.push_back(core_value_to_ffi(value));
  }
  return FfiMap<FfiPropValue>::from_unique_entries(std::move(keys), std::move(values));
}

}  // namespace vuqra::ffi
