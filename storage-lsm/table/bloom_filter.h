// BloomFilter: the per-table filter over the keys of its entries (tombstones included), sized for
// a 1 % false-positive rate. Persisted in the record encoding (little-endian):
//
//   OFFSET  SIZE        FIELD
//   0       4           m, number of bits
//   4       4           k, probes per key
//   8       8           length of bits = ceil(m / 8)
//   16      ceil(m/8)   bits: bit i is (bits[i / 8] >> (i % 8)) & 1
//
// Probe i of a key is (h1 + i * h2) mod 2^64 mod m, with h1 and h2 the SipHash-1-3 of the key's
// u64 length and bytes, and of the same followed by a fixed u64.
// Thread-safety: insert needs exclusive access; might_contain may run on any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vuqra {

class BloomFilter {
 public:
  // An all-zero filter sized for `n` expected entries (0 counts as 1).
  static BloomFilter for_entries(uint64_t n);
  // A filter as stored; not checked against the invariants of filters this program writes
  // (see might_contain).
  static BloomFilter from_parts(uint32_t m, uint32_t k, std::string bits);

  void insert(std::string_view key);
  // False when the key was certainly never inserted. A filter whose bits cannot hold its m (only
  // in a damaged file) admits every key, as does one with k = 0. At most 32 probes are tested,
  // the most a written filter has.
  bool might_contain(std::string_view key) const;

  uint32_t m() const { return m_; }
  uint32_t k() const { return k_; }
  const std::string& bits() const { return bits_; }

  // The stored record, 16 + ceil(m / 8) bytes.
  std::string encode() const;
  // Fails with Encoding and the decoder's message; bytes behind the record are ignored.
  static Result<BloomFilter> decode(std::string_view bytes);

  friend bool operator==(const BloomFilter&, const BloomFilter&) = default;

 private:
  BloomFilter(uint32_t m, uint32_t k, std::string bits) : m_(m), k_(k), bits_(std::move(bits)) {}

  uint32_t m_;
  uint32_t k_;
  std::string bits_;
};

}  // namespace vuqra
