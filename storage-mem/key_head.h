// Key summaries that settle most key comparisons on integer compares: the first 8 bytes of a key
// as one number (the head), and a 15-byte summary for the separators of inner nodes. Comparisons
// of the remaining bytes are inline word compares, never a library call. Pure functions;
// thread-safe.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vuqra {

inline constexpr size_t kKeyHeadBytes = 8;

// The 8 bytes at `p` as a big-endian number (one load: the memcpy has a constant size).
inline uint64_t load_big_endian(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// The first `n` (< 8) bytes at `p` as the high bytes of a number, the rest zero.
inline uint64_t load_short_big_endian(const char* p, size_t n) {
  uint64_t word = 0;
  for (size_t i = 0; i < n; ++i) word |= uint64_t{static_cast<unsigned char>(p[i])} << (56 - 8 * i);
  return word;
}

// Byte order of two byte strings (a proper prefix first): negative, zero or positive. The same
// order as std::string_view::compare, eight bytes at a time.
inline int compare_bytes(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + kKeyHeadBytes <= common; i += kKeyHeadBytes) {
    const uint64_t x = load_big_endian(a.data() + i);
    const uint64_t y = load_big_endian(b.data() + i);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < common) {
    const uint64_t x = load_short_big_endian(a.data() + i, common - i);
    const uint64_t y = load_short_big_endian(b.data() + i, common - i);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A key's first 8 bytes as a big-endian number, zero bytes padding a shorter key. Two keys whose
// heads differ are ordered as their heads (a padding zero only ever meets a key that goes on, which
// the shorter key precedes).
inline uint64_t key_head(std::string_view key) {
  if (key.size() >= kKeyHeadBytes) return load_big_endian(key.data());
  return load_short_big_endian(key.data(), key.size());
}

// Orders two keys whose heads are `a_head` and `b_head`: negative, zero or positive. Equal heads
// of two keys of at most 8 bytes mean the shorter is the longer up to zero bytes, so the lengths
// decide without reading the bytes; of two keys of at least 8 bytes, equal first 8 bytes, so only
// the rest is compared.
inline int compare_with_heads(std::string_view a, uint64_t a_head, std::string_view b,
                              uint64_t b_head) {
  if (a_head != b_head) return a_head < b_head ? -1 : 1;
  if (a.size() <= kKeyHeadBytes && b.size() <= kKeyHeadBytes) {
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }
  if (a.size() >= kKeyHeadBytes && b.size() >= kKeyHeadBytes) {
    a.remove_prefix(kKeyHeadBytes);
    b.remove_prefix(kKeyHeadBytes);
  }
  return compare_bytes(a, b);
}

// A key's first 15 bytes and its length, as two numbers ordered as the keys are: `high` is the
// head; `low` holds bytes 8..14 (zero-padded) above a length byte, min(size, 16). Equal
// summaries with a length byte below 16 are equal keys; with 16, two keys that share their first
// 15 bytes and both go on, whose order the bytes from the 16th on decide. Keys of up to 15 bytes
// (encoded integers, short strings) are therefore ordered by their summaries alone.
struct KeySummary {
  static constexpr size_t kBytes = 15;
  static constexpr uint64_t kLong = kBytes + 1;  // the length byte of a key longer than kBytes

  uint64_t high = 0;
  uint64_t low = 0;

  static KeySummary of(std::string_view key) {
    KeySummary s;
    s.high = key_head(key);
    uint64_t rest = 0;
    if (key.size() > kKeyHeadBytes) {
      const size_t n = std::min(key.size(), kBytes) - kKeyHeadBytes;
      rest = load_short_big_endian(key.data() + kKeyHeadBytes, n);
    }
    s.low = rest | std::min<uint64_t>(key.size(), kLong);
    return s;
  }

  // What order_by_summaries gives when the summaries cannot decide: compare the keys' bytes
  // from the kBytes-th on (both keys go on past it).
  static constexpr int kUndecided = 2;

  // Orders two keys by their summaries: negative, zero, positive or kUndecided.
  friend int order_by_summaries(const KeySummary& a, const KeySummary& b) {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    return (a.low & 0xFF) == kLong ? kUndecided : 0;
  }

  friend bool operator==(const KeySummary&, const KeySummary&) = default;
};

}  // namespace vuqra
