/*
 * Turns value bounds into key bounds by encoding the value first and then choosing one of two cut
 * points: the key itself, or the successor of everything that starts with it. Upper ends that must
 * keep a whole group of keys share before_successor. A value that cannot be encoded returns its
 * error before a bound exists.
 */
#include "core/relational/schema/key_bounds.h"

#include "core/sortable_key.h"

namespace vuqra {
namespace {

// Excluded of the successor of `key`, or Unbounded when there is none.
Bound before_successor(std::string_view key) {
  std::optional<std::string> successor = prefix_upper_bound(key);
  if (!successor) return Unbounded{};
  return Excluded{std::move(*successor)};
}

}  // namespace

Result<Bound> lower_bound_bytes(const ValueBound& bound) {
  if (const auto* in = std::get_if<IncludedValue>(&bound)) {
    VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(in->value));
    return Bound(Included{std::move(key)});
  }
  if (const auto* ex = std::get_if<ExcludedValue>(&bound)) {
    VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(ex->value));
    // Int 255 ends in 00 FF, so its successor is 80 00 00 00 00 00 01, one byte shorter than the
    // key.
    std::optional<std::string> successor = prefix_upper_bound(key);
    if (!successor) return Bound(Unbounded{});
    return Bound(Included{std::move(*successor)});
  }
  return Bound(Unbounded{});
}

Result<std::pair<Bound, Bound>> value_entry_bounds(const PropValue& value) {
  VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(value));
  // Computed before the key is moved into the lower bound below.
  Bound upper = before_successor(key);
  return std::pair<Bound, Bound>(Included{std::move(key)}, std::move(upper));
}

Result<Bound> upper_bound_bytes(const ValueBound& bound) {
  if (const auto* in = std::get_if<IncludedValue>(&bound)) {
    VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(in->value));
    // Stopping at the key itself would lose the index entries, which are longer because the
    // primary key follows.
    return before_successor(key);
  }
  if (const auto* ex = std::get_if<ExcludedValue>(&bound)) {
    VUQ_ASSIGN_OR_RETURN(std::string key, sortable_encode(ex->value));
    return Bound(Excluded{std::move(key)});
  }
  return Bound(Unbounded{});
}

std::pair<Bound, Bound> sortable_str_prefix_bounds(std::string_view prefix) {
  if (prefix.empty()) return {Unbounded{}, Unbounded{}};
  return {Included{std::string(prefix)}, before_successor(prefix)};
}

}  // namespace vuqra
