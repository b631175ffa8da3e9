/*
 * Cuts a message into little-endian 64-bit words, mixes each into four state words with one round,
 * and closes with three more in finish. update carries up to seven leftover bytes in word_ between
 * calls, so the split into pieces does not change the hash.
 */
#include "storage-lsm/table/siphash.h"

#include <bit>
#include <cstring>

namespace vuqra::bloom {
namespace {

constexpr int kCompressionRounds = 1;
constexpr int kFinalizationRounds = 3;
constexpr uint64_t kFinalXor = 0xff;
constexpr unsigned kWordBytes = 8;

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < kCompressionRounds; ++i) round();
    v0 ^= m;
  }
};

// The little-endian word of 8 bytes at `p`.
uint64_t load_le64(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  // Keeps the hash, and so the stored filter bits, the same on either byte order.
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

void Sip13::absorb(uint64_t m) {
  SipState s{v0_, v1_, v2_, v3_};
  s.absorb(m);
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void Sip13::update(std::string_view bytes) {
  total_ += bytes.size();
  const char* p = bytes.data();
  size_t n = bytes.size();
  // Tops up a partly filled word first; then whole words straight from the bytes.
  while (filled_ != 0 && n > 0) {
    word_ |= static_cast<uint64_t>(static_cast<uint8_t>(*p++)) << (8 * filled_);
    --n;
    if (++filled_ == kWordBytes) {
      absorb(word_);
      word_ = 0;
      filled_ = 0;
    }
  }
  // Copied only after the top-up loop, whose absorb writes the fields; an earlier copy would undo
  // that word when stored back.
  SipState s{v0_, v1_, v2_, v3_};
  for (; n >= kWordBytes; n -= kWordBytes, p += kWordBytes) s.absorb(load_le64(p));
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
  // Runs only with filled_ at 0 and under eight bytes left: 13 bytes into an empty state absorb
  // one word and leave filled_ at 5.
  for (; n > 0; --n) word_ |= static_cast<uint64_t>(static_cast<uint8_t>(*p++)) << (8 * filled_++);
}

uint64_t Sip13::finish() const {
  // word_ holds at most seven bytes here, so its top byte is free.
  SipState s{v0_, v1_, v2_, v3_};
  // The last word carries the message length modulo 256 in its top byte.
  s.absorb(word_ | (total_ & 0xff) << 56);
  s.v2 ^= kFinalXor;
  for (int i = 0; i < kFinalizationRounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t sip13(std::initializer_list<std::string_view> parts) {
  Sip13 h;
  for (const std::string_view part : parts) h.update(part);
  return h.finish();
}

}  // namespace vuqra::bloom
