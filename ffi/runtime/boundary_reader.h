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

// The integer whose big-endian bytes are at `at`.
template <std::integral I>
requires(!std::same_as<I, bool>) I load_big_endian(const uint8_t* at) {
  std::make_unsigned_t<I> v;
  std::memcpy(&v, at, sizeof(I));
  if constexpr (std::endian::native == std::endian::little && sizeof(I) > 1) {
    if constexpr (sizeof(I) == 2) {
      v = __builtin_bswap16(v);
    } else if constexpr (sizeof(I) == 4) {
      v = __builtin_bswap32(v);
    } else {
      static_assert(sizeof(I) == 8);
      v = __builtin_bswap64(v);
    }
  }
  return static_cast<I>(v);
}

// Reads numbers and flag bytes (a boolean or an optional's presence) with no bounds check and no
// result per field, for a decoder that has already made sure the bytes of a whole value of
// bounded size remain (BoundaryReader::flat_cursor). A flag byte other than 0 or 1 reads as 0
// and marks the cursor bad: the value is then decoded again by the checked reads, which report
// it.
class FlatCursor {
 public:
  FlatCursor(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}

  size_t remaining() const { return static_cast<size_t>(end_ - at_); }
  const uint8_t* at() const { return at_; }
  bool bad() const { return bad_; }
  // Back to `at` (a position this cursor has passed), good again.
  void rewind(const uint8_t* at) {
    at_ = at;
    bad_ = false;
  }

  template <std::integral I>
  requires(!std::same_as<I, bool>) I integer() {
    const I v = load_big_endian<I>(at_);
    at_ += sizeof(I);
    return v;
  }
  float f32() { return std::bit_cast<float>(integer<uint32_t>()); }
  double f64() { return std::bit_cast<double>(integer<uint64_t>()); }
  bool flag() {
    const uint8_t b = *at_++;
    bad_ |= b > 1;
    return b == 1;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  bool bad_ = false;
};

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

  // A cursor over the unread bytes, for unchecked reads of values whose whole size the caller
  // checks first against its remaining(); consume() then takes what it read.
  FlatCursor flat_cursor() const {
    return FlatCursor(bytes_.data() + pos_, bytes_.data() + bytes_.size());
  }
  void consume(const FlatCursor& cursor) {
    pos_ = static_cast<size_t>(cursor.at() - bytes_.data());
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
  // The same into `out` (left unchanged on failure): the hot path of every decoder. This and the
  // other per-value readers are forced inline: in the larger units of a unity build the compiler
  // otherwise keeps them out of line, a call and a result object per value.
  template <std::integral I>
  requires(!std::same_as<I, bool>) [[gnu::always_inline]] Expected<void, LiftError> integer_into(
      I& out) {
    if (remaining() < sizeof(I)) return short_of(sizeof(I));
    out = load_big_endian<I>(bytes_.data() + pos_);
    pos_ += sizeof(I);
    return {};
  }
  LiftResult<float> f32();
  LiftResult<double> f64();
  // One byte, 0 or 1.
  LiftResult<bool> boolean();
  // The presence byte of an optional: 0 absent, 1 present. Inline: it runs for every optional
  // field decoded.
  [[gnu::always_inline]] LiftResult<bool> option_tag() {
    if (remaining() < 1) return short_of(1);
    const uint8_t b = bytes_[pos_++];
    if (b > 1) return LiftError{"unexpected tag byte for Option"};
    return b == 1;
  }
  // An i32 length or count; a negative one is refused.
  [[gnu::always_inline]] LiftResult<size_t> length() {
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
    std::string_view text;
    auto done = string_view_into(text);
    if (!done.ok()) return done;
    out.assign(text);
    return {};
  }
  // The same checks, the text lent from the run given to the constructor: a pass that only
  // checks the bytes copies nothing.
  [[gnu::always_inline]] Expected<void, LiftError> string_view_into(std::string_view& out) {
    auto n = length();
    if (!n.ok()) return std::move(n).error();
    if (remaining() < *n) return short_of(*n);
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + pos_), *n);
    if (!is_ascii(text)) {
      if (auto bad = utf8_fault(text)) return std::move(*bad);
    }
    out = text;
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
  // Whether every byte is below 0x80 (then the text is valid UTF-8), eight bytes at a time:
  // inline, since most texts are short and ASCII.
  [[gnu::always_inline]] static bool is_ascii(std::string_view text) {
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
