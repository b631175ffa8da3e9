#include "core/relational/query/held_bytes.h"

#include <string>

#include "core/value_bytes.h"

namespace vuqra {

Status HeldBytes::charge(size_t bytes) {
  if (bytes > max_bytes_ - held_) return past_bound_();
  held_ += bytes;
  return ok_status();
}

size_t approx_row_bytes(const Row& row) {
  // The key's inline bytes are part of the Row.
  size_t bytes = sizeof(Row) - sizeof(PropValue) + approx_value_bytes(row.pk);
  for (const auto& [name, value] : row.values) {
    bytes += sizeof(std::string) + name.capacity() + approx_value_bytes(value);
  }
  return bytes;
}

}  // namespace vuqra
