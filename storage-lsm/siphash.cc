#include "storage-lsm/siphash.h"

#include <bit>

namespace vuqra::bloom {
namespace {

constexpr int kCompressionRounds = 1;
constexpr int kFinalizationRounds = 3;
constexpr uint64_t kFinalXor = 0xff;

// The initial state for key (0, 0): the published constants xored with zero.
constexpr uint64_t kInit0 = 0x736f6d6570736575ULL;
constexpr uint64_t kInit1 = 0x646f72616e646f6dULL;
constexpr uint64_t kInit2 = 0x6c7967656e657261ULL;
constexpr uint64_t kInit3 = 0x7465646279746573ULL;

struct SipState {
  uint64_t v0 = kInit0, v1 = kInit1, v2 = kInit2, v3 = kInit3;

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

}  // namespace

uint64_t sip13(std::initializer_list<std::string_view> parts) {
  SipState s;
  uint64_t word = 0;  // the message word being filled, little-endian
  unsigned filled = 0;
  uint64_t total = 0;
  for (const std::string_view part : parts) {
    for (const char c : part) {
      word |= static_cast<uint64_t>(static_cast<uint8_t>(c)) << (8 * filled);
      if (++filled == 8) {
        s.absorb(word);
        word = 0;
        filled = 0;
      }
    }
    total += part.size();
  }
  // The last word carries the message length modulo 256 in its top byte.
  s.absorb(word | (total & 0xff) << 56);
  s.v2 ^= kFinalXor;
  for (int i = 0; i < kFinalizationRounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace vuqra::bloom
