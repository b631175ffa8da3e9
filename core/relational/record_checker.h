// RecordChecker: checks the records of one table's rows in turn, for a caller that only needs to
// know that each is intact (a count). Rows of a table mostly repeat their column names and
// kinds, so after one record the checker knows where each fixed-width payload ends: it compares
// the names and kinds against the shape, steps over fixed-width columns by a known size, and
// only a text or bytes length is read to find the next column. A walk that reads every length
// to find the next one waits on each load in turn; this one does not.
// Thread-safety: one checker per walk; it keeps the shape of the last record between calls.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/record_walk.h"
#include "core/value.h"

namespace vuqra {

class RecordChecker {
 public:
  // Whether `record` is intact and all its names and text values are ASCII (the outcome of
  // RecordWalk::ascii_record over the same bytes). False does not mean damaged: the caller runs
  // a full check then.
  bool ascii_record(std::string_view record) {
    const char* p = record.data();
    const char* const end = p + record.size();
    if (shape_.empty() || record.size() < 8 || load64(p) != shape_.size()) return learn(record);
    p += 8;
    uint64_t high = 0;
    for (const Column& c : shape_) {
      // The name length, the name, the kind and a fixed-width payload or a length. A short name
      // with room behind it is compared as one masked word, and all three with one branch.
      if (static_cast<size_t>(end - p) >= c.reach) {
        const char* name = p + 8;
        // Unsigned operands: one branch for all three, and no warning for a bitwise and of bools.
        const unsigned same = unsigned{load64(p) == c.name_length} &
                              unsigned{(word_at(name) & c.mask) == c.head} &
                              unsigned{load32(name + c.name_length) == c.kind};
        if (same == 0) return learn(record);
      } else if (!matches_slowly(p, end, c)) {
        return learn(record);
      }
      p += c.fixed;
      if (c.sized) {
        const uint64_t n = load64(p - 8);
        if (n > static_cast<uint64_t>(end - p)) return false;
        if (c.kind == static_cast<uint32_t>(PropValue::Kind::Str)) {
          high |= RecordWalk::text_bits(p, static_cast<size_t>(n), end);
        }
        p += n;
      } else if (c.kind == static_cast<uint32_t>(PropValue::Kind::Bool) &&
                 static_cast<uint8_t>(p[-1]) > 1) {
        return false;
      }
    }
    return (high & RecordWalk::kHighBits) == 0;
  }

 private:
  struct Column {
    std::string name;
    uint64_t name_length = 0;
    uint64_t head = 0;  // a name of at most 8 bytes as one word (native order), zero padded
    uint64_t mask = 0;  // the bytes of such a name in a word read from its start
    uint32_t kind = 0;
    bool sized = false;  // a text or bytes payload: a length, then that many bytes
    size_t fixed = 0;    // bytes from the name length to the payload (or to its bytes)
    size_t reach = 0;    // the room a word compare of the name needs (no such compare: max)
  };

  static uint64_t load64(const char* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
  }
  static uint32_t load32(const char* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
  }
  static uint64_t word_at(const char* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
  }
  // The compare of a column's name length, name and kind at `p` where no word compare fits.
  static bool matches_slowly(const char* p, const char* end, const Column& c) {
    return static_cast<size_t>(end - p) >= c.fixed && load64(p) == c.name_length &&
           std::memcmp(p + 8, c.name.data(), c.name.size()) == 0 &&
           load32(p + 8 + c.name.size()) == c.kind;
  }

  // The full walk over a record of another shape; when it is intact, ASCII and holds no List
  // or Map, its shape is kept for the records after it.
  bool learn(std::string_view record) {
    if (!RecordWalk(record).ascii_record()) return false;
    shape_.clear();
    const char* p = record.data() + 8;
    const uint64_t count = load64(record.data());
    for (uint64_t i = 0; i < count; ++i) {
      Column c;
      const uint64_t n = load64(p);
      c.name.assign(p + 8, static_cast<size_t>(n));
      c.name_length = n;
      c.kind = load32(p + 8 + n);
      const uint8_t width = RecordWalk::payload_width(static_cast<PropValue::Kind>(c.kind));
      if (width == RecordWalk::kNested) {
        shape_.clear();
        return true;
      }
      c.sized = width == RecordWalk::kSized;
      c.fixed = static_cast<size_t>(8 + n + 4) + (c.sized ? 8 : width);
      c.reach = std::numeric_limits<size_t>::max();
      if (n <= 8) {
        // The word holds the name's bytes in their order, whatever the byte order.
        std::array<char, 8> bytes{};
        std::array<char, 8> mask{};
        std::memcpy(bytes.data(), c.name.data(), static_cast<size_t>(n));
        std::memset(mask.data(), 0xFF, static_cast<size_t>(n));
        std::memcpy(&c.head, bytes.data(), 8);
        std::memcpy(&c.mask, mask.data(), 8);
        c.reach = std::max<size_t>(c.fixed, 8 + 8);
      }
      p += c.fixed;
      if (c.sized) p += load64(p - 8);
      shape_.push_back(std::move(c));
    }
    return true;
  }

  std::vector<Column> shape_;
};

}  // namespace vuqra
