#include "core/relational/rows/index_run.h"

#include <algorithm>

namespace vuqra {

void IndexRun::reserve(size_t entries, size_t key_bytes) {
  entries_.reserve(entries);
  bytes_.reserve(key_bytes);
}

namespace {

// Keys' heads order as their first 8 bytes do; a key that ends sooner reads as zeros, which
// never puts it after a key it is a prefix of.
uint64_t head_of(std::string_view key) {
  uint64_t head = 0;
  for (size_t i = 0; i < sizeof(head); ++i) {
    head <<= 8;
    if (i < key.size()) head |= static_cast<uint8_t>(key[i]);
  }
  return head;
}

}  // namespace

void IndexRun::add(std::string_view value_key, std::string_view pk_key, size_t position) {
  entries_.push_back(Entry{head_of(value_key), bytes_.size(), position,
                           static_cast<uint32_t>(value_key.size()),
                           static_cast<uint32_t>(pk_key.size())});
  bytes_.append(value_key);
  bytes_.append(pk_key);
}

void IndexRun::sort() {
  // Entries are added in input order, so a stable sort on the value key alone leaves equal keys
  // in input order.
  std::stable_sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    // Equal heads: the keys agree on their first 8 bytes (zeros past a shorter one's end).
    constexpr size_t kHead = sizeof(a.head);
    if (a.value_bytes > kHead && b.value_bytes > kHead) {
      return value_of(a).substr(kHead) < value_of(b).substr(kHead);
    }
    return a.value_bytes < b.value_bytes;
  });
}

void IndexRun::sort_by_key(bool added_in_key_order) {
  auto by_key = [this, added_in_key_order](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    // Value keys are prefix-free within a tree (fixed widths, or text ending in its one 0x00),
    // so the heads order as the whole keys do, and past equal values the primary keys decide.
    constexpr size_t kHead = sizeof(a.head);
    if (a.value_bytes > kHead || b.value_bytes > kHead) {
      const int order = value_of(a).compare(value_of(b));
      if (order != 0) return order < 0;
    } else if (a.value_bytes != b.value_bytes) {
      return a.value_bytes < b.value_bytes;
    }
    if (added_in_key_order) return a.position < b.position;
    const std::string_view bytes(bytes_);
    return bytes.substr(a.offset + a.value_bytes, a.pk_bytes) <
           bytes.substr(b.offset + b.value_bytes, b.pk_bytes);
  };
  // Values that rise with the keys (a timestamp, a sequence) leave the run in order already.
  if (std::is_sorted(entries_.begin(), entries_.end(), by_key)) return;
  std::sort(entries_.begin(), entries_.end(), by_key);
}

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
