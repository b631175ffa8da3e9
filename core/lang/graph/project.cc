#include "core/lang/graph/project.h"

#include <fmt/format.h>

namespace vuqra::lang::graph {

Result<std::optional<uint64_t>> bind_count(const std::optional<Operand>& operand,
                                           const Params& params, std::string_view name) {
  if (!operand) return std::optional<uint64_t>();
  // Read in place: moving the bound value out trips a g++ false maybe-uninitialized warning.
  const Result<PropValue> bound = operand->bind(params);
  if (!bound.ok()) return bound.error();
  const PropValue& value = bound.value();
  if (const int64_t* count = value.as_int(); count != nullptr && *count >= 0) {
    return std::optional<uint64_t>(static_cast<uint64_t>(*count));
  }
  return VuqError::invalid_query(
      fmt::format("{} must be a non-negative integer, got {}", name, value.debug()));
}

}  // namespace vuqra::lang::graph
