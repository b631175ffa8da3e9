// CRC-32 (IEEE polynomial), the one checksum of the container file. Computed by libdeflate, whose
// carry-less-multiply kernels check a block about three times faster than a table-driven CRC;
// every block read is checked, so this is on the read path of every lookup and scan.
// Thread-safety: pure functions.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <string_view>

namespace vuqra {

// Continues `crc` (0 to start) over `bytes`.
inline uint32_t crc32_ieee(std::string_view bytes, uint32_t crc = 0) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace vuqra
