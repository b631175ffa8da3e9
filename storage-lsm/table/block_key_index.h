// BlockKeyIndex: the first keys of a table's blocks laid out for the binary search that every
// lookup and seek starts with: one contiguous array holding each key's first 8 bytes as a number
// (most steps are decided by one integer compare) and where its bytes lie in one shared buffer,
// instead of a walk over scattered strings.
// Thread-safety: immutable after it is built; any number of threads may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage-lsm/table/sstable_format.h"

namespace vuqra {

class BlockKeyIndex {
 public:
  BlockKeyIndex() = default;
  explicit BlockKeyIndex(const std::vector<Block>& blocks);

  size_t size() const { return heads_.size(); }
  // How many blocks have a first key at or below `key` (std::upper_bound's position).
  size_t count_at_or_below(std::string_view key) const;

 private:
  struct Head {
    uint64_t word = 0;   // the key's first 8 bytes, big-endian, zero-padded
    uint64_t start = 0;  // where the key's bytes start in keys_
  };
  static uint64_t word_of(std::string_view key);
  std::string_view key(size_t i) const;

  std::vector<Head> heads_;
  std::vector<uint64_t> ends_;  // where each key's bytes end in keys_
  std::string keys_;
};

}  // namespace vuqra
