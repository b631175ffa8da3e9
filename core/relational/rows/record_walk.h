// RecordWalk: an allocation-free walk over a stored row record with the checks of RecordReader,
// for the common case of an intact row. It only says whether the bytes are intact: on any fault
// the caller runs the reference decoder over the same bytes, which gives the exact error.
// Thread-safety: a cursor over borrowed bytes, used by one thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "core/value.h"

namespace vuqra {

// Column names are short: a byte loop after the length check beats a call to memcmp per column
// of every row.
inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

class RecordWalk {
 public:
  explicit RecordWalk(std::string_view bytes)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // The first byte not walked yet, for a caller that takes the bytes of a step as a view.
  const char* position() const { return p_; }

  bool u64(uint64_t& v) {
    if (end_ - p_ < 8) return false;
    std::memcpy(&v, p_, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    p_ += 8;
    return true;
  }
  bool u32(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    std::memcpy(&v, p_, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    p_ += 4;
    return true;
  }
  bool skip(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    p_ += n;
    return true;
  }
  // The next n bytes, passed over.
  bool take(size_t n, std::string_view& out) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    out = std::string_view(p_, n);
    p_ += n;
    return true;
  }
  bool text(std::string_view& out) { return text_bytes(out) && valid_text(out); }
  // The bytes of a text without the UTF-8 check, for a caller that knows them valid when they
  // equal bytes it has checked before; otherwise it checks them with valid_text.
  bool text_bytes(std::string_view& out) {
    uint64_t n = 0;
    if (!u64(n) || n > static_cast<uint64_t>(end_ - p_)) return false;
    out = std::string_view(p_, static_cast<size_t>(n));
    p_ += n;
    return true;
  }
  // The variant index of a value and the kind it names.
  bool kind(PropValue::Kind& k) {
    uint32_t index = 0;
    if (!u32(index) || index >= PropValue::kVariantCount) return false;
    k = static_cast<PropValue::Kind>(index);
    return true;
  }
  // The payload of a value of kind `k` at nesting `level`.
  bool skip_payload(PropValue::Kind k, size_t level) {
    switch (k) {
      case PropValue::Kind::Null:
        return true;
      case PropValue::Kind::Bool:
        return p_ < end_ && static_cast<uint8_t>(*p_++) <= 1;
      case PropValue::Kind::Int:
      case PropValue::Kind::Float:
      case PropValue::Kind::Timestamp:
        return skip(8);
      case PropValue::Kind::Str: {
        std::string_view t;
        return text(t);
      }
      case PropValue::Kind::Bytes: {
        uint64_t n = 0;
        return u64(n) && n <= static_cast<uint64_t>(end_ - p_) && skip(static_cast<size_t>(n));
      }
      case PropValue::Kind::Uuid:
        return skip(16);
      case PropValue::Kind::List:
      case PropValue::Kind::Map:
        return skip_items(k, level);
    }
    return false;
  }
  // skip_payload for the usual columns, without a jump per kind: a fixed-width payload (Null,
  // Bool, Int, Float, Timestamp, Uuid) is skipped by its size from a table, text and bytes by
  // their length, text checked as UTF-8 eight bytes at a time; List and Map go to skip_items.
  bool skip_value(PropValue::Kind k) {
    const uint8_t width = kPayloadWidth[static_cast<size_t>(k)];
    if (width <= kWidest) {
      if (static_cast<size_t>(end_ - p_) < width) return false;
      if (k == PropValue::Kind::Bool && static_cast<uint8_t>(*p_) > 1) return false;
      p_ += width;
      return true;
    }
    if (width == kNested) return skip_items(k, 1);
    uint64_t n = 0;
    if (!u64(n) || n > static_cast<uint64_t>(end_ - p_)) return false;
    const std::string_view bytes(p_, static_cast<size_t>(n));
    if (k == PropValue::Kind::Str && !valid_text(bytes)) return false;
    p_ += n;
    return true;
  }
  // The items of a List or Map payload. Kept apart so that skip_payload, which runs for every
  // column a query does not read, is not recursive and inlines.
  [[gnu::noinline]] bool skip_items(PropValue::Kind k, size_t level) {
    if (level >= kMaxValueDepth) return false;  // items would be too deep, or a fault
    uint64_t count = 0;
    if (!u64(count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
      std::string_view key;
      if (k == PropValue::Kind::Map && !text(key)) return false;
      PropValue::Kind item = PropValue::Kind::Null;
      if (!kind(item) || !skip_payload(item, level + 1)) return false;
    }
    return true;
  }
  // Decodes a scalar or text payload into `out`, written into the value `out` holds when it has
  // the same kind (no variant reassignment per row); false for other kinds and faults.
  bool scalar(PropValue::Kind k, PropValue& out) {
    uint64_t v = 0;
    switch (k) {
      case PropValue::Kind::Null:
        out = PropValue();
        return true;
      case PropValue::Kind::Bool:
        if (p_ == end_ || static_cast<uint8_t>(*p_) > 1) return false;
        if (bool* held = out.as_bool()) {
          *held = *p_++ == 1;
        } else {
          out = PropValue(*p_++ == 1);
        }
        return true;
      case PropValue::Kind::Int:
        if (!u64(v)) return false;
        if (int64_t* held = out.as_int()) {
          *held = static_cast<int64_t>(v);
        } else {
          out = PropValue(static_cast<int64_t>(v));
        }
        return true;
      case PropValue::Kind::Float:
        if (!u64(v)) return false;
        if (double* held = out.as_float()) {
          *held = std::bit_cast<double>(v);
        } else {
          out = PropValue(std::bit_cast<double>(v));
        }
        return true;
      case PropValue::Kind::Timestamp:
        if (!u64(v)) return false;
        if (Timestamp* held = out.as_timestamp()) {
          held->micros = static_cast<int64_t>(v);
        } else {
          out = PropValue(Timestamp{static_cast<int64_t>(v)});
        }
        return true;
      case PropValue::Kind::Str: {
        std::string_view t;
        if (!text(t)) return false;
        // Reuses the text's buffer from the previous row where there is one.
        if (std::string* held = out.as_str()) {
          held->assign(t);
        } else {
          out = PropValue(std::string(t));
        }
        return true;
      }
      default:
        return false;
    }
  }

  // Walks a whole record from its start (the column count, then each name, kind and payload):
  // true when its bytes are intact and every name and text value is ASCII. It makes the checks
  // skip_value makes in a few tight passes: no dispatch per fixed-width column (skipped by its
  // size from a table), and the text only gathered eight bytes at a time into one word whose
  // high bits are tested once at the end. False does not mean damaged: non-ASCII text is not
  // checked here, so the caller runs a full check for either outcome it cannot tell apart.
  bool ascii_record() {
    uint64_t count = 0;
    if (!u64(count)) return false;
    uint64_t high = 0;
    for (uint64_t i = 0; i < count; ++i) {
      // A name's length and bytes, then a kind: the length and the kind take 12 bytes.
      uint64_t n = 0;
      if (!u64(n) || n > static_cast<uint64_t>(end_ - p_) || end_ - p_ - n < 4) return false;
      high |= text_bits(p_, static_cast<size_t>(n), end_);
      p_ += n;
      uint32_t index = 0;
      std::memcpy(&index, p_, 4);
      if constexpr (std::endian::native == std::endian::big) index = __builtin_bswap32(index);
      p_ += 4;
      if (index >= PropValue::kVariantCount) return false;
      const auto k = static_cast<PropValue::Kind>(index);
      const uint8_t width = kPayloadWidth[index];
      if (width <= kWidest) {
        if (static_cast<size_t>(end_ - p_) < width) return false;
        if (k == PropValue::Kind::Bool && static_cast<uint8_t>(*p_) > 1) return false;
        p_ += width;
        continue;
      }
      if (width == kNested) {
        if (!skip_items(k, 1)) return false;
        continue;
      }
      if (!u64(n) || n > static_cast<uint64_t>(end_ - p_)) return false;
      if (k == PropValue::Kind::Str) high |= text_bits(p_, static_cast<size_t>(n), end_);
      p_ += n;
    }
    return (high & kHighBits) == 0;
  }

  // How many walked bytes may be read from `q` (a position inside them) on.
  size_t readable_from(const char* q) const { return static_cast<size_t>(end_ - q); }
  // Whether `t` (text inside the walked bytes) is UTF-8.
  [[gnu::always_inline]] bool valid_text(std::string_view t) const {
    // ASCII eight bytes at a time; anything else goes to the full check.
    const char* q = t.data();
    size_t n = t.size();
    while (n >= 8) {
      uint64_t w = 0;
      std::memcpy(&w, q, 8);
      if ((w & kHighBits) != 0) return !validate_utf8(t).has_value();
      q += 8;
      n -= 8;
    }
    if (n == 0) return true;
    // A short tail (most column names) in one load of eight bytes when the walked bytes go on
    // that far, the bytes past the text masked off.
    if constexpr (std::endian::native == std::endian::little) {
      if (end_ - q >= 8) {
        uint64_t w = 0;
        std::memcpy(&w, q, 8);
        const uint64_t tail = ~uint64_t{0} >> (64 - 8 * n);
        return (w & tail & kHighBits) == 0 || !validate_utf8(t).has_value();
      }
    }
    while (n > 0) {
      if (static_cast<unsigned char>(*q) >= 0x80) return !validate_utf8(t).has_value();
      ++q;
      --n;
    }
    return true;
  }

  static constexpr uint64_t kHighBits = 0x8080808080808080ull;
  // The n bytes at `q` (inside bytes ending at `end`) ORed together eight at a time, each byte
  // in its lane: a high bit set in the result (under kHighBits) means a byte above ASCII.
  [[gnu::always_inline]] static uint64_t text_bits(const char* q, size_t n, const char* end) {
    uint64_t bits = 0;
    while (n >= 8) {
      uint64_t w = 0;
      std::memcpy(&w, q, 8);
      bits |= w;
      q += 8;
      n -= 8;
    }
    if (n == 0) return bits;
    // A short tail in one load when the bytes go on that far, the bytes past it masked off.
    if constexpr (std::endian::native == std::endian::little) {
      if (end - q >= 8) {
        uint64_t w = 0;
        std::memcpy(&w, q, 8);
        return bits | (w & (~uint64_t{0} >> (64 - 8 * n)));
      }
    }
    for (; n > 0; --n) bits |= static_cast<unsigned char>(*q++);  // lane 0 holds each byte
    return bits;
  }

  // Payload sizes by variant index: a width in bytes, or one of the two marks.
  static constexpr uint8_t kWidest = 16;
  static constexpr uint8_t kSized = 0xFE;   // a u64 length and that many bytes
  static constexpr uint8_t kNested = 0xFF;  // a List or Map
  static uint8_t payload_width(PropValue::Kind k) { return kPayloadWidth[static_cast<size_t>(k)]; }

 private:
  static constexpr uint8_t kPayloadWidth[PropValue::kVariantCount] = {
      0, 1, 8, 8, kSized, kSized, 8, 16, kNested, kNested};

  const char* p_;
  const char* end_;
};

}  // namespace vuqra
