#include "storage-lsm/table/bloom_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/record.h"
#include "storage-lsm/table/siphash.h"

namespace vuqra {
namespace {

constexpr double kNegLn001 = 4.605170185988091;     // -ln 0.01
constexpr double kLn2Squared = 0.4804530139182014;  // (ln 2)^2
constexpr double kLn2 = 0.6931471805599453;
constexpr double kMaxU32 = 4294967295.0;
constexpr uint32_t kMinBits = 64;
constexpr uint32_t kMaxProbes = 32;
constexpr uint64_t kSecondHashSuffix = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kBitsPerByte = 8;

// Little-endian bytes of v, without a string per key.
std::array<char, 8> le64(uint64_t v) {
  std::array<char, 8> out{};
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

struct KeyHashes {
  uint64_t h1;
  uint64_t h2;
};

KeyHashes hash_key(std::string_view key) {
  const std::array<char, 8> len = le64(key.size());
  static const std::array<char, 8> suffix = le64(kSecondHashSuffix);
  // The second message extends the first: the shared words are absorbed once.
  bloom::Sip13 first;
  first.update(std::string_view(len.data(), len.size()));
  first.update(key);
  bloom::Sip13 second = first;
  second.update(std::string_view(suffix.data(), suffix.size()));
  return {first.finish(), second.finish()};
}

uint64_t bytes_for(uint32_t m) { return (uint64_t{m} + kBitsPerByte - 1) / kBitsPerByte; }

}  // namespace

BloomFilter BloomFilter::for_entries(uint64_t n) {
  const double entries = static_cast<double>(std::max<uint64_t>(n, 1));
  const double bits = std::clamp(std::ceil((entries * kNegLn001) / kLn2Squared), 0.0, kMaxU32);
  const uint32_t m = std::max(static_cast<uint32_t>(bits), kMinBits);
  const double probes = std::clamp(std::round((m / entries) * kLn2), 0.0, kMaxU32);
  const uint32_t k = std::clamp(static_cast<uint32_t>(probes), uint32_t{1}, kMaxProbes);
  return BloomFilter(m, k, std::string(bytes_for(m), '\0'));
}

BloomFilter BloomFilter::from_parts(uint32_t m, uint32_t k, std::string bits) {
  return BloomFilter(m, k, std::move(bits));
}

void BloomFilter::insert(std::string_view key) {
  if (m_ == 0 || bits_.size() < bytes_for(m_)) return;
  const KeyHashes h = hash_key(key);
  for (uint32_t i = 0; i < k_; ++i) {
    const uint64_t p = (h.h1 + i * h.h2) % m_;
    bits_[p / kBitsPerByte] |= static_cast<char>(1 << (p % kBitsPerByte));
  }
}

bool BloomFilter::might_contain(std::string_view key) const {
  if (k_ == 0 || m_ == 0 || bits_.size() < bytes_for(m_)) return true;
  const KeyHashes h = hash_key(key);
  // No filter this program writes probes more often; a damaged one with a huge k would cost
  // billions of probes per lookup. Fewer probes only admit more keys, never reject an inserted one.
  const uint32_t probes = std::min(k_, kMaxProbes);
  for (uint32_t i = 0; i < probes; ++i) {
    const uint64_t p = (h.h1 + i * h.h2) % m_;
    if ((static_cast<uint8_t>(bits_[p / kBitsPerByte]) & (1u << (p % kBitsPerByte))) == 0) {
      return false;
    }
  }
  return true;
}

std::string BloomFilter::encode() const {
  RecordWriter w;
  w.reserve(16 + bits_.size());
  w.put_u32(m_);
  w.put_u32(k_);
  w.put_bytes(bits_);
  // Fixed-width fields and one byte string: encoding cannot fail.
  return std::move(w).finish().value();
}

Result<BloomFilter> BloomFilter::decode(std::string_view bytes) {
  RecordReader r(bytes);
  VUQ_ASSIGN_OR_RETURN(const uint32_t m, r.read_u32());
  VUQ_ASSIGN_OR_RETURN(const uint32_t k, r.read_u32());
  VUQ_ASSIGN_OR_RETURN(std::string bits, r.read_bytes());
  return BloomFilter(m, k, std::move(bits));
}

}  // namespace vuqra
