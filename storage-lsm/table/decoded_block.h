// DecodedBlock: one sorted-table block checked, decompressed and split into its entries, the
// form cursors and point lookups read and the block cache keeps. It holds the raw entry bytes
// and where each entry starts (4 bytes an entry); an entry's key and value are read from its
// start when asked, which cannot fail since every entry was checked when the block was decoded.
// Thread-safety: immutable once decoded; any number of threads may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage-lsm/table/lsm_value.h"
#include "storage-lsm/table/sstable_format.h"
#include "storage-lsm/table/sstable_handle.h"

namespace vuqra {

struct DecodedBlock;

// The big-endian u32 at `p` (entry lengths).
inline uint32_t block_be32(const char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap32(v);
}

// The checked entries of a block, read in place.
class BlockEntries {
 public:
  size_t size() const { return count_; }
  bool empty() const { return size() == 0; }
  LsmEntryView operator[](size_t i) const {
    LsmEntryView e;
    read(i, e);
    return e;
  }
  // Writes entry `i` into `into`.
  void read(size_t i, LsmEntryView& into) const {
    const char* const p = bytes_.data() + start(i);
    const uint32_t key_len = block_be32(p);
    const char* const tag = p + kEntryLengthBytes + key_len;
    into.key = std::string_view(p + kEntryLengthBytes, key_len);
    if (static_cast<uint8_t>(*tag) == kEntryTombstone) {
      into.value.reset();
    } else {
      into.value.emplace(tag + 1 + kEntryLengthBytes, block_be32(tag + 1));
    }
  }
  LsmEntryView back() const { return (*this)[size() - 1]; }
  // operator[] with its index checked (std::out_of_range past the end).
  LsmEntryView at(size_t i) const {
    if (i >= size()) throw std::out_of_range("block entry past the end");
    return (*this)[i];
  }
  // The key of entry `i`, without looking at its value.
  std::string_view key(size_t i) const {
    const char* const p = bytes_.data() + start(i);
    return {p + kEntryLengthBytes, block_be32(p)};
  }
  // Entries [from, to) into `into`, replacing what it held. Cursors read entries a batch at a
  // time and hand them out from there: a view copied out right after its parts were written
  // would wait on those writes.
  void read_range(size_t from, size_t to, std::vector<LsmEntryView>& into) const {
    into.resize(to - from);
    for (size_t i = from; i < to; ++i) read(i, into[i - from]);
  }
  // The memory the starts take.
  size_t charge() const {
    return starts_capacity_ * sizeof(uint32_t) + wide_starts_.capacity() * sizeof(uint64_t);
  }
  // Gives back the room for starts beyond those held: a block decoded afresh has room for as
  // many entries as its bytes could hold, which a block kept for long should not charge.
  void trim();

 private:
  friend Status decode_entries(std::string_view bytes, DecodedBlock& into);

  static constexpr size_t kEntryLengthBytes = 4;
  // Blocks under 4 GiB (all but the largest legacy ones) record their starts in 32 bits.
  size_t start(size_t i) const { return wide_starts_.empty() ? starts_[i] : wide_starts_[i]; }
  std::string_view bytes_;
  // Written in place while the block is decoded (no growth checks per entry); a reused block
  // keeps its room.
  std::unique_ptr<uint32_t[]> starts_;
  size_t starts_capacity_ = 0;
  std::vector<uint64_t> wide_starts_;
  size_t count_ = 0;
};

struct DecodedBlock {
  BlockBytes bytes;    // the raw entries, when handed over as BlockBytes
  BlockBuffer buffer;  // or the decompressed entries, reused when the block is decoded again
  BlockEntries entries;
  bool ascending = true;  // keys strictly ascending (an intact block's are)

  // The memory the block holds, as the cache budgets it.
  size_t charge() const {
    return sizeof(DecodedBlock) + bytes.owned_size() + buffer.capacity() + entries.charge();
  }
};

// The length of the entry at `at` of `bytes` when it decodes, else 0 (decode_entry then gives
// the error); the checks are decode_entry's. Inline: block decoding runs it once an entry.
inline size_t intact_entry_length(std::string_view bytes, size_t at) {
  constexpr uint64_t kLength = 4;
  const uint64_t r = bytes.size() - at;
  const char* const p = bytes.data() + at;
  if (r < kLength) return 0;
  const uint64_t key_len = block_be32(p);
  if (r <= key_len + kLength) return 0;
  const uint8_t tag = static_cast<uint8_t>(p[kLength + key_len]);
  const uint64_t head = key_len + kLength + 1;
  if (tag == kEntryTombstone) return head;
  if (tag != kEntryValue || r < head + kLength) return 0;
  const uint64_t value_len = block_be32(p + head);
  if (r < head + kLength + value_len) return 0;
  return head + kLength + value_len;
}
// The key of the entry at `at`, which intact_entry_length found intact.
inline std::string_view intact_entry_key(std::string_view bytes, size_t at) {
  return bytes.substr(at + 4, block_be32(bytes.data() + at));
}

// Splits `bytes` into `into`, reusing its buffers; the first entry that does not decode is the
// error (decode_entry's), and `into` is then unusable.
Status decode_block(BlockBytes bytes, DecodedBlock& into);
// The same over bytes that outlive `into`'s use (the mapping, or into.buffer); `into.bytes` is
// left as it is.
Status decode_entries(std::string_view bytes, DecodedBlock& into);

}  // namespace vuqra
