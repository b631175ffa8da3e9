#include "storage-lsm/table/decoded_block.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace vuqra {
namespace {

uint64_t word_at(std::string_view s, size_t i) {
  uint64_t w = 0;
  std::memcpy(&w, s.data() + i, sizeof w);
  return w;
}

// x < y for two unequal words read from memory, as their bytes order.
bool word_bytes_less(uint64_t x, uint64_t y) {
  if constexpr (std::endian::native == std::endian::little) {
    return __builtin_bswap64(x) < __builtin_bswap64(y);
  } else {
    return x < y;
  }
}

// a < b as std::string_view orders them, a word at a time: the keys of a block share long
// prefixes, and a call to memcmp per entry costs more than the compare itself. Always inline:
// block decoding runs it once an entry.
[[gnu::always_inline]] inline bool bytes_less(std::string_view a, std::string_view b) {
  constexpr size_t kWord = sizeof(uint64_t);
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + kWord <= n; i += kWord) {
    const uint64_t x = word_at(a, i);
    const uint64_t y = word_at(b, i);
    if (x != y) return word_bytes_less(x, y);
  }
  // The tail as one word ending at n: its bytes before i are equal, so its first difference is
  // the first of the whole.
  if (i < n && n >= kWord) {
    const uint64_t x = word_at(a, n - kWord);
    const uint64_t y = word_at(b, n - kWord);
    if (x != y) return word_bytes_less(x, y);
    return a.size() < b.size();
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]);
  }
  return a.size() < b.size();
}

// Walks the entries of `bytes`, calling put(start) for each in order, and sets `ascending`;
// the first entry that does not decode is the error (decode_entry's).
template <typename Put>
Status walk_entries(std::string_view bytes, bool& ascending, Put&& put) {
  ascending = true;
  std::string_view previous;
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = intact_entry_length(bytes, at);
    if (length == 0) return decode_entry(bytes.substr(at)).error();
    const std::string_view key = intact_entry_key(bytes, at);
    if (at > 0 && !bytes_less(previous, key)) ascending = false;
    previous = key;
    put(at);
    at += length;
  }
  return ok_status();
}

}  // namespace

void BlockEntries::trim() {
  if (starts_capacity_ == count_ || !wide_starts_.empty()) return;
  auto exact = std::make_unique_for_overwrite<uint32_t[]>(count_);
  if (count_ > 0) std::memcpy(exact.get(), starts_.get(), count_ * sizeof(uint32_t));
  starts_ = std::move(exact);
  starts_capacity_ = count_;
}

Status decode_entries(std::string_view bytes, DecodedBlock& into) {
  BlockEntries& entries = into.entries;
  entries.bytes_ = bytes;
  entries.count_ = 0;
  entries.wide_starts_.clear();
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    VUQ_TRY(walk_entries(bytes, into.ascending,
                         [&](size_t at) { entries.wide_starts_.push_back(at); }));
    entries.count_ = entries.wide_starts_.size();
    return ok_status();
  }
  // No entry is shorter than its key length and tag: this many starts always suffice.
  constexpr size_t kShortestEntry = BlockEntries::kEntryLengthBytes + 1;
  const size_t most = bytes.size() / kShortestEntry + 1;
  if (entries.starts_capacity_ < most) {
    entries.starts_ = std::make_unique_for_overwrite<uint32_t[]>(most);
    entries.starts_capacity_ = most;
  }
  uint32_t* const starts = entries.starts_.get();
  size_t n = 0;
  const Status walked = walk_entries(bytes, into.ascending,
                                     [&](size_t at) { starts[n++] = static_cast<uint32_t>(at); });
  entries.count_ = n;
  return walked;
}

Status decode_block(BlockBytes bytes, DecodedBlock& into) {
  into.bytes = std::move(bytes);
  VUQ_TRY(decode_entries(into.bytes.bytes(), into));
  into.entries.trim();
  return ok_status();
}

}  // namespace vuqra
