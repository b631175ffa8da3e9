#include "core/relational/ann/vector_of.h"

#include <bit>
#include <cstdint>

namespace vuqra::ann {

namespace {

constexpr size_t kFloatBytes = 4;

float le_float(const char* p) {
  uint32_t bits = 0;
  for (size_t i = 0; i < kFloatBytes; ++i) {
    bits |= uint32_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  return std::bit_cast<float>(bits);
}

}  // namespace

std::optional<std::vector<float>> vector_of(const PropValue& value) {
  if (const Bytes* bytes = value.as_bytes()) {
    const std::string& data = bytes->data;
    if (data.size() % kFloatBytes != 0) return std::nullopt;
    std::vector<float> out(data.size() / kFloatBytes);
    for (size_t i = 0; i < out.size(); ++i) out[i] = le_float(data.data() + i * kFloatBytes);
    return out;
  }
  if (const PropValue::List* list = value.as_list()) {
    std::vector<float> out;
    out.reserve(list->size());
    for (const PropValue& element : *list) {
      if (const int64_t* i = element.as_int()) {
        out.push_back(static_cast<float>(*i));
      } else if (const double* f = element.as_float()) {
        out.push_back(static_cast<float>(*f));
      } else {
        return std::nullopt;
      }
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace vuqra::ann
