/*
 * Estimates the bytes of the column names or of one row, then passes the sum to charge, the one
 * place that compares it with the bound and adds it to the running total.
 */
#include "core/lang/sql/result_budget.h"

#include <fmt/format.h>

#include <vector>

namespace vuqra::lang::sql {

VuqError result_too_large() {
  return VuqError::invalid_query(
      fmt::format("query result is larger than {} bytes; add LIMIT, select fewer columns or "
                  "aggregate",
                  kMaxResultBytes));
}

Status ResultBudget::charge(size_t bytes) {
  // bytes_ never passes the bound, so this subtraction cannot wrap, while adding first could. A
  // refused charge leaves the total unchanged.
  if (bytes > kMaxResultBytes - bytes_) return result_too_large();
  bytes_ += bytes;
  return ok_status();
}

Status ResultBudget::charge_columns(std::span<const std::string> names) {
  size_t bytes = sizeof(std::vector<std::string>);
  for (const std::string& name : names) bytes += sizeof(std::string) + name.capacity();
  return charge(bytes);
}

Status ResultBudget::charge_row(std::span<const PropValue* const> values) {
  size_t bytes = sizeof(std::vector<PropValue>);
  for (const PropValue* value : values) {
    bytes += value != nullptr ? graph::approx_value_bytes(*value) : sizeof(PropValue);
    // One value alone may pass the bound; the sum must not wrap before it is compared.
    if (bytes > kMaxResultBytes) return result_too_large();
  }
  return charge(bytes);
}

}  // namespace vuqra::lang::sql
