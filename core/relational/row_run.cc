/*
 * Gathers encoded rows in one shared byte buffer and sorts only the small index entries over it.
 * Call sort before repeats, which compares neighbours only; the views from pairs borrow the
 * buffer, so a later add may invalidate them.
 */
#include "core/relational/row_run.h"

#include <algorithm>

namespace vuqra {

void RowRun::reserve(size_t rows, size_t bytes) {
  rows_.reserve(rows);
  bytes_.reserve(bytes);
}

void RowRun::add(std::string_view key, std::string_view encoded) {
  // Built before the appends, so the offset is where the key will start: after key "ab" with value
  // "xyz", the next row gets offset 5.
  rows_.push_back(Entry{bytes_.size(), rows_.size(), static_cast<uint32_t>(key.size()),
                        static_cast<uint32_t>(encoded.size())});
  bytes_.append(key);
  bytes_.append(encoded);
}

void RowRun::sort() {
  auto by_key = [this](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); };
  // Keys are often given ascending (generated ids, a load in key order): then nothing moves.
  if (std::is_sorted(rows_.begin(), rows_.end(), by_key)) return;
  std::stable_sort(rows_.begin(), rows_.end(), by_key);
}

bool RowRun::repeats() const {
  for (size_t i = 1; i < rows_.size(); ++i) {
    if (key_of(rows_[i]) == key_of(rows_[i - 1])) return true;
  }
  return false;
}

std::vector<KeyValueView> RowRun::pairs(size_t end) const {
  std::vector<KeyValueView> out;
  out.reserve(rows_.size());
  for (const Entry& row : rows_) {
    // position is the order of adding, so this keeps the first `end` rows added, wherever sort put
    // them.
    if (row.position >= end) continue;
    out.push_back(KeyValueView{key_of(row),
                               std::string_view(bytes_).substr(row.offset + row.key_bytes,
                                                               row.value_bytes)});
  }
  return out;
}

}  // namespace vuqra
