// ColumnMap: a row's columns, name to value, held in one sorted array ordered by the names'
// bytes, so a row costs one allocation however many columns it has. It offers the subset of the
// std::map interface the row code uses, with the same order, equality and insertion rules.
// Unlike a map, an insertion may move the other entries: iterators and references into it are
// valid only until the next insertion. Thread-safety: a plain value type.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace vuqra {

class ColumnMap {
 public:
  using key_type = std::string;
  using mapped_type = PropValue;
  using value_type = std::pair<std::string, PropValue>;
  using Entries = std::vector<value_type>;
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;
  using size_type = size_t;

  ColumnMap() = default;
  // Of two entries with the same name the first stays, as a map built from the list keeps it.
  ColumnMap(std::initializer_list<std::pair<const std::string, PropValue>> entries);
  // Takes over a property map's entries (already in this order, with unique names).
  ColumnMap(PropValue::Map&& map);  // NOLINT: implicit, where boundary maps become rows

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  void reserve(size_t n) { entries_.reserve(n); }

  iterator find(std::string_view name) {
    auto it = lower_bound(name);
    return it != end() && it->first == name ? it : end();
  }
  const_iterator find(std::string_view name) const {
    return const_cast<ColumnMap*>(this)->find(name);
  }
  bool contains(std::string_view name) const { return find(name) != end(); }
  size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }

  PropValue& at(std::string_view name);
  const PropValue& at(std::string_view name) const {
    return const_cast<ColumnMap*>(this)->at(name);
  }

  PropValue& operator[](std::string_view name) { return try_emplace(name).first->second; }

  // Inserts `name` with a value built from `args` unless the name is there already.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(std::string_view name, Args&&... args) {
    auto it = lower_bound(name);
    if (it != end() && it->first == name) return {it, false};
    return {insert_at(it, std::string(name), PropValue(std::forward<Args>(args)...)), true};
  }
  template <typename K, typename V>
  std::pair<iterator, bool> emplace(K&& name, V&& value) {
    return try_emplace(std::string_view(name), std::forward<V>(value));
  }
  template <typename V>
  std::pair<iterator, bool> insert_or_assign(std::string_view name, V&& value) {
    auto [it, inserted] = try_emplace(name, std::forward<V>(value));
    if (!inserted) it->second = std::forward<V>(value);
    return {it, inserted};
  }
  // insert_or_assign for entries that usually come in ascending order of names (a stored row):
  // such an entry is appended without a search.
  void append_or_assign(std::string&& name, PropValue&& value) {
    if (entries_.empty() || std::string_view(entries_.back().first) < std::string_view(name)) {
      entries_.emplace_back(std::move(name), std::move(value));
    } else {
      insert_or_assign(name, std::move(value));
    }
  }

  size_t erase(std::string_view name);
  iterator erase(const_iterator it);
  template <typename Pred>
  friend size_t erase_if(ColumnMap& map, Pred pred) {
    return std::erase_if(map.entries_, pred);
  }

  friend bool operator==(const ColumnMap&, const ColumnMap&) = default;

 private:
  // Out of line: the rare path, kept out of the loops that look columns up.
  iterator insert_at(iterator at, std::string&& name, PropValue&& value);
  iterator lower_bound(std::string_view name) {
    return std::lower_bound(
        entries_.begin(), entries_.end(), name,
        [](const value_type& e, std::string_view n) { return std::string_view(e.first) < n; });
  }

  Entries entries_;
};

}  // namespace vuqra
