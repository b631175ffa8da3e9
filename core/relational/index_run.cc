/*
 * Collects index entries in one byte buffer and sorts them to find repeated values. Entries are
 * added first, then sort is called; first_repeat and holds give right answers only on sorted
 * entries.
 */
#include "core/relational/index_run.h"

#include <algorithm>

namespace vuqra {

void IndexRun::reserve(size_t entries, size_t key_bytes) {
  entries_.reserve(entries);
  bytes_.reserve(key_bytes);
}

void IndexRun::add(std::string_view value_key, std::string_view pk_key, size_t position) {
  // The offset is taken before the keys are appended, and being an offset it stays valid when the
  // buffer grows.
  entries_.push_back(Entry{bytes_.size(), position, static_cast<uint32_t>(value_key.size()),
                           static_cast<uint32_t>(pk_key.size())});
  bytes_.append(value_key);
  bytes_.append(pk_key);
}

void IndexRun::sort() {
  std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
    const int order = value_of(a).compare(value_of(b));
    // Equal values are ordered by position, as std::sort alone would not keep their order.
    return order != 0 ? order < 0 : a.position < b.position;
  });
}

// Equal values are neighbours after sorting. Values a, b, b, a at positions 0 to 3 sort to 0, 3,
// 1, 2; the repeats are 3 and 2, and 2 is returned.
std::optional<size_t> IndexRun::first_repeat() const {
  std::optional<size_t> first;
  for (size_t i = 1; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (value_of(entry) != value_of(entries_[i - 1])) continue;
    if (!first || entry.position < *first) first = entry.position;
  }
  return first;
}

bool IndexRun::holds(std::string_view value_key) const {
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), value_key,
      [this](const Entry& entry, std::string_view key) { return value_of(entry) < key; });
  return it != entries_.end() && value_of(*it) == value_key;
}

}  // namespace vuqra
