/*
 * Decodes the stored counter and advances it, turning a wrong length or a wrap-around into an
 * Encoding error.
 */
#include "core/graph/id_counter.h"

#include <limits>

namespace vuqra::graph {

Result<uint64_t> decode_id_counter(const std::optional<std::string>& stored) {
  if (!stored) return kFirstGraphId;
  if (stored->size() != kBe64Bytes) return VuqError::encoding("corrupt id counter");
  return read_be64(*stored);
}

Result<uint64_t> id_counter_after(uint64_t first, uint64_t count) {
  // Subtracting first keeps the test itself from wrapping: from max - 2, a count of 2 passes and 3
  // fails.
  if (count > std::numeric_limits<uint64_t>::max() - first) {
    return VuqError::encoding("id counter overflow");
  }
  return first + count;
}

}  // namespace vuqra::graph
