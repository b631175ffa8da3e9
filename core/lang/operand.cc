/*
 * Builds literal and parameter operands and resolves an operand tree against one call's
 * parameters. Binding recurses through lists and maps, copies literals and parameter values out,
 * and stops at the first reference that has no value, so a partly bound value is never returned.
 * Counts for paging clauses use the same binding, followed by a type and sign check.
 */
#include "core/lang/operand.h"

#include <fmt/format.h>

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 at -O2 and above reports the PropValue variants moved into operands as maybe
// uninitialized: a false positive of its analysis of nested std::variant moves (every path sets
// the value). Silenced for the operand constructors only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace vuqra::lang {

Operand Operand::lit(PropValue value) { return {operand::Lit{std::move(value)}}; }
Operand Operand::positional(uint64_t index) { return {operand::Param{param::Positional{index}}}; }
Operand Operand::named(std::string name) { return {operand::Param{param::Named{std::move(name)}}}; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace operand {

List::List() = default;
List::List(std::vector<Operand> items_in) : items(std::move(items_in)) {}
List::List(const List&) = default;
List::List(List&&) noexcept = default;
List& List::operator=(const List&) = default;
List& List::operator=(List&&) noexcept = default;
List::~List() = default;

Map::Map() = default;
Map::Map(std::vector<std::pair<std::string, Operand>> entries_in)
    : entries(std::move(entries_in)) {}
Map::Map(const Map&) = default;
Map::Map(Map&&) noexcept = default;
Map& Map::operator=(const Map&) = default;
Map& Map::operator=(Map&&) noexcept = default;
Map::~Map() = default;

// Order counts: {a: 1, b: 2} and {b: 2, a: 1} are unequal as operands although both bind to the
// same map.
bool operator==(const List& a, const List& b) { return a.items == b.items; }
bool operator==(const Map& a, const Map& b) { return a.entries == b.entries; }

}  // namespace operand

namespace {

Result<PropValue> bind_param(const ParamRef& ref, const Params& params) {
  if (const auto* pos = std::get_if<param::Positional>(&ref)) {
    // The index is 0-based but the message counts from 1: index 2 with two values given reports
    // parameter 3.
    if (pos->index < params.positional.size()) return params.positional[pos->index];
    return VuqError::invalid_query(
        fmt::format("parameter {} is not bound ({} positional parameter(s) given)", pos->index + 1,
                    params.positional.size()));
  }
  const std::string& name = std::get<param::Named>(ref).name;
  if (auto it = params.named.find(name); it != params.named.end()) return it->second;
  return VuqError::invalid_query(fmt::format("named parameter '{}' is not bound", name));
}

}  // namespace

Result<PropValue> Operand::bind(const Params& params) const {
  if (const auto* lit = std::get_if<operand::Lit>(&v)) return lit->value;
  if (const auto* p = std::get_if<operand::Param>(&v)) return bind_param(p->ref, params);
  if (const auto* list = std::get_if<operand::List>(&v)) {
    PropValue::List values;
    values.reserve(list->items.size());
    for (const Operand& item : list->items) {
      // A failed item returns its error from here, and the values gathered so far are dropped.
      VUQ_ASSIGN_OR_RETURN(PropValue value, item.bind(params));
      values.push_back(std::move(value));
    }
    return PropValue(std::move(values));
  }
  // Map is the one alternative left; std::get would throw if the variant held another kind.
  PropValue::Map values;
  for (const auto& [key, item] : std::get<operand::Map>(v).entries) {
    VUQ_ASSIGN_OR_RETURN(PropValue value, item.bind(params));
    // Assigning lets the later entry win: {a: 1, a: 2} gives a = 2. The earlier value is still
    // bound, so a missing parameter in it fails the whole map.
    values.insert_or_assign(key, std::move(value));
  }
  return PropValue(std::move(values));
}

Result<std::optional<uint64_t>> bind_count(const std::optional<Operand>& operand,
                                           const Params& params, std::string_view clause) {
  // Absent is a success without a count, which differs from a bound 0.
  if (!operand) return std::optional<uint64_t>();
  // Read in place: moving the bound value out trips a g++ false maybe-uninitialized warning.
  const Result<PropValue> bound = operand->bind(params);
  if (!bound.ok()) return bound.error();
  const PropValue& value = bound.value();
  // The sign is tested before the cast, since -1 would become a huge unsigned count.
  if (const int64_t* count = value.as_int(); count != nullptr && *count >= 0) {
    return std::optional<uint64_t>(static_cast<uint64_t>(*count));
  }
  return VuqError::invalid_query(
      fmt::format("{} must be a non-negative integer, got {}", clause, value.debug()));
}

}  // namespace vuqra::lang
