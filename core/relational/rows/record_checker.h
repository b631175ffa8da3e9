// RecordChecker: checks the records of one table's rows in turn, for a caller that only needs to
// know that each is intact (a count), or wants the place of a column's payload in it (a reader).
// Rows of a table mostly repeat their column names and kinds, so after one record the checker
// knows the record as a few segments of fixed length, each ending where a text or bytes payload
// begins. The names, kinds and the column count in a segment are compared with the learnt bytes
// sixteen bytes at a time under a mask that leaves out the payloads (a Bool's mask keeps its high
// seven bits, which must be zero), so a segment costs a few loads and no dispatch per column; only
// the length of a text or bytes payload is read to find where the next segment starts, and text
// is tested for bytes above ASCII sixteen at a time.
// Thread-safety: one checker per walk; it keeps the shape of the last record between calls.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/rows/record_walk.h"
#include "core/value.h"

namespace vuqra {

class RecordChecker {
 public:
  // Whether `record` is intact and all its names and text values are ASCII (the outcome of
  // RecordWalk::ascii_record over the same bytes). False does not mean damaged: the caller runs
  // a full check then.
  bool ascii_record(std::string_view record) {
    const Outcome first = match(record);
    if (first != Outcome::kOtherShape) return first == Outcome::kAscii;
    if (!learn(record)) return false;
    // A shape was learnt from this very record (or none could be, for nested values).
    return segments_.empty() || match(record) == Outcome::kAscii;
  }

  // After ascii_record gave true: whether the record had a shape the checker keeps (it keeps
  // none for a record holding a List or Map), and then its columns in record order.
  bool has_shape() const { return !segments_.empty(); }
  size_t columns() const { return columns_.size(); }
  std::string_view name(size_t column) const { return columns_[column].name; }
  PropValue::Kind kind(size_t column) const { return columns_[column].kind; }
  // Where the payload of `column` starts in the last record told intact (for text or bytes, at
  // its length).
  const char* payload(size_t column) const {
    const Column& c = columns_[column];
    return starts_[c.segment] + c.offset;
  }
  // The same place as a segment and an offset from its start, for a caller that reads it often.
  size_t segment_of(size_t column) const { return columns_[column].segment; }
  size_t offset_of(size_t column) const { return columns_[column].offset; }
  const char* segment_start(size_t segment) const { return starts_[segment]; }
  // Changes whenever another shape is learnt, so a caller can redo what it derived from one.
  uint64_t generation() const { return generation_; }

 private:
  enum class Outcome { kAscii, kNotAscii, kDamaged, kOtherShape };

  // Sixteen bytes compared at once (two words; GCC and Clang vector extension).
  using Lanes = uint64_t __attribute__((vector_size(16)));
  // Sixteen bytes of a segment to compare: at `offset` from the segment's start, the bytes under
  // `mask` must equal those of `pattern` (both in the order the bytes lie, whatever the
  // machine's byte order).
  struct Chunk {
    Lanes pattern{};
    Lanes mask{};
    ptrdiff_t offset = 0;
  };
  // Fixed-length bytes from the record's start or the end of a text or bytes payload; all but
  // the last end with the length of such a payload.
  struct Segment {
    size_t length = 0;
    size_t chunks = 0;  // its chunks follow those of the segments before it in chunks_
    size_t after = 0;   // the length of the segments after it
    bool text = false;  // the payload after it is text
  };
  struct Column {
    std::string name;
    PropValue::Kind kind = PropValue::Kind::Null;
    size_t segment = 0;
    size_t offset = 0;  // of the payload from the segment's start
  };

  static uint64_t load64(const char* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
  }

  // One pass over the record: each segment's chunks, then the length of the payload after it.
  // A length is held to the bytes that the segments after it need, so that every load of the
  // pass stays inside the record; whether the chunks matched is tested once, at the end.
  Outcome match(std::string_view record) {
    if (segments_.empty() || record.size() < fixed_) return Outcome::kOtherShape;
    const char* p = record.data();
    const char* const end = p + record.size();
    // Locals: the stores to starts_ would otherwise make the compiler reload the vectors' data.
    const Segment* seg = segments_.data();
    const Segment* const last = seg + segments_.size() - 1;
    const Chunk* chunk = chunks_.data();
    const char** starts = starts_.data();
    Lanes diff{};
    Lanes other{};  // a second sum, so that the two compares of a step do not wait on each other
    Lanes high{};
    while (true) {
      for (const Chunk* const stop = chunk + seg->chunks; chunk != stop; chunk += 2) {
        diff |= (lanes(p + chunk[0].offset) ^ chunk[0].pattern) & chunk[0].mask;
        other |= (lanes(p + chunk[1].offset) ^ chunk[1].pattern) & chunk[1].mask;
      }
      *starts++ = p;
      p += seg->length;
      if (seg == last) break;
      const uint64_t n = load64(p - 8);
      if (n > static_cast<uint64_t>(end - p) - seg->after) return Outcome::kOtherShape;
      if (seg->text) high |= text_lanes(p, static_cast<size_t>(n));
      p += n;
      ++seg;
    }
    diff |= other;
    if ((diff[0] | diff[1]) != 0) return Outcome::kOtherShape;
    return ((high[0] | high[1]) & RecordWalk::kHighBits) == 0 ? Outcome::kAscii
                                                               : Outcome::kNotAscii;
  }

