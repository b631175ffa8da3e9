#include "ffi/runtime/lift.h"

#include <cstring>

#include "core/utf8.h"

namespace vuqra::ffi {

LiftResult<std::string> lift_text(std::span<const uint8_t> bytes) {
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Unlike the encoding's rule for top-level strings, the text is checked like a nested one: it
  // may reach stored records and error texts, which must stay decodable.
  if (auto bad = validate_utf8(text)) return LiftError{bad->message()};
  return text;
}

LiftResult<bool> lift_bool(int8_t byte) {
  if (byte != 0 && byte != 1) return LiftError{"unexpected byte for Boolean"};
  return byte == 1;
}

ByteBuffer Lower<String>::lower(const std::string& text) {
  check_encoded_length(text.size());
  OwnedBuffer out = OwnedBuffer::with_capacity(text.size());
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
  out.set_len(text.size());
  return out.release();
}

}  // namespace vuqra::ffi
