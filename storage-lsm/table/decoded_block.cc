#include "storage-lsm/table/decoded_block.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace vuqra {
namespace {

// a < b as std::string_view orders them, a word at a time: the keys of a block share long
// prefixes, and a call to memcmp per entry costs more than the compare itself.
bool bytes_less(std::string_view a, std::string_view b) {
  constexpr size_t kWord = sizeof(uint64_t);
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + kWord <= n; i += kWord) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a.data() + i, kWord);
    std::memcpy(&y, b.data() + i, kWord);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(x) < __builtin_bswap64(y);
      } else {
        return x < y;
      }
    }
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

Status decode_entries(std::string_view bytes, DecodedBlock& into) {
  BlockEntries& entries = into.entries;
  entries.bytes_ = bytes;
  entries.starts_.clear();
  entries.wide_starts_.clear();
  into.ascending = true;
  // The starts are gathered in a buffer of the thread's, then copied once at their exact size,
  // so that a fresh block allocates them once and a reused one not at all.
  thread_local std::vector<uint64_t> starts;
  starts.clear();
  std::string_view previous;
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = intact_entry_length(bytes, at);
    if (length == 0) return decode_entry(bytes.substr(at)).error();
    const std::string_view key = intact_entry_key(bytes, at);
    if (at > 0 && !bytes_less(previous, key)) into.ascending = false;
    previous = key;
    starts.push_back(at);
    at += length;
  }
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    entries.wide_starts_.assign(starts.begin(), starts.end());
  } else {
    entries.starts_.resize(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
      entries.starts_[i] = static_cast<uint32_t>(starts[i]);
    }
  }
  return ok_status();
}

Status decode_block(BlockBytes bytes, DecodedBlock& into) {
  into.bytes = std::move(bytes);
  return decode_entries(into.bytes.bytes(), into);
}

}  // namespace vuqra
