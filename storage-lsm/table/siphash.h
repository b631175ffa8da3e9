// SipHash-1-3 with the all-zero 128-bit key, over one to three byte strings taken as one
// continuous message: the hash behind the persisted Bloom filters, so it must never change.
// Sip13 absorbs a message in pieces; a copy taken part way hashes messages that share the
// pieces absorbed so far without absorbing them again.
// Thread-safety: pure functions; a Sip13 belongs to one thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vuqra::bloom {

class Sip13 {
 public:
  // Appends `bytes` to the message.
  void update(std::string_view bytes);
  // The hash of the message absorbed so far; the state is left as it was.
  uint64_t finish() const;

 private:
  void absorb(uint64_t m);

  uint64_t v0_ = 0x736f6d6570736575ULL;  // the published constants xored with the zero key
  uint64_t v1_ = 0x646f72616e646f6dULL;
  uint64_t v2_ = 0x6c7967656e657261ULL;
  uint64_t v3_ = 0x7465646279746573ULL;
  uint64_t word_ = 0;    // the message word being filled, little-endian
  unsigned filled_ = 0;  // its bytes
  uint64_t total_ = 0;   // message bytes absorbed
};

uint64_t sip13(std::initializer_list<std::string_view> parts);

inline uint64_t sip13(std::string_view a) { return sip13({a}); }

}  // namespace vuqra::bloom
