/*
 * Keeps one vector sorted by name without repeats; lookups halve the range, so an insertion must
 * land exactly where lower_bound pointed.
 */
#include "core/relational/rows/column_map.h"

#include <stdexcept>

namespace vuqra {

ColumnMap::ColumnMap(std::initializer_list<std::pair<const std::string, PropValue>> entries) {
  entries_.reserve(entries.size());
  for (const auto& [name, value] : entries) try_emplace(name, value);
}

ColumnMap::ColumnMap(PropValue::Map&& map) {
  entries_.reserve(map.size());
  while (!map.empty()) {
    // A key inside a map is const. Extracting its node lets the string be moved out, and taking
    // the first node each time appends in ascending order.
    auto node = map.extract(map.begin());
    entries_.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
}

PropValue& ColumnMap::at(std::string_view name) {
  auto it = find(name);
  if (it == end()) throw std::out_of_range("ColumnMap::at");
  return it->second;
}

size_t ColumnMap::erase(std::string_view name) {
  auto it = find(name);
  if (it == end()) return 0;
  entries_.erase(it);
  return 1;
}

ColumnMap::iterator ColumnMap::erase(const_iterator it) { return entries_.erase(it); }

ColumnMap::iterator ColumnMap::insert_at(iterator at, std::string&& name, PropValue&& value) {
  return entries_.emplace(at, std::move(name), std::move(value));
}

}  // namespace vuqra
