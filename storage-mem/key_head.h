// The first 8 bytes of a key as one number, so that most key comparisons end on an integer
// compare. Pure functions; thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vuqra {

inline constexpr size_t kKeyHeadBytes = 8;

// A key's first 8 bytes as a big-endian number, zero bytes padding a shorter key. Two keys whose
// heads differ are ordered as their heads (a padding zero only ever meets a key that goes on, which
// the shorter key precedes).
inline uint64_t key_head(std::string_view key) {
  unsigned char bytes[kKeyHeadBytes] = {};
  if (!key.empty()) std::memcpy(bytes, key.data(), std::min(key.size(), kKeyHeadBytes));
  uint64_t head = 0;
  for (const unsigned char b : bytes) head = (head << 8) | b;
  return head;
}

// Orders two keys whose heads are `a_head` and `b_head`: negative, zero or positive. Equal heads
// of two keys of at least 8 bytes mean equal first 8 bytes, so only the rest is compared.
inline int compare_with_heads(std::string_view a, uint64_t a_head, std::string_view b,
                              uint64_t b_head) {
  if (a_head != b_head) return a_head < b_head ? -1 : 1;
  if (a.size() >= kKeyHeadBytes && b.size() >= kKeyHeadBytes) {
    a.remove_prefix(kKeyHeadBytes);
    b.remove_prefix(kKeyHeadBytes);
  }
  const size_t common = std::min(a.size(), b.size());
  if (common != 0) {
    if (const int order = std::memcmp(a.data(), b.data(), common); order != 0) return order;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace vuqra
