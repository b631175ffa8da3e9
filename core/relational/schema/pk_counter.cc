#include "core/relational/schema/pk_counter.h"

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
  return read_be64(*stored);
}

std::string encode_pk_counter(uint64_t next) { return be64(next); }

Result<uint64_t> pk_counter_after_reserving(std::string_view table, uint64_t start, uint64_t n) {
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
