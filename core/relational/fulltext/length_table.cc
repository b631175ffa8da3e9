/*
 * Fills and searches the flat, sorted arrays of document lengths. append adds one entry to the
 * three arrays in step, and the binary searches rely on its keys having come in ascending order.
 * Within a run, next resumes where the previous key left off, while lookup searches the whole
 * table and leaves that place untouched.
 */
#include "core/relational/fulltext/length_table.h"

#include <algorithm>

namespace vuqra::fulltext {

size_t LengthTable::lower_bound(std::string_view key, size_t from, size_t to) const {
  return partition_index(from, to, [&](size_t i) { return key_at(i) < key; });
}

bool LengthTable::append(std::string_view key, std::string_view value, size_t budget) {
  const size_t grown = bytes() + key.size() + sizeof(uint32_t) + sizeof(double);
  // Checked before the arrays change, so a refused entry leaves the table as it was.
  if (grown > budget || keys_.size() + key.size() > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  keys_.append(key);
  // Each offset is the end of one key and the start of the next: keys "ab" and "cde" give 0, 2, 5.
  offsets_.push_back(static_cast<uint32_t>(keys_.size()));
  const std::optional<uint32_t> dl = decode_count(value);
  lengths_.push_back(dl ? static_cast<double>(*dl) : kMalformed);
  return true;
}

Result<double> TableLengthReader::next(std::string_view key) {
  if (key < std::string_view(last_)) at_ = 0;
  last_.assign(key);
  const size_t n = table_->size();
  // Gallop: widen the step until a key at or above `key`, then search the last step.
  size_t low = at_;
  size_t step = 1;
  // With at_ 0 and the match at index 6, low goes 0, 1, 3 and step 1, 2, 4; index 7 is not below
  // the key, so [3, 8) is searched.
  while (low + step < n && table_->key_at(low + step) < key) {
    low += step;
    step *= 2;
  }
  at_ = table_->lower_bound(key, low, std::min(n, low + step + 1));
  return length_if(at_, key);
}

Result<double> TableLengthReader::lookup(std::string_view key) {
  return length_if(table_->lower_bound(key, 0, table_->size()), key);
}

}  // namespace vuqra::fulltext
