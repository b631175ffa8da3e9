// Feeds arbitrary bytes to the stored-value decoder. A successful decode must encode again, and
// that encoding must decode to a value with the same encoding (NaN keeps values from comparing
// equal, so encodings are compared).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vuqra::Result<vuqra::PropValue> value = vuqra::decode_value(input);
  if (!value.ok()) {
    if (value.error().kind() != vuqra::VuqError::Kind::Encoding) __builtin_trap();
    return 0;
  }
  vuqra::Result<std::string> first = vuqra::encode_value(*value);
  if (!first.ok()) __builtin_trap();
  vuqra::Result<vuqra::PropValue> again = vuqra::decode_value(*first);
  if (!again.ok()) __builtin_trap();
  vuqra::Result<std::string> second = vuqra::encode_value(*again);
  if (!second.ok() || *second != *first) __builtin_trap();
  // Re-encoding never grows: it is the bytes the decoder consumed, less dropped duplicate keys.
  if (first->size() > input.size()) __builtin_trap();
  return 0;
}
