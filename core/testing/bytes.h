// Byte helpers for tests: readable hex and the record encoding's little-endian u64.
// Thread-safety: pure functions.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vuqra::testutil {

// "61 62 00": upper-case hex bytes joined by spaces.
inline std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out += fmt::format("{:02X}", c);
  }
  return out;
}

// The eight little-endian bytes of `v`, as lengths and counts are stored in records.
inline std::string le64(uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

}  // namespace vuqra::testutil
