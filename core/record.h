// The record codec behind every stored record (rows, table definitions, graph records, manifest):
// fixed-width little-endian fields, u64 lengths and counts, u32 variant indexes, no header.
// Thread-safety: RecordWriter and RecordReader are single-owner objects; the free functions are
// pure.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra {

// A reader never reserves more than this many bytes of items ahead of reading them, so a damaged
// count runs into the end of the input instead of exhausting memory.
inline constexpr size_t kMaxReserveBytes = size_t{1} << 20;

// Appends fields in the record layout. Writing a record cannot fail except for a value nested
// deeper than kMaxValueDepth (which could never be read back); that error is kept and reported by
// status() and finish(). A size-counting writer appends nothing and only adds up the sizes, so a
// record's exact size can be computed before the one allocation (see encode_record).
class RecordWriter {
 public:
  RecordWriter() = default;
  static RecordWriter size_counter() { return RecordWriter(true); }

  void reserve(size_t bytes) {
    if (!counting_ && buf_.size() < bytes) buf_.resize(bytes);
  }

  void put_u8(uint8_t v) { put_le(v); }
  void put_u16(uint16_t v) { put_le(v); }
  void put_u32(uint32_t v) { put_le(v); }
  void put_u64(uint64_t v) { put_le(v); }
  void put_i64(int64_t v) { put_le(static_cast<uint64_t>(v)); }
  void put_f32(float v);
  void put_f64(double v);
  void put_bool(bool v) { put_u8(v ? 1 : 0); }
  // u64 length, then the bytes. The caller guarantees `text` is valid UTF-8.
  void put_text(std::string_view text) { put_bytes(text); }
  // u64 length, then the bytes.
  void put_bytes(std::string_view bytes) {
    put_u64(bytes.size());
    put_raw(bytes);
  }
  // The item count of a sequence or the entry count of a map.
  void put_count(uint64_t count) { put_u64(count); }
  // The tag of an optional value; a present value follows it.
  void put_option_tag(bool present) { put_u8(present ? 1 : 0); }
  // The variant index of an enumeration; the variant's fields follow it.
  void put_variant(uint32_t index) { put_u32(index); }
  // Bytes with no length (fixed-size arrays).
  void put_raw(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  // The stored form of a value: u32 variant index, then the payload.
  void put_value(const PropValue& value);

  // Bytes written (or counted) so far.
  size_t size() const { return counting_ ? counted_ : size_; }
  // The first failure of a put, if any.
  Status status() const;
  // The written bytes, or the first failure. Not meaningful on a size-counting writer.
  Result<std::string> finish() &&;
  // The bytes written so far, valid until the next put; for a writer used again and again.
  std::string_view bytes() const { return {buf_.data(), size_}; }
  // Starts over with nothing written and no failure, keeping the buffer's capacity.
  void clear() {
    size_ = 0;
    counted_ = 0;
    error_.reset();
  }

 private:
  explicit RecordWriter(bool counting) : counting_(counting) {}

  template <std::unsigned_integral U>
  void put_le(U v) {
    char b[sizeof(U)];
    for (size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<char>(v >> (8 * i));
    append(b, sizeof(U));
  }
  // Copies into room the buffer already has: a fixed-width field becomes one store, where
  // std::string::append was a library call and a memcpy call per field.
  void append(const char* data, size_t n) {
    if (counting_) {
      counted_ += n;
      return;
    }
    if (buf_.size() - size_ < n) grow(n);
    if (n != 0) std::memcpy(buf_.data() + size_, data, n);
    size_ += n;
  }
  // Room for `n` more bytes, at least doubling the buffer.
  void grow(size_t n);
  // `level` is the nesting level of `value` (1 for a top-level value).
  void put_value_at(const PropValue& value, size_t level);

  bool counting_ = false;
  size_t counted_ = 0;
  // The buffer's size is the room taken; its first size_ bytes are the record written so far.
  std::string buf_;
  size_t size_ = 0;
  std::optional<VuqError> error_;
};

// Encodes one record: `write(RecordWriter&)` runs twice, first on a size-counting writer, then on
// a writer reserved to exactly that size, so the buffer is allocated once.
template <std::invocable<RecordWriter&> Write>
Result<std::string> encode_record(Write&& write) {
  RecordWriter sizer = RecordWriter::size_counter();
  write(sizer);
  VUQ_TRY(sizer.status());
  RecordWriter writer;
  writer.reserve(sizer.size());
  write(writer);
  return std::move(writer).finish();
}

// Reads fields from a borrowed input, front to back. Every read checks the remaining input first
// and fails with VuqError::Encoding; after a failure the reader's position is unspecified.
// Bytes after the last field read are ignored. The input must outlive the reader.
class RecordReader {
 public:
  explicit RecordReader(std::string_view input) : input_(input) {}

  Result<uint8_t> read_u8() { return read_le<uint8_t>(); }
  Result<uint16_t> read_u16() { return read_le<uint16_t>(); }
  Result<uint32_t> read_u32() { return read_le<uint32_t>(); }
  Result<uint64_t> read_u64() { return read_le<uint64_t>(); }
  Result<int64_t> read_i64();
  Result<float> read_f32();
  Result<double> read_f64();
  Result<bool> read_bool();
  // u64 length, then that many bytes of valid UTF-8.
  Result<std::string> read_text();
  // u64 length, then that many bytes.
  Result<std::string> read_bytes();
  // The item count of a sequence or the entry count of a map. Never reserve from it directly:
  // use read_sequence or reserve_cap.
  Result<uint64_t> read_count() { return read_u64(); }
  // The tag of an optional value: true when a value follows.
  Result<bool> read_option_tag();
  // The variant index of an enumeration with `variant_count` variants.
  Result<uint32_t> read_variant(uint32_t variant_count);
  // `n` bytes with no length (fixed-size arrays). The view points into the input.
  Result<std::string_view> read_raw(size_t n);
  // The stored form of a value, refused beyond kMaxValueDepth levels of nesting.
  Result<PropValue> read_value();
  // As read_text, but a view into the input: nothing is allocated.
  Result<std::string_view> read_text_view();
  // Reads past one stored value with every check of read_value (and the same error for the
  // same damage), allocating nothing.
  Status skip_value();

  // A sequence: u64 count, then each item read by `read_item(RecordReader&) -> Result<T>`.
  // Each item takes at least `min_item_bytes` of input (a reservation hint only).
#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 at -O2 and above reports the PropValue variant moved into a Result here as maybe
// uninitialized: a false positive of its analysis of nested std::variant moves (every path sets
// the value). Silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  template <typename T, typename ReadItem>
  Result<std::vector<T>> read_sequence(ReadItem&& read_item, size_t min_item_bytes = 1) {
    VUQ_ASSIGN_OR_RETURN(const uint64_t count, read_count());
    std::vector<T> items;
    items.reserve(reserve_cap<T>(count, min_item_bytes));
    for (uint64_t i = 0; i < count; ++i) {
      VUQ_ASSIGN_OR_RETURN(T item, read_item(*this));
      items.push_back(std::move(item));
    }
    return items;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // How many items of T to reserve for a declared `count` of items that each take at least
  // `min_item_bytes` of input: no more than the remaining input can hold, and at most
  // kMaxReserveBytes worth, so a damaged count (even at every level of a nested record) cannot
  // allocate much beyond the input's own size.
  template <typename T>
  size_t reserve_cap(uint64_t count, size_t min_item_bytes = 1) const {
    constexpr uint64_t kCap = kMaxReserveBytes / sizeof(T);
    return static_cast<size_t>(std::min({count, kCap, uint64_t{remaining() / min_item_bytes}}));
  }

  size_t position() const { return pos_; }
  size_t remaining() const { return input_.size() - pos_; }

 private:
  template <std::unsigned_integral U>
  Result<U> read_le() {
    VUQ_ASSIGN_OR_RETURN(const std::string_view b, read_raw(sizeof(U)));
    U v = 0;
    for (size_t i = 0; i < sizeof(U); ++i)
      v |= static_cast<U>(static_cast<uint8_t>(b[i])) << (8 * i);
    return v;
  }
  // u64 length, then a view of that many bytes of the input.
  Result<std::string_view> read_length_prefixed();
  // `level` is the nesting level of the value to read (1 for a top-level value).
  Result<PropValue> read_value_at(size_t level);
  Status skip_value_at(size_t level);

  std::string_view input_;
  size_t pos_ = 0;
};

// The stored form of one value, exact size computed first. Fails only for a value nested deeper
// than kMaxValueDepth.
Result<std::string> encode_value(const PropValue& value);
// A value from its stored form; bytes after it are ignored.
Result<PropValue> decode_value(std::string_view bytes);

}  // namespace vuqra
