// SipHash-1-3 with the all-zero 128-bit key, over one to three byte strings taken as one
// continuous message: the hash behind the persisted Bloom filters, so it must never change.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vuqra::bloom {

uint64_t sip13(std::initializer_list<std::string_view> parts);

inline uint64_t sip13(std::string_view a) { return sip13({a}); }

}  // namespace vuqra::bloom
