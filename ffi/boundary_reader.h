// BoundaryReader: decodes the boundary encoding (big-endian numbers, i32 lengths and counts) from
// the front of a byte run, checking every read against the bytes that remain. Failures carry the
// fixed decoder texts that the call status reports.
// Thread-safety: a value type; one thread at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/expected.h"

namespace vuqra::ffi {

// A decoder never reserves more than this many bytes of items ahead of reading them. Every level
// of a nested value may reserve this much while its items are still unread, so with the nesting
// bound (kMaxValueDepth) a value whose counts all lie reserves at most a few MiB before the input
// runs out. Larger containers grow as their items arrive, except those of flat items (trivially
// copyable: no container inside, so nothing nested can be pending beneath them), which may reserve
// up to kReserveAheadPerInputByte times the input still unread: a long result of small records is
// then read without regrowth.
inline constexpr size_t kMaxReserveAheadBytes = size_t{64} << 10;
inline constexpr size_t kReserveAheadPerInputByte = 4;

// Why a value could not be decoded (the second part of "Failed to convert arg '{}':\n{}").
struct LiftError {
  std::string message;
  friend bool operator==(const LiftError&, const LiftError&) = default;
};

template <typename T>
using LiftResult = Expected<T, LiftError>;

class BoundaryReader {
 public:
  explicit BoundaryReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t remaining() const { return bytes_.size() - pos_; }

  // How many items of T to reserve for a declared `count` of items that each take at least
  // `min_item_bytes` encoded: no more than the remaining bytes can hold, and at most
  // kMaxReserveAheadBytes worth (for flat items, kReserveAheadPerInputByte times the remaining
  // bytes when that is more). Never reserve from a count directly.
  template <typename T>
  size_t reserve_cap(size_t count, size_t min_item_bytes) const {
    size_t budget = kMaxReserveAheadBytes;
    if constexpr (std::is_trivially_copyable_v<T>) {
      budget = std::max(budget, kReserveAheadPerInputByte * remaining());
    }
    return std::min({count, remaining() / min_item_bytes, budget / sizeof(T)});
  }

  // The next `n` bytes; they stay valid as long as the run given to the constructor.
  LiftResult<std::span<const uint8_t>> take(size_t n) {
    if (remaining() < n) return short_of(n);
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  template <std::integral I>
  requires(!std::same_as<I, bool>) LiftResult<I> integer() {
    I out{};
    auto done = integer_into(out);
    if (!done.ok()) return std::move(done).error();
    return out;
  }
  // The same into `out` (left unchanged on failure): the hot path of every decoder.
  template <std::integral I>
  requires(!std::same_as<I, bool>) Expected<void, LiftError> integer_into(I& out) {
    if (remaining() < sizeof(I)) return short_of(sizeof(I));
    std::make_unsigned_t<I> v;
    std::memcpy(&v, bytes_.data() + pos_, sizeof(I));
    if constexpr (std::endian::native == std::endian::little) v = byte_swap(v);
    out = static_cast<I>(v);
    pos_ += sizeof(I);
    return {};
  }
  LiftResult<float> f32();
  LiftResult<double> f64();
  // One byte, 0 or 1.
  LiftResult<bool> boolean();
  // The presence byte of an optional: 0 absent, 1 present. Inline: it runs for every optional
  // field decoded.
  LiftResult<bool> option_tag() {
    if (remaining() < 1) return short_of(1);
    const uint8_t b = bytes_[pos_++];
    if (b > 1) return LiftError{"unexpected tag byte for Option"};
    return b == 1;
  }
  // An i32 length or count; a negative one is refused.
  LiftResult<size_t> length() {
    int32_t n = 0;
    auto done = integer_into(n);
    if (!done.ok()) return std::move(done).error();
    if (n < 0) return LiftError{"out of range integral type conversion attempted"};
    return static_cast<size_t>(n);
  }
  // A length-prefixed UTF-8 text, validated.
  LiftResult<std::string> string();
  // The same, into `out` (left unchanged on failure).
  Expected<void, LiftError> string_into(std::string& out) {
    auto n = length();
    if (!n.ok()) return std::move(n).error();
    if (remaining() < *n) return short_of(*n);
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + pos_), *n);
    if (!is_ascii(text)) {
      if (auto bad = utf8_fault(text)) return std::move(*bad);
    }
    out.assign(text);
    pos_ += *n;
    return {};
  }
  // A length-prefixed byte run.
  LiftResult<std::string> byte_string();

  // Refuses bytes left over after a complete top-level value.
  Expected<void, LiftError> finish() const;

  // Nesting of recursive values: `enter` fails once the depth passes kMaxValueDepth (core/value.h),
  // so no input can drive the decoder's recursion arbitrarily deep. Pair every successful `enter`
  // with one `leave` (NestingGuard does).
  Expected<void, LiftError> enter(std::string_view type_name);
  void leave() { --depth_; }

 private:
  // The byte-order reversal of `v`.
  template <typename U>
  static U byte_swap(U v) {
    if constexpr (sizeof(U) == 1) {
      return v;
    } else if constexpr (sizeof(U) == 2) {
      return __builtin_bswap16(v);
    } else if constexpr (sizeof(U) == 4) {
      return __builtin_bswap32(v);
    } else {
      static_assert(sizeof(U) == 8);
      return __builtin_bswap64(v);
    }
  }
  // Whether every byte is below 0x80 (then the text is valid UTF-8), eight bytes at a time:
  // inline, since most texts are short and ASCII.
  static bool is_ascii(std::string_view text) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof(word));
      if ((word & kHighBits) != 0) return false;
    }
    for (; i < text.size(); ++i) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
  }
  // Why `text` is not UTF-8 ("invalid utf-8 sequence ..."), or nullopt.
  static std::optional<LiftError> utf8_fault(std::string_view text);
  // "not enough bytes remaining in buffer ({} < {})".
  LiftError short_of(size_t needed) const;

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  size_t depth_ = 0;
};

// Scoped BoundaryReader::enter / leave for the decoder of a recursive type.
class NestingGuard {
 public:
  NestingGuard(BoundaryReader& reader, std::string_view type_name)
      : reader_(reader), entered_(reader.enter(type_name)) {}
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  ~NestingGuard() {
    if (entered_.ok()) reader_.leave();
  }
  // The refusal, when the value nests too deeply.
  const Expected<void, LiftError>& status() const { return entered_; }

 private:
  BoundaryReader& reader_;
  Expected<void, LiftError> entered_;
};

}  // namespace vuqra::ffi
