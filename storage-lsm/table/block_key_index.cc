#include "storage-lsm/table/block_key_index.h"

#include <algorithm>
#include <cstring>

namespace vuqra {

BlockKeyIndex::BlockKeyIndex(const std::vector<Block>& blocks) {
  size_t bytes = 0;
  for (const Block& b : blocks) bytes += b.first_key.size();
  keys_.reserve(bytes);
  heads_.reserve(blocks.size());
  ends_.reserve(blocks.size());
  for (const Block& b : blocks) {
    heads_.push_back(Head{.word = word_of(b.first_key), .start = keys_.size()});
    keys_ += b.first_key;
    ends_.push_back(keys_.size());
  }
}

uint64_t BlockKeyIndex::word_of(std::string_view key) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), std::min<size_t>(key.size(), sizeof bytes));
  uint64_t word = 0;
  for (const unsigned char b : bytes) word = (word << 8) | b;
  return word;
}

std::string_view BlockKeyIndex::key(size_t i) const {
  return std::string_view(keys_).substr(heads_[i].start, ends_[i] - heads_[i].start);
}

size_t BlockKeyIndex::count_at_or_below(std::string_view key) const {
  // Zero-padded prefixes that differ order their keys as the keys themselves: where they first
  // differ, either both keys hold a byte, or the one that ended (padding 0) is a prefix of the
  // other, which holds a nonzero byte there. Equal prefixes leave it to the whole keys.
  const uint64_t word = word_of(key);
  size_t lo = 0;
  size_t n = heads_.size();
  while (n > 0) {
    const size_t half = n / 2;
    const size_t mid = lo + half;
    const uint64_t w = heads_[mid].word;
    const bool at_or_below = w != word ? w < word : !(key < this->key(mid));
    if (at_or_below) {
      lo = mid + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return lo;
}

}  // namespace vuqra
