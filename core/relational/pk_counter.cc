/*
 * Keeps the next auto-increment id as fixed-width big-endian bytes and advances it past a reserved
 * block, with ids running from 1 to the largest signed 64-bit value.
 */
#include "core/relational/pk_counter.h"

#include <fmt/format.h>

#include <limits>

namespace vuqra {

namespace {
constexpr uint64_t kMaxId = std::numeric_limits<int64_t>::max();
constexpr uint64_t kFirstId = 1;
}  // namespace

Result<uint64_t> decode_pk_counter(const std::optional<std::string>& stored) {
  if (!stored) return kFirstId;
  if (stored->size() != kPkCounterBytes) {
    return VuqError::encoding("corrupt relational id counter");
  }
  uint64_t next = 0;
  for (char c : *stored) next = (next << 8) | static_cast<uint8_t>(c);
  return next;
}

std::string encode_pk_counter(uint64_t next) {
  std::string out(kPkCounterBytes, '\0');
  for (size_t i = 0; i < kPkCounterBytes; ++i) {
    out[i] = static_cast<char>(next >> (8 * (kPkCounterBytes - 1 - i)));
  }
  return out;
}

// Reserves start to start + n - 1 and returns the next start. With start at 2^63 - 1 and n = 1 the
// last id still fits and the result is 2^63, which a later nonzero reservation rejects.
Result<uint64_t> pk_counter_after_reserving(std::string_view table, uint64_t start, uint64_t n) {
  // Nothing is reserved, and returning here keeps n - 1 below from wrapping.
  if (n == 0) return start;
  // The last id, start + n - 1, must stay an Int; past it keys would wrap to negative values.
  if (start > kMaxId || n - 1 > kMaxId - start) {
    return VuqError::encoding(fmt::format(
        "auto-increment primary key of table '{}' is exhausted: reserving {} id(s) from {} would "
        "pass {}",
        table, n, start, kMaxId));
  }
  return start + n;
}

}  // namespace vuqra
