/*
 * Reads a column value as 32-bit floats: vector_of passes a fresh buffer to vector_into, which
 * tries Bytes, then List, and otherwise refuses.
 */
#include "core/relational/ann/vector_of.h"

#include <bit>
#include <cstdint>

namespace vuqra::ann {

namespace {

constexpr size_t kFloatBytes = 4;

float le_float(const char* p) {
  uint32_t bits = 0;
  for (size_t i = 0; i < kFloatBytes; ++i) {
    // Shifting makes the result independent of host byte order and alignment: bytes 00 00 80 3f
    // give 0x3f800000, which is 1.0f.
    bits |= uint32_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  return std::bit_cast<float>(bits);
}

}  // namespace

bool vector_into(const PropValue& value, std::vector<float>& out) {
  if (const Bytes* bytes = value.as_bytes()) {
    const std::string& data = bytes->data;
    if (data.size() % kFloatBytes != 0) return false;
    out.resize(data.size() / kFloatBytes);
    for (size_t i = 0; i < out.size(); ++i) out[i] = le_float(data.data() + i * kFloatBytes);
    return true;
  }
  if (const PropValue::List* list = value.as_list()) {
    // Every slot is overwritten on success, so nothing from a reused buffer's previous row
    // survives; an unsuitable element stops midway, leaving it partly filled.
    out.resize(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
      const PropValue& element = (*list)[i];
      if (const int64_t* n = element.as_int()) {
        out[i] = static_cast<float>(*n);
      } else if (const double* f = element.as_float()) {
        out[i] = static_cast<float>(*f);
      } else {
        return false;
      }
    }
    return true;
  }
  return false;
}

std::optional<std::vector<float>> vector_of(const PropValue& value) {
  std::vector<float> out;
  if (!vector_into(value, out)) return std::nullopt;
  return out;
}

}  // namespace vuqra::ann
