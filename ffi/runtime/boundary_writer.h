// BoundaryWriter: appends values in the boundary encoding (big-endian numbers, i32 lengths and
// counts) to a growing library-owned buffer that is then handed to the host.
// Thread-safety: a value type; one thread at a time.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "ffi/runtime/owned_buffer.h"

namespace vuqra::ffi {

// The largest length or count the encoding can carry (the i32 maximum).
inline constexpr size_t kMaxEncodedLength = 2147483647;

// Throws (a broken invariant of the call, reported with code 2) when `n` elements or bytes are
// more than the encoding can carry.
void check_encoded_length(size_t n);

// Writes `value` as big-endian bytes at `out`; returns the position after them.
template <std::integral I>
uint8_t* store_big_endian(uint8_t* out, I value) {
  auto v = static_cast<std::make_unsigned_t<I>>(value);
  for (size_t i = sizeof(I); i-- > 0;) {
    out[i] = static_cast<uint8_t>(v & 0xFF);
    if constexpr (sizeof(I) > 1) v >>= 8;
  }
  return out + sizeof(I);
}

class BoundaryWriter {
 public:
  BoundaryWriter() = default;

  // Room for `capacity` bytes in all, so that a writer that knows its output size allocates once.
  void reserve(size_t capacity) { buf_.grow_to(capacity); }

  // The per-value writers are forced inline, as the reader's are (boundary_reader.h).
  template <std::integral I>
  requires(!std::same_as<I, bool>) [[gnu::always_inline]] void put_int(I value) {
    store(room(sizeof(I)), value);
  }
  void put_f32(float v) { put_int(std::bit_cast<uint32_t>(v)); }
  void put_f64(double v) { put_int(std::bit_cast<uint64_t>(v)); }
  void put_bool(bool v) { put_int<uint8_t>(v ? 1 : 0); }
  // An i32 length or count (checked by check_encoded_length).
  [[gnu::always_inline]] void put_length(size_t n) {
    check_encoded_length(n);
    put_int(static_cast<int32_t>(n));
  }
  // Room for an i32 length or count that is known only later: its offset, for put_length_at.
  size_t put_length_placeholder() {
    const size_t at = size();
    room(sizeof(int32_t));
    return at;
  }
  // Writes the length or count `n` over the placeholder at `at`.
  void put_length_at(size_t at, size_t n) {
    check_encoded_length(n);
    store(buf_.data() + at, static_cast<int32_t>(n));
  }
  // Bytes without a prefix.
  void put_raw(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
  }
  void put_raw(std::string_view bytes) {
    put_raw(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // Room for up to `n` more bytes that the caller writes itself, with no check per value: it
  // writes from the returned position, then counts what it wrote with commit(its end). Nothing
  // is counted before that.
  uint8_t* spare(size_t n) {
    if (buf_.capacity() - buf_.len() < n) grow(n);
    return buf_.data() + buf_.len();
  }
  // Counts the bytes written into spare() room, up to `end`.
  void commit(const uint8_t* end) { buf_.set_len(static_cast<size_t>(end - buf_.data())); }
  // A length-prefixed text or byte run.
  void put_string(std::string_view text) {
    put_length(text.size());
    put_raw(text);
  }

  size_t size() const { return buf_.len(); }
  // Drops what was written after the first `n` bytes.
  void truncate(size_t n) {
    if (n < buf_.len()) buf_.set_len(n);
  }
  size_t capacity() const { return buf_.capacity(); }
  // Gives back the room beyond what was written.
  void shrink_to_fit() { buf_.shrink_to_fit(); }
  OwnedBuffer finish() && { return std::move(buf_); }

 private:
  template <std::integral I>
  static void store(uint8_t* out, I value) {
    store_big_endian(out, value);
  }
  // Space for `n` more bytes, counted as written.
  [[gnu::always_inline]] uint8_t* room(size_t n) {
    size_t len = buf_.len();
    if (buf_.capacity() - len < n) grow(n);
    buf_.set_len(len + n);
    return buf_.data() + len;
  }
  void grow(size_t n);

  OwnedBuffer buf_;
};

}  // namespace vuqra::ffi
