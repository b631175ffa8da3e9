// Unsigned 64-bit integers as 8 big-endian bytes: the form of stored keys and counters, whose
// bytewise order must be their numeric order. Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vuqra {

inline constexpr size_t kBe64Bytes = 8;

// The 8 bytes of `v`, most significant first.
inline std::string be64(uint64_t v) {
  std::string out(kBe64Bytes, '\0');
  for (size_t i = kBe64Bytes; i-- > 0; v >>= 8) out[i] = static_cast<char>(v & 0xFF);
  return out;
}

// The value of exactly 8 big-endian bytes; the caller checks the length.
inline uint64_t read_be64(std::string_view bytes) {
  uint64_t v = 0;
  for (const char c : bytes) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

}  // namespace vuqra
