// CRC-32 (IEEE polynomial), the one checksum of the container file, computed by zlib.
// Thread-safety: pure functions.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string_view>

namespace vuqra {

// Continues `crc` (0 to start) over `bytes`.
inline uint32_t crc32_ieee(std::string_view bytes, uint32_t crc = 0) {
  return static_cast<uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace vuqra