  static Lanes lanes(const char* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // The n bytes of a text payload at `p` ORed together sixteen at a time. The last (up to)
  // sixteen are one load that ends with the text, the bytes before them masked off: a payload
  // lies at least 28 bytes into its record, so the load never starts before the record.
  static Lanes text_lanes(const char* p, size_t n) {
    constexpr size_t kLanes = sizeof(Lanes);
    Lanes bits{};
    for (; n > kLanes; n -= kLanes, p += kLanes) bits |= lanes(p);
    return bits | (lanes(p + n - kLanes) & lanes(kTailMask + n));
  }
  // At offset n (0 to 16): sixteen bytes whose last n are all ones.
  static constexpr char kTailMask[32] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                         0,  0,  0,  0,  0,  -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

  // The full walk over a record of another shape; when it is intact, ASCII and holds no List
  // or Map, its shape is kept for the records after it.
  bool learn(std::string_view record) {
    if (!RecordWalk(record).ascii_record()) return false;
    segments_.clear();
    chunks_.clear();
    columns_.clear();
    ++generation_;
    // The learnt bytes and their mask, segment by segment.
    std::string bytes;
    std::string mask;
    const char* p = record.data();
    auto keep = [&](size_t n, char m) {
      bytes.append(p, n);
      mask.append(n, m);
      p += n;
    };
    keep(8, '\xff');
    const uint64_t count = load64(record.data());
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t n = load64(p);
      Column c;
      c.name.assign(p + 8, static_cast<size_t>(n));
      uint32_t index = 0;
      std::memcpy(&index, p + 8 + n, 4);
      if constexpr (std::endian::native == std::endian::big) index = __builtin_bswap32(index);
      c.kind = static_cast<PropValue::Kind>(index);
      const uint8_t width = RecordWalk::payload_width(c.kind);
      if (width == RecordWalk::kNested) {
        segments_.clear();
        chunks_.clear();
        columns_.clear();
        starts_.clear();
        return true;
      }
      keep(static_cast<size_t>(8 + n + 4), '\xff');
      c.segment = segments_.size();
      c.offset = bytes.size();
      columns_.push_back(std::move(c));
      if (width == RecordWalk::kSized) {
        const uint64_t length = load64(p);
        keep(8, '\x00');
        end_segment(bytes, mask, columns_.back().kind == PropValue::Kind::Str);
        p += length;
      } else if (columns_.back().kind == PropValue::Kind::Bool) {
        keep(1, '\xfe');
      } else {
        keep(width, '\x00');
      }
    }
    if (count == 0) return true;
    end_segment(bytes, mask, false);
    starts_.assign(segments_.size(), nullptr);
    fixed_ = 0;
    for (size_t s = segments_.size(); s-- > 0;) {
      segments_[s].after = fixed_;
      fixed_ += segments_[s].length;
    }
    return true;
  }

  // Closes the segment whose bytes and mask are `bytes` and `mask`, and starts the next.
  // Chunks lie at 0, 16, ...; the last one ends where the segment does, overlapping the one
  // before it. A segment shorter than a chunk follows a text or bytes payload (at least 28 bytes
  // into the record): its chunk starts before it, over bytes masked off. Only the first segment
  // of a record without columns (8 bytes) has no such room: no shape is kept for it.
  void end_segment(std::string& bytes, std::string& mask, bool text) {
    Segment seg;
    seg.length = bytes.size();
    seg.text = text;
    const size_t first_chunk = chunks_.size();
    constexpr size_t kChunk = sizeof(Lanes);
    if (seg.length < kChunk && seg.length > 0) {
      const size_t before = kChunk - seg.length;
      bytes.insert(0, before, '\0');
      mask.insert(0, before, '\0');
    }
    const ptrdiff_t shift =
        static_cast<ptrdiff_t>(seg.length) - static_cast<ptrdiff_t>(bytes.size());
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
      const size_t offset = std::min(at, bytes.size() - kChunk);
      Chunk c;
      c.offset = static_cast<ptrdiff_t>(offset) + shift;
      std::memcpy(&c.pattern, bytes.data() + offset, kChunk);
      std::memcpy(&c.mask, mask.data() + offset, kChunk);
      c.pattern &= c.mask;
      chunks_.push_back(c);
    }
    // Chunks are compared two at a time: an odd one out is compared twice.
    if ((chunks_.size() - first_chunk) % 2 == 1) chunks_.push_back(chunks_.back());
    seg.chunks = chunks_.size() - first_chunk;
    segments_.push_back(seg);
    bytes.clear();
    mask.clear();
  }

  std::vector<Segment> segments_;  // empty: no shape kept
  std::vector<Chunk> chunks_;
  std::vector<Column> columns_;
  std::vector<const char*> starts_;  // of each segment in the last record matched
  size_t fixed_ = 0;  // the length of all segments
  uint64_t generation_ = 0;
};

}  // namespace vuqra
